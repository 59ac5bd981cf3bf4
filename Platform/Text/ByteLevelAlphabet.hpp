#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The byte-to-character table of byte-level BPE: every byte is written as one
// printable character so that vocabularies are plain text. Bytes 33-126,
// 161-172 and 174-255 stand for themselves; the other 68 bytes, in increasing
// order, take U+0100, U+0101, ... (the space, byte 32, is "Ġ" U+0120).
namespace platform::ByteLevelAlphabet {

// The UTF-8 text of the character of each byte.
[[nodiscard]] const std::array<std::string, 256>& characters();

// The byte a character stands for; absent for characters outside the table.
[[nodiscard]] std::optional<std::uint8_t> byteOf(char32_t character) noexcept;

} // namespace platform::ByteLevelAlphabet
