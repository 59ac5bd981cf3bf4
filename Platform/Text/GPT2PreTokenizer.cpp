#include "Platform/Text/GPT2PreTokenizer.hpp"

#include "Platform/Text/UTF8CodePoints.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

namespace platform::GPT2PreTokenizer {
namespace {

enum class CharacterClass { letter, number, space, other };

struct Character {
    CharacterClass kind;
    std::size_t length;
};

CharacterClass classOf(UChar32 codePoint) noexcept
{
    if (codePoint < 0) {
        return CharacterClass::other;
    }
    if (codePoint < 0x80) {
        const auto c = static_cast<char>(codePoint);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return CharacterClass::letter;
        if (c >= '0' && c <= '9') return CharacterClass::number;
        if (c == ' ' || (c >= '\t' && c <= '\r')) return CharacterClass::space;
        return CharacterClass::other;
    }
    const auto mask = U_GET_GC_MASK(codePoint);
    if ((mask & U_GC_L_MASK) != 0) return CharacterClass::letter;
    if ((mask & U_GC_N_MASK) != 0) return CharacterClass::number;
    if (isWhitespaceOrNewline(static_cast<char32_t>(codePoint))) return CharacterClass::space;
    return CharacterClass::other;
}

// The character at `offset`; an ill-formed sequence is one "other" character
// as long as its maximal subpart.
Character characterAt(std::string_view text, std::size_t offset) noexcept
{
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        return {classOf(byte), 1};
    }
    std::size_t length = 0;
    const std::int32_t codePoint = UTF8CodePoints::at(text, offset, length);
    return {classOf(codePoint), length};
}

// End of the run of characters of one class that starts at `offset`.
std::size_t runEnd(std::string_view text, std::size_t offset, CharacterClass kind) noexcept
{
    while (offset < text.size()) {
        const Character next = characterAt(text, offset);
        if (next.kind != kind) {
            break;
        }
        offset += next.length;
    }
    return offset;
}

// Length of a contraction ('s 't 're 've 'm 'll 'd) at `offset`, or 0.
std::size_t contractionLength(std::string_view text, std::size_t offset) noexcept
{
    if (text[offset] != '\'' || offset + 1 >= text.size()) {
        return 0;
    }
    const char first = text[offset + 1];
    if (first == 's' || first == 't' || first == 'm' || first == 'd') {
        return 2;
    }
    if (offset + 2 < text.size()) {
        const char second = text[offset + 2];
        if ((first == 'r' && second == 'e') || (first == 'v' && second == 'e') || (first == 'l' && second == 'l')) {
            return 3;
        }
    }
    return 0;
}

// End of the white-space piece that starts at `offset`: the whole run at the
// end of the text, else the run without its last character (which leads the
// next piece), else the single character.
std::size_t whitespaceEnd(std::string_view text, std::size_t offset) noexcept
{
    std::size_t lastStart = offset;
    std::size_t end = offset;
    while (end < text.size()) {
        const Character next = characterAt(text, end);
        if (next.kind != CharacterClass::space) {
            break;
        }
        lastStart = end;
        end += next.length;
    }
    if (end == text.size() || lastStart == offset) {
        return end;
    }
    return lastStart;
}

std::size_t pieceEnd(std::string_view text, std::size_t offset) noexcept
{
    if (const std::size_t contraction = contractionLength(text, offset); contraction != 0) {
        return offset + contraction;
    }
    if (text[offset] == ' ' && offset + 1 < text.size()) {
        const Character next = characterAt(text, offset + 1);
        if (next.kind != CharacterClass::space) {
            return runEnd(text, offset + 1, next.kind);
        }
    }
    const Character first = characterAt(text, offset);
    if (first.kind == CharacterClass::space) {
        return whitespaceEnd(text, offset);
    }
    return runEnd(text, offset, first.kind);
}

} // namespace

std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t end = pieceEnd(text, offset);
        pieces.push_back(text.substr(offset, end - offset));
        offset = end;
    }
    return pieces;
}

} // namespace platform::GPT2PreTokenizer
