#pragma once

#include <string>
#include <string_view>

namespace kestrow {

namespace FileManager {

// Expands a leading "~" or "~user", keeps a path that then starts with "/",
// and otherwise appends it to the current directory.
[[nodiscard]] std::string resolveAbsolutePath(std::string_view path);

} // namespace FileManager

} // namespace kestrow
