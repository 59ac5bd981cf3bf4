#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

#include <QByteArray>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

namespace velmora::app::LocalFilePath {
namespace {

// Where a byte that is not part of UTF-8 goes among the lone low surrogates.
constexpr char16_t escapedBytes = 0xDC00;

} // namespace

std::optional<std::filesystem::path> fromURL(const QUrl& url)
{
    if (!url.isLocalFile()) {
        return std::nullopt;
    }
    // The encoded path holds every byte as the URL had it; decoded, Qt's own
    // texts would replace the bytes that are not UTF-8.
    QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (const QString host = url.host(QUrl::FullyEncoded); !host.isEmpty()) {
        bytes.prepend("//" + host.toLatin1()); // as toLocalFile() names a file on another host
    }
    if (bytes.contains('\0')) {
        return std::nullopt;
    }
    return std::filesystem::path(bytes.toStdString());
}

QUrl toURL(const std::filesystem::path& file)
{
    const QByteArray bytes = QByteArray::fromStdString(file.native());
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(bytes.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QString toText(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(native.data());
    const auto length = static_cast<std::int32_t>(native.size());
    QString text;
    text.reserve(length);
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0) {
            text.append(QChar::fromUcs4(static_cast<char32_t>(c)));
            continue;
        }
        // An ill-formed sequence is never ASCII: each of its bytes is 0x80 or more.
        for (std::int32_t byte = start; byte < at; ++byte) {
            text.append(QChar(static_cast<char16_t>(escapedBytes + bytes[byte])));
        }
    }
    return text;
}

std::filesystem::path fromText(const QString& text)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(length));
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U16_NEXT(units, at, length, c);
        if (c >= escapedBytes + 0x80 && c <= escapedBytes + 0xFF) {
            bytes.push_back(static_cast<char>(c - escapedBytes));
            continue;
        }
        if (U_IS_SURROGATE(c)) {
            c = 0xFFFD;
        }
        char encoded[U8_MAX_LENGTH];
        std::int32_t size = 0;
        U8_APPEND_UNSAFE(encoded, size, c);
        bytes.append(encoded, static_cast<std::size_t>(size));
    }
    return std::filesystem::path(std::move(bytes));
}

} // namespace velmora::app::LocalFilePath
