#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace velmora::detail {

// ASCII letters lowered, every other byte as it was: for URL schemes, hosts
// and file extensions, which compare without regard to case or locale.
inline std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

} // namespace velmora::detail
