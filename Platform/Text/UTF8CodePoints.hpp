#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reading code points out of UTF-8 that may be ill-formed. An ill-formed
// sequence reads as a negative code point as long as its maximal subpart
// (Unicode's recommended practice), so every byte is visited exactly once.
namespace platform::UTF8CodePoints {

// The code point that starts at `offset` (below the text's size); `length`
// receives its length in bytes.
[[nodiscard]] std::int32_t at(std::string_view text, std::size_t offset, std::size_t& length) noexcept;

// The code point that ends at `offset` (above 0), exclusive.
[[nodiscard]] std::int32_t before(std::string_view text, std::size_t offset, std::size_t& length) noexcept;

// Calls visit(codePoint) for each code point in order.
template <typename Visit>
void forEach(std::string_view text, Visit&& visit)
{
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += length) visit(at(text, offset, length));
}

} // namespace platform::UTF8CodePoints
