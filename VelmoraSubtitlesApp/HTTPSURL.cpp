#include "VelmoraSubtitlesApp/HTTPSURL.hpp"

#include <QString>
#include <QUrl>

namespace velmora::app::HTTPSURL {
namespace {

QUrl strictURL(std::string_view text)
{
    return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
}

} // namespace

std::optional<std::string> fromHost(std::string_view host, std::string_view path)
{
    if (host.empty()) return std::nullopt;
    std::string text = "https://";
    text += host;
    text += path;
    const QUrl url = strictURL(text);
    // Anything in the host setting beyond a host and port shows up as user
    // info or changes the path, query or fragment.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        url.path().toStdString() != path) {
        return std::nullopt;
    }
    return text;
}

bool isHTTPS(std::string_view text)
{
    const QUrl url = strictURL(text);
    return url.isValid() && url.scheme().toLower() == QStringLiteral("https") && !url.host().isEmpty();
}

} // namespace velmora::app::HTTPSURL
