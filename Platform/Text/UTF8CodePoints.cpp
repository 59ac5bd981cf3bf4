/*
 * Decodes one code point forwards or backwards by handing ICU's macros a small window of the text
 * and turning the index they move into a byte length.
 */
#include "Platform/Text/UTF8CodePoints.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace platform::UTF8CodePoints {

// Windows of four bytes keep ICU's 32-bit indexes valid on texts of any size.
std::int32_t at(std::string_view text, std::size_t offset, std::size_t& length) noexcept
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + offset);
    // U8_NEXT reads its first byte unchecked, so `offset` must be below the size; near the end the
    // window shrinks, stopping a cut sequence there.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - offset, 4));
    std::int32_t index = 0;
    UChar32 codePoint = 0;
    U8_NEXT(bytes, index, window, codePoint);
    length = static_cast<std::size_t>(index);
    return codePoint;
}

std::int32_t before(std::string_view text, std::size_t offset, std::size_t& length) noexcept
{
    const std::size_t windowStart = offset >= 4 ? offset - 4 : 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + windowStart);
    auto index = static_cast<std::int32_t>(offset - windowStart);
    UChar32 codePoint = 0;
    U8_PREV(bytes, 0, index, codePoint);
    // With `offset` 10 the window starts at 6 and the index at 4; a three-byte character moves it
    // to 1, giving 10 - 6 - 1 = 3.
    length = offset - windowStart - static_cast<std::size_t>(index);
    return codePoint;
}

} // namespace platform::UTF8CodePoints
