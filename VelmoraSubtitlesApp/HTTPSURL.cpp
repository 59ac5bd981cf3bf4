#include "VelmoraSubtitlesApp/HTTPSURL.hpp"

#include <QString>
#include <QUrl>

namespace velmora::app::HTTPSURL {
namespace {

QUrl strictURL(std::string_view text)
{
    return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
}

// User information, even an empty one ("https://@host"), is a credential of
// someone's making: neither a setting nor a manifest may carry one.
bool hasUserInfo(const QUrl& url) { return url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')); }

// "host:" names a port and gives none; QUrl reads it as the host alone.
bool hasEmptyPort(std::string_view host, const QUrl& url)
{
    const auto bracket = host.rfind(']');
    const auto colon = host.rfind(':');
    return colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket) && url.port() < 0;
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
    if (!url.isValid() || url.host().isEmpty() || hasUserInfo(url) || hasEmptyPort(host, url) || url.hasQuery() || url.hasFragment() ||
        url.path().toStdString() != path) {
        return std::nullopt;
    }
    return text;
}

bool isHTTPS(std::string_view text)
{
    const QUrl url = strictURL(text);
    return url.isValid() && url.scheme().toLower() == QStringLiteral("https") && !url.host().isEmpty() && !hasUserInfo(url);
}

} // namespace velmora::app::HTTPSURL
