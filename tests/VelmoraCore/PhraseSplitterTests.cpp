/*
 * Runs hand-made lists of timed words and phrases through PhraseSplitter and compares the lines,
 * times and word texts that come out. Small builders make the input, and expectPhrases does the
 * comparison for the table tests. The tables pin down exact limits: what closes a phrase, how a
 * line is measured, how times snap to a frame grid and how overlaps are cut. Two tests with seeded
 * random input check rules that must hold for whole results, one of them by comparing split with
 * literalSplit, a slow but plain version of the same algorithm.
 */
#include "SubtitlePrinters.hpp"
#include "VelmoraCore/PhraseSplitter.hpp"

#include <gtest/gtest.h>

#include "Platform/Text/UnicodeText.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

using Lines = std::vector<std::string>;

// NaN compares false with every number, so a check written as `gap < 0` and one written as `!(gap
// >= 0)` treat it differently. The rows using it fix which way such checks must go.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The last argument is the same for every word, so no expectation in these tests can depend on it.
SpokenWord word(std::string text, double start, double end) { return SpokenWord(text, start, end, 0.9F); }

// Makes one word per line, each spanning the whole phrase. Since the words come from the lines, a
// phrase built from no lines has no words either, and after a merge the word texts show which
// phrases were joined and in what order.
SubtitlePhrase phrase(Lines lines, double start, double end)
{
    std::vector<SpokenWord> words;
    for (const auto& line : lines) {
        words.push_back(word(line, start, end));
    }
    // `lines` is moved only here, after the loop has copied each text into a word.
    return SubtitlePhrase{std::move(lines), start, end, std::move(words)};
}

// Words `texts` spaced 0.1 s apart, each 0.05 s long.
std::vector<SpokenWord> closeWords(const std::vector<std::string>& texts)
{
    std::vector<SpokenWord> words;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        // Five words start at 0, 0.1, 0.2, 0.3 and 0.4, and the last ends at 0.45. The 0.05 s gaps
        // are below the default pause threshold, so with default timing options only line limits
        // and sentence ends can split such a list.
        const double start = 0.1 * static_cast<double>(index);
        words.push_back(word(texts[index], start, start + 0.05));
    }
    return words;
}

// Holds the parts of a phrase that expectPhrases compares. Words are reduced to their texts, so a
// change in the times of single words goes unnoticed there.
struct Expected {
    Lines lines;
    double start;
    double end;
    // Texts of the phrase's words.
    std::vector<std::string> words;
};

void expectPhrases(const std::vector<SubtitlePhrase>& actual, const std::vector<Expected>& expected)
{
    // A fatal failure leaves this helper but not the calling test, so a table loop goes on with
    // its next row. It also keeps the loop below from indexing past a shorter result.
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE("phrase " + std::to_string(index) + " " + ::testing::PrintToString(actual[index]));
        EXPECT_EQ(actual[index].lines, expected[index].lines);
        // The comparison allows four units in the last place, because computed times such as 0.1 *
        // 3 or 1.5001 + 1.0 need not match the written literal bit for bit.
        EXPECT_DOUBLE_EQ(actual[index].start, expected[index].start);
        EXPECT_DOUBLE_EQ(actual[index].end, expected[index].end);
        std::vector<std::string> texts;
        for (const auto& w : actual[index].words) {
            texts.push_back(w.text);
        }
        EXPECT_EQ(texts, expected[index].words);
    }
}

// Applies `change` to default options, so a table row names only the settings it depends on and
// takes the defaults for the rest.
template <typename Change>
PhraseSplitOptions options(Change change)
{
    PhraseSplitOptions result;
    change(result);
    return result;
}

struct SplitCase {
    std::string label;
    std::vector<SpokenWord> words;
    PhraseSplitOptions options;
    std::vector<Expected> expected;
};

