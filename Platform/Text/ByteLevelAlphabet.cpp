/*
 * Builds the byte-to-character table and its inverse. Both directions rest on standsForItself and
 * on walking the bytes in increasing order, so a change to either must keep the two in step. The
 * tables are function-local statics, built once on first use.
 */
#include "Platform/Text/ByteLevelAlphabet.hpp"

#include <unicode/utf8.h>

namespace platform::ByteLevelAlphabet {
namespace {

bool standsForItself(unsigned byte) noexcept
{
    return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

// Code point of each byte's character.
const std::array<char32_t, 256>& codePoints()
{
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> built{};
        char32_t next = 0x100;
        for (unsigned byte = 0; byte < 256; ++byte) {
            // Bytes 0 to 32 take U+0100 to U+0120, 127 to 160 take U+0121 to U+0142, and 173 takes
            // U+0143.
            built[byte] = standsForItself(byte) ? byte : next++;
        }
        return built;
    }();
    return table;
}

} // namespace

const std::array<std::string, 256>& characters()
{
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> built;
        for (unsigned byte = 0; byte < 256; ++byte) {
            char buffer[4];
            std::int32_t length = 0;
            U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(codePoints()[byte]));
            built[byte].assign(buffer, static_cast<std::size_t>(length));
        }
        return built;
    }();
    return table;
}

std::optional<std::uint8_t> byteOf(char32_t character) noexcept
{
    // The table is the identity on its printable ranges and dense from U+0100.
    if (character < 256 && standsForItself(character)) {
        return static_cast<std::uint8_t>(character);
    }
    static const std::array<std::uint8_t, 68> remapped = [] {
        std::array<std::uint8_t, 68> built{};
        std::size_t index = 0;
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (!standsForItself(byte)) {
                // Same order as in codePoints, so the index equals the character's distance from
                // U+0100: U+0121 is index 33, byte 127.
                built[index++] = static_cast<std::uint8_t>(byte);
            }
        }
        return built;
    }();
    if (character >= 0x100 && character < 0x100 + remapped.size()) {
        return remapped[character - 0x100];
    }
    // This includes characters below 256 that were remapped, such as a plain space.
    return std::nullopt;
}

} // namespace platform::ByteLevelAlphabet
