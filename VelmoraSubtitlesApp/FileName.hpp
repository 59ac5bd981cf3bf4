#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Names the application makes from the user's: the file system takes at most
// 255 bytes in one name, and a Cyrillic or CJK name reaches that with half or
// a third as many characters.
namespace velmora::app::FileName {

inline constexpr std::size_t maximumBytes = 255;

// `stem` followed by `suffix`, the stem shortened on a whole character when
// the two would not fit in one name; `suffix` is kept whole.
[[nodiscard]] std::string fitted(std::string_view stem, std::string_view suffix);

// Whether the last component of `path` fits in one name.
[[nodiscard]] bool fits(const std::filesystem::path& path);

} // namespace velmora::app::FileName