// A pause or span equal to its limit keeps the word; only a larger one opens a phrase. Each phrase
// is then stretched to the minimum duration and cut at the next start. With the defaults "Next",
// spoken from 1.0 to 1.2, lasts until 2.0. In the row with the span of 7.0001, "a" ends at 0.5, is
// stretched to 1.0, and is cut back to 0.6 where "b" starts.
TEST(PhraseSplitterTest, SplitsAtTheLimitsOfLinesCharactersPausesAndDurations)
{
    // With a blank and a one-letter word it would make a line of 42 characters, which is past the
    // default line limit, so the two never share a line.
    const std::string longWord(40, 'x');
    const std::vector<SplitCase> cases = {
        {"no words", {}, {}, {}},
        {"only blank words", {word(" ", 0, 1), word("\n\u00A0", 1, 2)}, {}, {}},
        {"sentence end, then stretched to the minimum duration",
         {word("Hello", 0.0, 0.4), word("world.", 0.5, 0.9), word("Next", 1.0, 1.2)},
         {},
         {{{"Hello world."}, 0.0, 1.0, {"Hello", "world."}}, {{"Next"}, 1.0, 2.0, {"Next"}}}},
        {"a pause of exactly the threshold keeps the word",
         {word("a", 0.0, 1.0), word("b", 1.5, 1.6)},
         options([](auto& o) { o.pauseThreshold = 0.5; }),
         {{{"a b"}, 0.0, 1.6, {"a", "b"}}}},
        {"a longer pause opens a phrase",
         {word("a", 0.0, 1.0), word("b", 1.5001, 1.6)},
         options([](auto& o) { o.pauseThreshold = 0.5; }),
         {{{"a"}, 0.0, 1.0, {"a"}}, {{"b"}, 1.5001, 2.5001, {"b"}}}},
        {"a span of exactly the maximum keeps the word", {word("a", 0.0, 0.5), word("b", 0.6, 7.0)}, {}, {{{"a b"}, 0.0, 7.0, {"a", "b"}}}},
        {"a longer span opens a phrase; the stretched first one is cut at the next start",
         {word("a", 0.0, 0.5), word("b", 0.6, 7.0001)},
         {},
         {{{"a"}, 0.0, 0.6, {"a"}}, {{"b"}, 0.6, 7.0001, {"b"}}}},
        {"one word may outlast the maximum", {word("long", 0.0, 9.0)}, {}, {{{"long"}, 0.0, 9.0, {"long"}}}},
        {"greedy lines; the word that does not fit opens the next phrase",
         closeWords({"aaaa", "bbbb", "cccc", "dddd", "eeee"}),
         options([](auto& o) {
             // "aaaa bbbb" has 9 characters and a third word would make 14, so "cccc" starts the
             // second line. "eeee" would need a third line and opens a new phrase at 0.4. That
             // start also cuts the first phrase, which would otherwise be stretched to 1.0.
             o.maxLines = 2;
             o.maxCharsPerLine = 10;
         }),
         {{{"aaaa bbbb", "cccc dddd"}, 0.0, 0.4, {"aaaa", "bbbb", "cccc", "dddd"}}, {{"eeee"}, 0.4, 1.4, {"eeee"}}}},
        {"an over-long word has a line of its own, unbroken",
         closeWords({longWord, "y"}),
         {},
         {{{longWord, "y"}, 0.0, 1.0, {longWord, "y"}}}},
        {"an over-long word after a word", closeWords({"a", longWord}), {}, {{{"a", longWord}, 0.0, 1.0, {"a", longWord}}}},
        {"one line per phrase around an over-long word",
         closeWords({"a", longWord, "b"}),
         options([](auto& o) { o.maxLines = 1; }),
         {{{"a"}, 0.0, 0.1, {"a"}}, {{longWord}, 0.1, 0.2, {longWord}}, {{"b"}, 0.2, 1.2, {"b"}}}},
        {"no lines allowed: every word is a phrase without lines",
         closeWords({"a", "b"}),
         options([](auto& o) { o.maxLines = 0; }),
         {{{}, 0.0, 0.1, {"a"}}, {{}, 0.1, 1.1, {"b"}}}},
        {"a negative line limit behaves as none",
         closeWords({"a", "b"}),
         options([](auto& o) { o.maxLines = -3; }),
         {{{}, 0.0, 0.1, {"a"}}, {{}, 0.1, 1.1, {"b"}}}},
        {"words are never sorted", {word("b", 5.0, 5.2), word("a", 0.0, 0.2)}, {}, {{{"b a"}, 5.0, 6.0, {"b", "a"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // When no lines are allowed, no list of words can be wrapped, so each word is closed on
        // its own and keeps its times and text in `words` while `lines` stays empty. The first is
        // cut at 0.1 by the second, which is stretched from 0.15 to 1.1.
        expectPhrases(PhraseSplitter::split(c.words, c.options), c.expected);
    }
}

TEST(PhraseSplitterTest, OnlySentenceEndingMarksCloseAPhrase)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"конец.", true}, {"Да!", true},  {"Что?", true},  {"так\u2026", true}, {"ну,", false},
        {"а;", false},    {"да:", false}, {"...x", false}, {"\u0600.", false},  {"end.\u200B", false},
    };
    for (const auto& [text, closes] : cases) {
        SCOPED_TRACE(text);
        const auto phrases = PhraseSplitter::split(closeWords({text, "next"}), {});
        // The words are only 0.05 s apart and short enough for one line, so a second phrase can
        // come from nothing but the sentence mark.
        EXPECT_EQ(phrases.size(), closes ? 2U : 1U);
    }
}

// The line "a b" must be judged by what a reader counts, not by bytes or code
// points: each row's joined line has exactly `limit` characters.
TEST(PhraseSplitterTest, CountsUserPerceivedCharactersAtTheExactLimit)
{
    struct LimitCase {
        std::string label;
        std::vector<std::string> texts;
        std::int64_t limit;
    };
    // In "decomposed yo" the letter and its U+0308 count once, giving 2 + 1 + 2 = 5. The family
    // emoji is one character, so its row is 1 + 1 + 3 = 5, and the two flags give 2 + 1 + 2 = 5.
    // In the last row the blank and U+0301 count together, which leaves a, b, blank with mark, c,
    // blank and d: 6.
    const std::vector<LimitCase> cases = {
        {"ascii", {"aaaaa", "bbbbb"}, 11},
        {"cyrillic", {"Привет", "всем"}, 11},
        {"cyrillic, three words", {"Ну", "что", "ж"}, 8},
        {"decomposed yo", {"е\u0308ж", "да"}, 5},
        {"accented latin", {"été", "cafe\u0301"}, 8},
        {"emoji with skin tone", {"👍🏽", "ok"}, 4},
        {"family emoji", {"👨‍👩‍👧‍👦", "дом"}, 5},
        {"two flags", {"🇷🇺🇫🇷", "да"}, 5},
        {"cjk", {"日本語", "です"}, 6},
        // The blank before a leading combining mark becomes part of it.
        {"word opening with a combining mark", {"ab", "\u0301c", "d"}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string joined;
        for (const auto& text : c.texts) {
            joined += (joined.empty() ? "" : " ") + text;
        }
        // Checks the row before the splitter, so that a miscounted limit is reported as a table
        // error and not as a wrong split.
        ASSERT_EQ(platform::graphemeCount(joined), static_cast<std::size_t>(c.limit)) << "table row is wrong";

        PhraseSplitOptions options;
        // With a single line, text that does not fit cannot move to a second line and shows up as
        // a second phrase.
        options.maxLines = 1;
        options.maxCharsPerLine = c.limit;
        const auto fitting = PhraseSplitter::split(closeWords(c.texts), options);
        ASSERT_EQ(fitting.size(), 1U);
        EXPECT_EQ(fitting[0].lines, Lines{joined});

        // One character less and the last word no longer fits. "Ну что ж" has 8 characters; at a
        // limit of 7 "Ну что" with its 6 still fits, and "ж" alone moves on, so even the rows of
        // three words give exactly two phrases.
        options.maxCharsPerLine = c.limit - 1;
        EXPECT_EQ(PhraseSplitter::split(closeWords(c.texts), options).size(), 2U);
    }
}

TEST(PhraseSplitterTest, OneWordModeMakesAPhrasePerWord)
{
    PhraseSplitOptions options;
    // The blank word disappears and leaves no phrase. Stretching and cutting still apply in this
    // mode: "a" would last until 1.0 but is cut at 0.3 by "b", which itself runs from 0.3 to 1.3.
    options.mode = PhraseSplitOptions::Mode::oneWord;
    expectPhrases(PhraseSplitter::split({word("a", 0.0, 0.2), word(" ", 0.2, 0.3), word("b", 0.3, 0.5)}, options),
                  {{{"a"}, 0.0, 0.3, {"a"}}, {{"b"}, 0.3, 1.3, {"b"}}});

    // No line, character or pause limit applies.
    options.maxLines = 0;
    // In the other mode zero lines would leave both phrases without lines. Here each keeps its one
    // line, even though "Привет" has six characters.
    options.maxCharsPerLine = 1;
    options.pauseThreshold = 0;
    expectPhrases(PhraseSplitter::split({word("Привет", 0.0, 2.0), word("мир.", 10.0, 10.5)}, options),
                  {{{"Привет"}, 0.0, 2.0, {"Привет"}}, {{"мир."}, 10.0, 11.0, {"мир."}}});

    // Two words on one start frame become one subtitle.
    options.frameDuration = 0.25;
    // 1.05 / 0.25 is 4.2, which rounds to frame 4, the same as for 1.0, so the two merge. "b" is
    // stretched to 2.05, or 8.2 frames, and its end is rounded up to frame 9, which is 2.25. That
    // is the later end, so the merged phrase takes it.
    expectPhrases(PhraseSplitter::split({word("a", 1.0, 1.1), word("b", 1.05, 1.2)}, options), {{{"a b"}, 1.0, 2.25, {"a", "b"}}});
}

// Many words on one start frame (a recogniser that gave up on timing) make one subtitle of
// all of them, in order, on one line.
TEST(PhraseSplitterTest, ManyPhrasesOnOneStartFrameBecomeOneLine)
{
    PhraseSplitOptions options;
    options.mode = PhraseSplitOptions::Mode::oneWord;
    options.frameDuration = 0.25;
    // Without a minimum duration the end stays at 1.5, which already lies on the grid, so the
    // times checked below depend on the merge alone.
    options.minDuration = 0;
    std::vector<SpokenWord> words;
    std::string line;
    // With this many merges into one line, any cost per merge that grows with the text already
    // joined adds up to quadratic time.
    for (int index = 0; index < 20000; ++index) {
        std::string text(1, 'w');
        text.append(std::to_string(index));
        if (index > 0) line += ' ';
        line += text;
        words.push_back(word(text, 1.0, 1.5));
    }
    const auto phrases = PhraseSplitter::split(words, options);
    ASSERT_EQ(phrases.size(), 1u);
    EXPECT_EQ(phrases[0].lines, Lines{line});
    EXPECT_DOUBLE_EQ(phrases[0].start, 1.0);
    EXPECT_DOUBLE_EQ(phrases[0].end, 1.5);
    ASSERT_EQ(phrases[0].words.size(), words.size());
    EXPECT_EQ(phrases[0].words.back().text, "w19999");
}

// Phrases are given directly and do not pass through split, so a row controls lines and times
// exactly and no stretching to a minimum duration takes place.
struct TimingCase {
    std::string label;
    std::vector<SubtitlePhrase> phrases;
    std::vector<Expected> expected;
};

// Starts go to the nearest frame, ends go up to a frame, and a phrase lasts at least one frame.
// With frames of 0.25 s, 1.1 is 4.4 frames and becomes 1.0, while 1.2 is 4.8 frames and becomes
// 1.25. A start of 1.125 is 4.5 frames and becomes 1.25; an end of 1.2 then lands on the same
// frame and is pushed to 1.5.
TEST(PhraseSplitterTest, NormalizeTimingsSnapsToTheFrameGrid)
{
    const std::vector<TimingCase> cases = {
        {"start to the nearest frame, end up to a frame", {phrase({"a"}, 1.1, 1.2)}, {{{"a"}, 1.0, 1.25, {"a"}}}},
        {"a half frame rounds away from zero", {phrase({"a"}, 1.125, 1.2)}, {{{"a"}, 1.25, 1.5, {"a"}}}},
        {"a negative half frame rounds away from zero", {phrase({"a"}, -1.125, -1.0)}, {{{"a"}, -1.25, -1.0, {"a"}}}},
        {"an end just past a frame goes to the next", {phrase({"a"}, 0.0, 1.01)}, {{{"a"}, 0.0, 1.25, {"a"}}}},
        {"an empty span lasts one frame", {phrase({"a"}, 2.0, 2.0)}, {{{"a"}, 2.0, 2.25, {"a"}}}},
        {"an end before the start lasts one frame", {phrase({"a"}, 1.0, 0.5)}, {{{"a"}, 1.0, 1.25, {"a"}}}},
        {"an overlap is cut at the next start",
         {phrase({"a"}, 0.0, 1.0), phrase({"b"}, 0.5, 2.0)},
         {{{"a"}, 0.0, 0.5, {"a"}}, {{"b"}, 0.5, 2.0, {"b"}}}},
        {"one start frame merges, the later end wins",
         {phrase({"a"}, 0.0, 0.5), phrase({"b"}, 0.1, 1.0)},
         {{{"a b"}, 0.0, 1.0, {"a", "b"}}}},
        {"one start frame merges, the earlier phrase's end may win",
         {phrase({"a"}, 0.0, 2.0), phrase({"b"}, 0.1, 0.3)},
         {{{"a b"}, 0.0, 2.0, {"a", "b"}}}},
        {"merging makes one line of many",
         {phrase({"a", "b"}, 0.0, 1.0), phrase({"c", "d"}, 0.05, 1.0), phrase({"e"}, 0.12, 0.3)},
         {{{"a\nb c\nd e"}, 0.0, 1.0, {"a", "b", "c", "d", "e"}}}},
        {"merging phrases without lines still joins with a blank", {phrase({}, 0.0, 1.0), phrase({}, 0.05, 1.0)}, {{{" "}, 0.0, 1.0, {}}}},
        {"the next frame does not merge",
         {phrase({"a"}, 0.0, 1.0), phrase({"b"}, 0.13, 1.0)},
         {{{"a"}, 0.0, 0.25, {"a"}}, {{"b"}, 0.25, 1.0, {"b"}}}},
        {"sorted by start", {phrase({"b"}, 2.0, 3.0), phrase({"a"}, 0.0, 1.0)}, {{{"a"}, 0.0, 1.0, {"a"}}, {{"b"}, 2.0, 3.0, {"b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Merging depends on the snapped start: 0.12 is 0.48 frames and joins frame 0, while 0.13
        // is 0.52 frames and goes to frame 1. A merged phrase has a single string as its line. The
        // lines inside one phrase are joined by newlines and the phrases by a blank, hence "a\nb
        // c\nd e".
        expectPhrases(PhraseSplitter::normalizeTimings(c.phrases, 0.25), c.expected);
    }
}

TEST(PhraseSplitterTest, NormalizeTimingsWithoutAPositiveGridOnlyEnforcesSpacing)
{
    // The order is mixed on purpose to need sorting. "c" is empty and "d" ends before it starts,
    // so both go, yet "c" still cuts "b" from 4.0 to 3.0: ends are cut against the sorted list
    // before empty phrases are removed.
    const std::vector<SubtitlePhrase> phrases = {phrase({"c"}, 3.0, 3.0), phrase({"b"}, 1.5, 4.0), phrase({"a"}, 0.0, 2.0),
                                                 phrase({"d"}, 5.0, 4.0)};
    const auto spaced = PhraseSplitter::enforceSpacing(phrases, 0);
    expectPhrases(spaced, {{{"a"}, 0.0, 1.5, {"a"}}, {{"b"}, 1.5, 3.0, {"b"}}});
    // All of these mean that there is no grid. A check for `frame <= 0` would let NaN through, so
    // the code has to ask whether the frame is positive.
    for (const std::optional<double> frame :
         {std::optional<double>(), std::optional(0.0), std::optional(-0.25), std::optional(kNaN), std::optional(-kInfinity)}) {
        SCOPED_TRACE(frame ? std::to_string(*frame) : "absent");
        EXPECT_EQ(PhraseSplitter::normalizeTimings(phrases, frame), spaced);
    }
}

// A frame computed as (k + 1)·fd − k·fd can fall a hair short of fd; such
// phrases stay. A frame below the precision of the times themselves leaves
// nothing, and that phrase goes.
TEST(PhraseSplitterTest, NormalizeTimingsDropsOnlyPhrasesShorterThanMostOfAFrame)
{
    const double frame = 1001.0 / 30000.0;
    std::vector<SubtitlePhrase> phrases;
    bool someFrameFallsShort = false;
    for (int index = 0; index < 3000; ++index) {
        const double start = index * frame;
        const double end = (index + 1) * frame;
        // Remembers whether rounding made at least one span smaller than the frame. If none did,
        // the size check below would pass even without a tolerance.
        someFrameFallsShort = someFrameFallsShort || end - start < frame;
        phrases.push_back(phrase({std::to_string(index)}, start, end));
    }
    ASSERT_TRUE(someFrameFallsShort) << "the grid no longer exercises the tolerance";
    EXPECT_EQ(PhraseSplitter::normalizeTimings(phrases, frame).size(), phrases.size());

    // Neighbouring doubles near 1e17 are 16 apart, so adding a frame of 0.25 gives the start again
    // and the span stays empty. The frame number itself, 4e17, fits in 64 bits, so it is the
    // missing length that removes "far".
    expectPhrases(PhraseSplitter::normalizeTimings({phrase({"far"}, 1e17, 1e17), phrase({"near"}, 1.0, 2.0)}, 0.25),
                  {{{"near"}, 1.0, 2.0, {"near"}}});
}

// Times that are not finite, or whose frame number needs more than 64 bits,
// have no place on the grid; those phrases are dropped and the rest kept.
TEST(PhraseSplitterTest, NormalizeTimingsDropsPhrasesThatHaveNoFrame)
{
    // Without a grid "huge end" is an ordinary finite phrase; it stays and cuts "also kept" at
    // 2.5. "huge" goes in both modes, and without a grid the reason is that 1e300 + 1 equals 1e300
    // as a double, which makes it empty.
    const std::vector<SubtitlePhrase> phrases = {
        phrase({"nan start"}, kNaN, 1.0),        phrase({"kept"}, 0.0, 1.0),         phrase({"inf end"}, 0.5, kInfinity),
        phrase({"-inf start"}, -kInfinity, 1.0), phrase({"huge"}, 1e300, 1e300 + 1), phrase({"nan end"}, 1.5, kNaN),
        phrase({"also kept"}, 2.0, 3.0),         phrase({"huge end"}, 2.5, 3e18),
    };
    // Dropped phrases must not cut others: "kept" reaches 1.0 although "inf end" starts at 0.5,
    // and "also kept" reaches 3.0 although "huge end" starts at 2.5. The end 3e18 would be frame
    // 1.2e19, above the largest signed 64-bit number of about 9.2e18.
    expectPhrases(PhraseSplitter::normalizeTimings(phrases, 0.25),
                  {{{"kept"}, 0.0, 1.0, {"kept"}}, {{"also kept"}, 2.0, 3.0, {"also kept"}}});
    // Without a grid the same phrases are dropped before sorting.
    expectPhrases(PhraseSplitter::normalizeTimings(phrases, std::nullopt),
                  {{{"kept"}, 0.0, 1.0, {"kept"}}, {{"also kept"}, 2.0, 2.5, {"also kept"}}, {{"huge end"}, 2.5, 3e18, {"huge end"}}});

    // A grid so fine that ordinary times overflow the frame number.
    EXPECT_TRUE(PhraseSplitter::normalizeTimings({phrase({"a"}, 1.0, 2.0)}, 1e-300).empty());
    // An infinite frame has no multiples to snap to.
    EXPECT_TRUE(PhraseSplitter::normalizeTimings({phrase({"a"}, 1.0, 2.0)}, kInfinity).empty());
}

TEST(PhraseSplitterTest, NormalizedPhrasesLastAFrameSitOnTheGridAndNeverOverlap)
{
    // A fixed seed repeats the same trials with a given standard library. The engine's sequence is
    // standardized but the distributions are not, so another library may draw other times.
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> time(0.0, 20.0);
    // About one length in seven is negative, so phrases that end before they start turn up
    // regularly. They must come out one frame long and not vanish.
    std::uniform_real_distribution<double> length(-0.5, 3.0);
    const std::vector<double> frames = {1.0 / 24.0, 1001.0 / 30000.0, 0.04, 0.25, 1.0};
    for (int trial = 0; trial < 300; ++trial) {
        const double frame = frames[static_cast<std::size_t>(trial) % frames.size()];
        std::vector<SubtitlePhrase> phrases;
        std::size_t wordCount = 0;
        // The count runs from 0 to 16, so empty input is covered too. As 17 and the five frame
        // lengths share no factor, every count meets every frame length within 85 trials.
        for (int index = 0; index < trial % 17; ++index) {
            const double start = time(random);
            phrases.push_back(phrase({std::to_string(index)}, start, start + length(random)));
            ++wordCount;
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const auto result = PhraseSplitter::normalizeTimings(phrases, frame);
        std::size_t keptWords = 0;
        for (std::size_t index = 0; index < result.size(); ++index) {
            const SubtitlePhrase& p = result[index];
            keptWords += p.words.size();
            // Both times are rounded multiples of the frame, so their difference can be slightly
            // less than one frame.
            EXPECT_GE(p.end - p.start, 0.99 * frame);
            EXPECT_NEAR(p.start / frame, std::round(p.start / frame), 1e-6);
            if (index + 1 < result.size()) {
                EXPECT_LE(p.end, result[index + 1].start);
                EXPECT_LT(p.start, result[index + 1].start);
            }
        }
        // Merging moves words, never loses them.
        EXPECT_EQ(keptWords, wordCount);
    }
}

// After sorting, each end is limited to the next start minus the gap: 1.5 - 0.1 = 1.4. If nothing
// is left, the phrase goes, as with 0.05 - 0.1, which lies before the start at 0. Nothing is
// merged here. Of two equal starts the first is cut to zero length and the second stays, so the
// sort has to be stable or the surviving phrase would be arbitrary.
TEST(PhraseSplitterTest, EnforceSpacingEndsEachPhraseAGapBeforeTheNext)
{
    struct SpacingCase {
        std::string label;
        std::vector<SubtitlePhrase> phrases;
        double gap;
        std::vector<Expected> expected;
    };
    const std::vector<SpacingCase> cases = {
        {"gap", {phrase({"a"}, 0, 2), phrase({"b"}, 1.5, 3)}, 0.1, {{{"a"}, 0, 1.4, {"a"}}, {{"b"}, 1.5, 3, {"b"}}}},
        {"a negative gap is no gap", {phrase({"a"}, 0, 2), phrase({"b"}, 1.5, 3)}, -1, {{{"a"}, 0, 1.5, {"a"}}, {{"b"}, 1.5, 3, {"b"}}}},
        {"a NaN gap is no gap", {phrase({"a"}, 0, 2), phrase({"b"}, 1.5, 3)}, kNaN, {{{"a"}, 0, 1.5, {"a"}}, {{"b"}, 1.5, 3, {"b"}}}},
        {"touching phrases stay", {phrase({"a"}, 0, 1), phrase({"b"}, 1, 2)}, 0, {{{"a"}, 0, 1, {"a"}}, {{"b"}, 1, 2, {"b"}}}},
        {"a lone empty phrase goes", {phrase({"a"}, 1, 1)}, 0, {}},
        {"a lone reversed phrase goes", {phrase({"a"}, 2, 1)}, 0, {}},
        {"an empty phrase among others goes",
         {phrase({"a"}, 0, 1), phrase({"b"}, 1, 1), phrase({"c"}, 2, 3)},
         0,
         {{{"a"}, 0, 1, {"a"}}, {{"c"}, 2, 3, {"c"}}}},
        {"a phrase cut to nothing goes", {phrase({"a"}, 0, 2), phrase({"b"}, 0.05, 3)}, 0.1, {{{"b"}, 0.05, 3, {"b"}}}},
        {"sorted by start", {phrase({"b"}, 1.5, 3), phrase({"a"}, 0, 2)}, 0.1, {{{"a"}, 0, 1.4, {"a"}}, {{"b"}, 1.5, 3, {"b"}}}},
        {"equal starts keep their order (first of two)", {phrase({"a"}, 1, 2), phrase({"b"}, 1, 3)}, 0, {{{"b"}, 1, 3, {"b"}}}},
        {"equal starts keep their order (second of two)", {phrase({"b"}, 1, 3), phrase({"a"}, 1, 2)}, 0, {{{"a"}, 1, 2, {"a"}}}},
        {"times that are not finite go",
         {phrase({"nan"}, kNaN, 1), phrase({"a"}, 0, 2), phrase({"inf"}, 1.5, kInfinity)},
         0,
         {{{"a"}, 0, 2, {"a"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectPhrases(PhraseSplitter::enforceSpacing(c.phrases, c.gap), c.expected);
    }
}

TEST(PhraseSplitterTest, WrapFillsLinesGreedilyWithinTheLimits)
{
    struct WrapCase {
        std::string label;
        std::vector<std::string> texts;
        std::int64_t maxLines;
        std::int64_t maxChars;
        // Result of wrap: nullopt when the texts need more than maxLines lines or the line limit
        // is negative, even with no texts at all.
        std::optional<Lines> wrapped;
        // Result of forceWrap: the first maxLines lines with the rest left out, and nullopt when
        // there are no texts. A negative line limit gives an empty list, as zero does.
        std::optional<Lines> forced;
    };
    // "aaaa bbbb" has exactly 9 characters and fits a limit of 9. A text that opens a line is
    // accepted at any length, which is why a limit of 0 or an eleven-character text gives
    // single-text lines and no failure.
    const std::vector<WrapCase> cases = {
        {"no texts", {}, 2, 10, Lines{}, std::nullopt},
        {"no texts, negative line limit", {}, -1, 10, std::nullopt, std::nullopt},
        {"greedy", {"aaaa", "bbbb", "cccc"}, 2, 9, Lines{"aaaa bbbb", "cccc"}, Lines{"aaaa bbbb", "cccc"}},
        {"too many lines", {"aaaa", "bbbb", "cccc"}, 1, 9, std::nullopt, Lines{"aaaa bbbb"}},
        {"long text alone", {"a", "bbbbbbbbbbb", "c"}, 3, 10, Lines{"a", "bbbbbbbbbbb", "c"}, Lines{"a", "bbbbbbbbbbb", "c"}},
        {"no lines allowed", {"a"}, 0, 10, std::nullopt, Lines{}},
        {"negative line limit", {"a", "b"}, -5, 10, std::nullopt, Lines{}},
        {"no characters allowed", {"a", "b"}, 2, 0, Lines{"a", "b"}, Lines{"a", "b"}},
        {"negative character limit", {"a", "b"}, 1, -1, std::nullopt, Lines{"a"}},
        {"cyrillic counted by character", {"Привет", "мир"}, 1, 10, Lines{"Привет мир"}, Lines{"Привет мир"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PhraseSplitOptions options;
        options.maxLines = c.maxLines;
        options.maxCharsPerLine = c.maxChars;
        EXPECT_EQ(PhraseSplitter::detail::wrap(c.texts, options), c.wrapped);
        EXPECT_EQ(PhraseSplitter::detail::forceWrap(c.texts, options), c.forced);
    }
}

// Greedy filling that measures every line afresh: a text joins the line when
// the line's length, one blank and the text's length stay within the limit.
Lines recountedWrap(const std::vector<std::string>& texts, std::int64_t maxChars)
{
    Lines lines;
    for (const auto& text : texts) {
        if (!lines.empty()) {
            const auto length = platform::graphemeCount(lines.back()) + 1 + platform::graphemeCount(text);
            // The count is unsigned and is converted first; otherwise a negative limit would turn
            // into a huge one and everything would fit.
            if (static_cast<std::int64_t>(length) <= maxChars) {
                lines.back() += " " + text;
                continue;
            }
        }
        // Reached by the first text and by one that does not fit. It opens a line whatever its own
        // length, so texts are never broken.
        lines.push_back(text);
    }
    return lines;
}

// Lines are measured a piece at a time; at seams where characters merge
// (marks opening or closing a text, joiners, flags, jamo, prepended marks,
// cut UTF-8) each length must still be what measuring the whole line gives,
// at every limit.
TEST(PhraseSplitterTest, WrapMeasuresLinesAsWholesAcrossMergingSeams)
{
    // Take the five lone marks at a limit of 4. The second makes 1 + 1 + 1 = 3, but the joined
    // line has only 2 characters; the third makes 2 + 1 + 1 = 4 and fits, and the fourth makes 5
    // and opens a line. Adding up lengths would have stopped after two marks.
    const std::vector<std::vector<std::string>> cases = {
        {"\u0301", "\u0301", "\u0301", "\u0301", "\u0301"},
        {"\u0301a", "\u0301b", "\u0301\u0302c", "d", "\u0301"},
        {"e\u0301", "e\u0301", "\u0301x", "e\u0301", "y"},
        {"a\u200D", "\u200D👍", "👍\u200D", "👍", "\u200D"},
        {"🇷", "🇺", "🇷🇺🇫", "🇷", "x"},
        {"\u1100", "\u1161", "\uAC00", "\u11A8", "\u1100"},
        {"x\u0600", "\u0600", "a", "\u0600\u0301", "b"},
        {"\u0915\u094D", "\u0915", "\u0E33", "a\u0E33", "\u0915\u094D"},
        {"a\xD0",
         "\x9F"
         "b",
         "\xCC", "\x81", "\xFF"},
        {"\r", "\n", "a\r", "\u0301", "\n"},
    };
    for (const auto& texts : cases) {
        // At 0 each text has a line of its own. At 20 a whole row fits on one line, as five texts
        // of at most three characters and four blanks make no more than 19.
        for (std::int64_t limit = 0; limit <= 20; ++limit) {
            std::string label;
            for (const auto& text : texts) {
                label += "[" + text + "]";
            }
            SCOPED_TRACE(label + " limit " + std::to_string(limit));
            PhraseSplitOptions options;
            // Rows have five texts, so the line limit is never reached and wrap must return lines,
            // not nullopt.
            options.maxLines = 10;
            options.maxCharsPerLine = limit;
            EXPECT_EQ(PhraseSplitter::detail::wrap(texts, options), recountedWrap(texts, limit));
        }
    }
}

TEST(PhraseSplitterTest, FlushClosesTheCurrentWords)
{
    PhraseSplitOptions options;
    std::vector<SubtitlePhrase> phrases;
    std::vector<SpokenWord> current;
    // Flushing nothing adds no phrase. literalSplit relies on this when it flushes at the end
    // without checking whether any words were collected.
    PhraseSplitter::detail::flush(current, phrases, options);
    EXPECT_TRUE(phrases.empty());

    current = {word("Привет", 1.0, 1.3), word("мир", 1.4, 1.6)};
    PhraseSplitter::detail::flush(current, phrases, options);
    EXPECT_TRUE(current.empty());
    // The words end at 1.6, so the 2.0 shows that flush itself stretches a phrase to the minimum
    // duration. It knows no next phrase, so cutting at the next start is left to a later step.
    expectPhrases(phrases, {{{"Привет мир"}, 1.0, 2.0, {"Привет", "мир"}}});

    // Without room for a line the words still make a phrase, with no lines.
    options.maxLines = 0;
    current = {word("a", 5.0, 7.5)};
    PhraseSplitter::detail::flush(current, phrases, options);
    ASSERT_EQ(phrases.size(), 2U);
    expectPhrases({phrases[1]}, {{{}, 5.0, 7.5, {"a"}}});
    EXPECT_EQ(phrases[1].text(), "");
}

// The splitter tests line fit incrementally; it must answer exactly as
// wrapping the whole candidate list would.
std::vector<SubtitlePhrase> literalSplit(const std::vector<SpokenWord>& words, const PhraseSplitOptions& options)
{
    std::vector<SubtitlePhrase> phrases;
    std::vector<SpokenWord> current;
    for (const auto& w : words) {
        // A word without text never enters `current`, so it can neither hide the sentence mark of
        // the word before it nor count as the start or end of a pause.
        if (w.text.empty()) {
            continue;
        }
        if (!current.empty()) {
            // Builds the whole candidate, the collected words plus the new one, from scratch for
            // each word. That is slow but carries no running state that could drift from wrap.
            std::vector<std::string> texts;
            for (const auto& c : current) {
                texts.push_back(c.text);
            }
            texts.push_back(w.text);
            const std::string& last = current.back().text;
            bool endsSentence = false;
            for (const std::string_view mark : {".", "!", "?", "\u2026"}) {
                endsSentence = endsSentence || last.ends_with(mark);
            }
            // Any one of the four reasons is enough. The pause is measured from the end of the
            // last word and the span from the start of the first one to the end of the new one.
            // The flush comes before the new word is added, so that word opens the next phrase.
            if (!PhraseSplitter::detail::wrap(texts, options) || endsSentence || w.start - current.back().end > options.pauseThreshold ||
                w.end - current.front().start > options.maxDuration) {
                PhraseSplitter::detail::flush(current, phrases, options);
            }
        }
        current.push_back(w);
    }
    PhraseSplitter::detail::flush(current, phrases, options);
    // Needed even without a frame duration, because flush may have stretched a phrase past the
    // start of the one after it.
    return PhraseSplitter::normalizeTimings(phrases, options.frameDuration);
}

TEST(PhraseSplitterTest, SplitAgreesWithWrappingEachCandidate)
{
    const std::vector<std::string> pool = {
        "a",      "bb",      "ccc",     "Привет", "мир.",      "да?",          "ну,", "👍🏽", "👨‍👩‍👧‍👦",
        "日本語", "\u0301x", "e\u0301", "ok!",    "так\u2026", "xxxxxxxxxxxx", "🇷🇺",  "ёлка",     " ",
        "\u0301", "слово",
    };
    std::mt19937 random(4105);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_real_distribution<double> gap(0.0, 0.8);
    std::uniform_real_distribution<double> length(0.0, 1.2);
    // The ranges include -1 and 0 for both limits, so phrases without lines and lines without room
    // for a second word are compared as well.
    std::uniform_int_distribution<int> lines(-1, 3);
    std::uniform_int_distribution<int> chars(-1, 20);
    for (int trial = 0; trial < 400; ++trial) {
        PhraseSplitOptions options;
        options.maxLines = lines(random);
        options.maxCharsPerLine = chars(random);
        // Thresholds run from 0.3 to 1.1 s against gaps of up to 0.8 s, so some pauses split and
        // others do not. Maximum durations run from 1.0 to 9.4 s, and with words of up to 1.2 s a
        // single word can exceed the shortest ones.
        options.pauseThreshold = 0.3 + gap(random);
        options.maxDuration = 1.0 + 7.0 * length(random);
        // Every second trial snaps to a grid. The word count repeats every 31 trials, an odd
        // number, so the counts occur both with and without one.
        if (trial % 2 == 1) {
            options.frameDuration = 0.04;
        }
        std::vector<SpokenWord> words;
        double cursor = 0;
        for (int index = 0; index < trial % 31; ++index) {
            cursor += gap(random);
            const double end = cursor + length(random);
            words.push_back(word(pool[pick(random)], cursor, end));
            // The next gap is counted from this end, so words come in order and never overlap.
            cursor = end;
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + ", lines " + std::to_string(options.maxLines) + ", characters " +
                     std::to_string(options.maxCharsPerLine));
        EXPECT_EQ(PhraseSplitter::split(words, options), literalSplit(words, options));
    }
}

} // namespace
} // namespace velmora
