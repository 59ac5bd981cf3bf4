/*
 * Checks UTF-8 string helpers that count, trim, split and match text by characters as a reader
 * sees them, not by bytes or code points. Tables of inputs and expected results drive the tests,
 * with one pairwise sweep that compares two helpers with each other. A trace names the current
 * row, so a failed expectation points to its input and the loop goes on. The tests share no state
 * and can run in any order.
 */
#include "Platform/Text/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The expected number is in grapheme clusters: "cafe" plus U+0301 is six bytes and five code
// points, but four characters.
struct CountCase {
    std::string label;
    std::string text;
    std::size_t characters;
};

TEST(UnicodeTextTest, CountsCharactersAsAReaderSeesThem)
{
    // Ill-formed input is counted, not rejected: a stray byte is one character, and so is a cut
    // sequence, so "a", F0 9F 91, "b" gives 3. Regional indicators pair up from the left, so three
    // of them make one flag and one leftover, 2. Literals such as "a\xFF" "b" are split because a
    // hex escape would otherwise swallow the following "b" as another digit.
    const std::vector<CountCase> cases = {
        {"empty", "", 0},
        {"ascii", "hello, world", 12},
        {"crlf is one", "a\r\nb", 3},
        {"cr then crlf", "\r\r\n", 2},
        {"cyrillic", "Привет", 6},
        {"precomposed yo", "ёлка", 4},
        {"decomposed yo", "е\u0308лка", 4},
        {"decomposed latin", "cafe\u0301", 4},
        {"thumbs up", "👍", 1},
        {"skin tone", "👍🏽", 1},
        {"family", "👨‍👩‍👧‍👦", 1},
        {"two flags", "🇷🇺🇫🇷", 2},
        {"odd regional indicators", "🇷🇺🇫", 2},
        {"cjk", "日本語です", 5},
        {"hangul syllables", "한국어", 3},
        {"hangul jamo", "\u1100\u1161\u11A8", 1},
        {"thai", "สวัสดี", 4},
        {"lone combining mark", "\u0301", 1},
        {"blank takes the mark", " \u0301", 1},
        {"prepended mark",
         "\u0600"
         "1",
         1},
        {"mixed", "Да, 👍🏽 ok", 8},
        {"ill-formed byte",
         "a\xFF"
         "b",
         3},
        {"cut sequence", "Прив\xD0", 5},
        {"cut four-byte sequence",
         "a\xF0\x9F\x91"
         "b",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(graphemeCount(c.text), c.characters);
    }
}

TEST(UnicodeTextTest, TrimsUnicodeWhitespaceAndLineBreaksFromBothEnds)
{
    // Only the ends are trimmed; inner runs such as the two spaces in " a  b " stay. In the last
    // row the space after the cut E2 80 goes, while the two bytes themselves remain.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  hello\n", "hello"},
        {" ", ""},
        {"\t\v\f\r\n ", ""},
        {"\u00A0Привет\u2028", "Привет"},
        {"\u3000👍🏽\u0085", "👍🏽"},
        {"\u2029\u1680\u2000\u200A\u202F\u205Fx\u2009", "x"},
        {" a  b ", "a  b"},
        // Not White_Space: zero-width space, byte-order mark, Mongolian vowel separator.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},
        {"\u180Ex", "\u180Ex"},
        // Ill-formed bytes stop the trim and are kept.
        {" \xFF x \xD0 ", "\xFF x \xD0"},
        {"\xE2\x80 ", "\xE2\x80"},
    };
    for (const auto& [input, trimmed] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(trimmingWhitespaceAndNewlines(input), trimmed);
    }
}

TEST(UnicodeTextTest, WhitespaceIsTheWhiteSpaceProperty)
{
    for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u2005', U'\u200A',
                             U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(isWhitespaceOrNewline(c));
    }
    // 0x110000 is the first value past the last code point, U+10FFFF. Such values can't be written
    // as character literals, hence the casts, and the answer for them is plain false.
    for (const char32_t c : {U'a', U'\0', U'\u200B', U'\u200D', U'\uFEFF', U'\u180E', U'Ж', U'\U0001F44D', static_cast<char32_t>(0x110000),
                             static_cast<char32_t>(0xFFFFFFFF)}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(isWhitespaceOrNewline(c));
    }
}

