#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text measured the way a reader sees it: user-perceived characters are
// extended grapheme clusters (ICU's character break rules). All texts are
// UTF-8; ill-formed bytes never cause a failure: each ill-formed sequence
// counts as one character and is kept as it is.
namespace platform {

// Unicode White_Space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, no-break space, U+1680, U+2000...U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. Not the zero-width space or U+FEFF.
[[nodiscard]] bool isWhitespaceOrNewline(char32_t codePoint) noexcept;

// The text without White_Space code points at either end. Nothing inside the
// text changes.
[[nodiscard]] std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Number of user-perceived characters: "ё" written as e + U+0308 is one, a
// family emoji joined with U+200D is one, "\r\n" is one.
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

// True when `left + right` certainly has a character boundary where the two
// meet, whatever else the texts hold, so that
// graphemeCount(left + right) == graphemeCount(left) + graphemeCount(right).
// False means the seam may fall inside one character (a combining mark,
// joiner or spacing mark at the start of `right`, a prepended mark, joiner,
// regional indicator, mark or Hangul jamo at the end of `left` before
// anything but printable ASCII, a prepended mark before anything, a cut UTF-8
// sequence): measure the joined text instead. An empty side always breaks.
[[nodiscard]] bool breaksGraphemesBetween(std::string_view left, std::string_view right);

// Whether a character boundary falls at byte `offset` of the text. Both ends
// are boundaries; an offset inside a code point or past the end is not.
[[nodiscard]] bool isGraphemeBoundary(std::string_view text, std::size_t offset);

// Whether the text ends with the characters of `suffix`: the bytes match and
// the suffix begins on a character boundary ("a." ends with "." but "a.\u0301"
// does not). Every text ends with the empty suffix.
[[nodiscard]] bool hasGraphemeSuffix(std::string_view text, std::string_view suffix);

} // namespace platform
