#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The media files that asset sources name.
namespace velmora::MediaURL {

// The local file a media source names: a "file:" URL ("file:///path",
// "file://localhost/path" or "file:/path", scheme in any case, %XX escapes
// decoded, query and fragment dropped) or an absolute path taken literally,
// normalised lexically. Empty for other schemes, other hosts, relative
// paths and paths holding a NUL byte.
std::optional<std::filesystem::path> from(std::string_view text);

} // namespace velmora::MediaURL