// Whenever the seam is declared a certain break, counting the halves must
// give the count of the whole; and the common seams around a blank must be
// declared, or callers lose the cheap path.
TEST(UnicodeTextTest, CertainBreaksLetCountsAdd)
{
    // The pieces are chosen to interact at the seam: halves of a CR LF pair, of a flag, of a
    // Hangul syllable, and of one two-byte letter. Pairing each with each, itself included, tries
    // both orders.
    const std::vector<std::string> pieces = {
        "",       " ",        "a",    "Ж",    "ok.",  "\r",     "\n",     "\u0301", "\u0301x", "e\u0301", "\u200D", "\u200D👍",
        "👍",      "👍🏽", "🏽", "🇷",    "🇺🇫",   "\u1100", "\u1161", "\uAC00", "\u11A8",  "\u0600",  "\u0E33", "\u0915\u094D",
        "\u0915", "日本",     "\xD0", "\x9F", "\xFF", "\u0085", "\u00A0",
    };
    for (const auto& left : pieces) {
        for (const auto& right : pieces) {
            // The check runs one way only. "\xD0" and "\x9F" count 1 each, but joined they form
            // one letter, so declaring that seam a break would give 2 instead of 1.
            if (breaksGraphemesBetween(left, right)) {
                SCOPED_TRACE("[" + left + "|" + right + "]");
                EXPECT_EQ(graphemeCount(left + right), graphemeCount(left) + graphemeCount(right));
            }
        }
    }
    const std::vector<std::pair<std::string, std::string>> certain = {
        {"слово", " "},
        {" ", "слово"},
        {"word.", " "},
        {" ", "👍🏽"},
        {"👍", " "},
        {"日本", " "},
        {" ", "\u0600"},
        {"a\r", "b"},
        {"\u0301", "\n"},
        {"", "\u0301"},
        // Only a prepended mark holds on to printable ASCII.
        {"e\u0301", " "},
        {"\u0915\u094D", " "},
        {"a\u200D", "x"},
        {"🇷", " "},
        {"\u1100", "a"},
        {"\u0E33", " "},
        {"👍🏽", " "},
    };
    for (const auto& [left, right] : certain) {
        SCOPED_TRACE("[" + left + "|" + right + "]");
        EXPECT_TRUE(breaksGraphemesBetween(left, right));
    }
    const std::vector<std::pair<std::string, std::string>> joining = {
        {" ", "\u0301x"}, {"\u0600", " "}, {"a\u200D", "👍"}, {"🇷", "🇺"}, {"\r", "\n"}, {"\xD0", "\x9F"}, {"a", "\u0E33"},
    };
    for (const auto& [left, right] : joining) {
        SCOPED_TRACE("[" + left + "|" + right + "]");
        EXPECT_FALSE(breaksGraphemesBetween(left, right));
    }
}

TEST(UnicodeTextTest, FindsCharacterBoundariesAndSuffixes)
{
    struct BoundaryCase {
        std::string text;
        std::size_t offset;
        bool boundary;
    };
    // Offsets are bytes. Each regional indicator takes four, so in the two flags 8 lies between
    // them, while 4 and 12 fall inside one. Both ends of a string are boundaries; an offset past
    // the end yields false.
    const std::vector<BoundaryCase> boundaries = {
        {"", 0, true},         {"ab", 0, true},
        {"ab", 1, true},       {"ab", 2, true},
        {"ab", 3, false},      {"e\u0301", 1, false},
        {"a\r\nb", 2, false},  {"a\r\nb", 3, true},
        {"Ж", 1, false},       {"🇷🇺🇫🇷", 4, false},
        {"🇷🇺🇫🇷", 8, true},     {"🇷🇺🇫🇷", 12, false},
        {"\u0600.", 2, false}, {"👨‍👩‍👧", 4, false},
    };
    for (const auto& c : boundaries) {
        SCOPED_TRACE(c.text + " @" + std::to_string(c.offset));
        EXPECT_EQ(isGraphemeBoundary(c.text, c.offset), c.boundary);
    }

    struct SuffixCase {
        std::string text;
        std::string suffix;
        bool hasSuffix;
    };
    // Matching bytes are not enough: the suffix must also start on a character boundary. The skin
    // tone ends the thumb's bytes but belongs to the thumb's character, so it is no suffix. An
    // empty suffix matches even empty text.
    const std::vector<SuffixCase> suffixes = {
        {"Hello.", ".", true},   {"Да…", "\u2026", true}, {"", "", true},
        {"a", "", true},         {"", ".", false},        {"a.b", ".", false},
        {"\u0600.", ".", false}, {"ok👍", "👍", true},      {"ok👍🏽", "🏽", false},
    };
    for (const auto& c : suffixes) {
        SCOPED_TRACE(c.text + " ends with " + c.suffix);
        EXPECT_EQ(hasGraphemeSuffix(c.text, c.suffix), c.hasSuffix);
    }
}

} // namespace
} // namespace platform
