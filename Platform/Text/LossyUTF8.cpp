#include "Platform/Text/LossyUTF8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace platform {

std::string decodingUTF8Lossily(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // Copy the ASCII run in one go; it is by far the common case.
        std::size_t asciiEnd = offset;
        while (asciiEnd < bytes.size() && static_cast<unsigned char>(bytes[asciiEnd]) < 0x80) ++asciiEnd;
        text.append(bytes.data() + offset, asciiEnd - offset);
        offset = asciiEnd;
        if (offset == bytes.size()) {
            break;
        }
        // ICU's U8_NEXT advances over the maximal subpart of an ill-formed sequence.
        const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data() + offset);
        const auto window = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - offset, 4));
        std::int32_t length = 0;
        UChar32 codePoint = 0;
        U8_NEXT(start, length, window, codePoint);
        if (codePoint < 0) {
            text.append(replacement);
        } else {
            text.append(bytes.data() + offset, static_cast<std::size_t>(length));
        }
        offset += static_cast<std::size_t>(length);
    }
    return text;
}

} // namespace platform
