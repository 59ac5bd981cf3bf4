#include "Platform/Text/LossyUTF8.hpp"

#include "Platform/Text/UTF8CodePoints.hpp"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

bool isTrail(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence at `offset` for the common one- to
// three-byte cases; 0 when it needs the general check.
std::size_t commonSequenceLength(std::string_view bytes, std::size_t offset) noexcept
{
    const auto lead = static_cast<unsigned char>(bytes[offset]);
    const std::size_t left = bytes.size() - offset;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && isTrail(static_cast<unsigned char>(bytes[offset + 1]))) return 2;
    if (lead >= 0xE1 && lead <= 0xEC && left >= 3 && isTrail(static_cast<unsigned char>(bytes[offset + 1])) &&
        isTrail(static_cast<unsigned char>(bytes[offset + 2]))) {
        return 3;
    }
    return 0;
}

} // namespace

std::string decodingUTF8Lossily(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    // Well-formed runs are copied whole; only ill-formed subparts break them.
    std::size_t runStart = 0;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (const std::size_t length = commonSequenceLength(bytes, offset); length != 0) {
            offset += length;
            continue;
        }
        std::size_t length = 0;
        if (UTF8CodePoints::at(bytes, offset, length) < 0) {
            text.append(bytes.data() + runStart, offset - runStart);
            text.append(replacement);
            runStart = offset + length;
        }
        offset += length;
    }
    text.append(bytes.data() + runStart, bytes.size() - runStart);
    return text;
}

} // namespace platform
