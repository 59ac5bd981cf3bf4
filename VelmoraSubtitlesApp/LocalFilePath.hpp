#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

// Local file paths between the file system, which names files by bytes, and
// Qt's texts and URLs, which are Unicode. Qt 6 decodes the bytes of a name
// that is not UTF-8 to U+FFFD (QFile::decodeName, QUrl::toLocalFile), which
// then names no file; these keep every byte. A path only shown is converted
// as any text is.
namespace velmora::app::LocalFilePath {

// The file a URL names, byte for byte (its percent-encoded bytes as they
// are); none when the URL names no local file, or a path holding a NUL byte,
// which no file name holds.
[[nodiscard]] std::optional<std::filesystem::path> fromURL(const QUrl& url);

// The file's URL, every byte of its path kept.
[[nodiscard]] QUrl toURL(const std::filesystem::path& file);

// The path as a text that fromText() turns back into the same bytes: UTF-8
// decoded, and each byte of a sequence that is not UTF-8 as a lone surrogate
// U+DC80..U+DCFF. For carrying a path in a QString, never for showing it.
[[nodiscard]] QString toText(const std::filesystem::path& path);

// The bytes toText() was given: UTF-8, and U+DC80..U+DCFF as their bytes (any
// other lone surrogate as U+FFFD).
[[nodiscard]] std::filesystem::path fromText(const QString& text);

} // namespace velmora::app::LocalFilePath
