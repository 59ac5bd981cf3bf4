/*
 * Checks how the words of an edited text get their times. The text is split into words, these are
 * matched with the old timed words by a longest common subsequence, and matched words keep their
 * times while the others share the gaps. Each match pairs an index in the old list with one in the
 * new, so both lists must keep their order between matching and realigning. Ordinary edits are
 * compared with exact times, broken or very large input mainly for order and limits.
 */
#include "VelmoraSubtitlesApp/Project/WordRealignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using WordRealignment::Match;

// Appended, not "+": g++ 12 warns falsely about a "literal + std::string".
std::string numbered(std::string prefix, int index) { return prefix.append(std::to_string(index)); }

using Words = std::vector<std::string>;

// White space is dropped, so runs of it and leading or trailing pieces give no empty words, and a
// text of nothing else gives an empty list.
TEST(WordRealignmentTest, SplitsAtEveryUnicodeWhiteSpace)
{
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", {}},
        {"   \n\t ", {}},
        {"a b", {"a", "b"}},
        {"  a\n\nb  ", {"a", "b"}},
        {"a\u00A0b\u2028c\u3000d\u0085e", {"a", "b", "c", "d", "e"}},
        // Not White_Space: the zero-width space and joiners stay in the word.
        {"a\u200Bb 👨‍👩‍👧", {"a\u200Bb", "👨‍👩‍👧"}},
        {"שלום עולם", {"שלום", "עולם"}},
    };
    for (const auto& [text, words] : cases) {
        EXPECT_EQ(WordRealignment::splitWords(text), words) << text;
    }
}

// A decomposed é equals the composed one, but "Hello," and "hello" differ. Where subsequences are
// equally long, the rows fix which is taken: "a b" against "b a" pairs old 1 with new 0, and "a a
// b" against "a b a" uses the first old "a", not the second.
TEST(WordRealignmentTest, MatchesOneLongestCommonSubsequence)
{
    struct Case {
        std::string name;
        Words oldWords;
        Words newWords;
        std::vector<Match> expected;
    };
    const std::vector<Case> cases = {
        {"unchanged", {"a", "b", "c"}, {"a", "b", "c"}, {{0, 0}, {1, 1}, {2, 2}}},
        {"insert", {"we", "go", "home"}, {"we", "went", "home", "now"}, {{0, 0}, {2, 2}}},
        {"insert at the front", {"a", "b"}, {"x", "a", "b"}, {{0, 1}, {1, 2}}},
        {"delete", {"a", "b", "c"}, {"a", "c"}, {{0, 0}, {2, 1}}},
        {"replace", {"a", "b", "c"}, {"a", "x", "c"}, {{0, 0}, {2, 2}}},
        {"reorder: the tie skips the old word", {"a", "b"}, {"b", "a"}, {{1, 0}}},
        {"all new", {"a", "b"}, {"x", "y", "z"}, {}},
        {"case and punctuation count", {"Hello,", "world"}, {"hello", "world"}, {{1, 1}}},
        {"repeated words", {"a", "a", "b"}, {"a", "b", "a"}, {{0, 0}, {2, 1}}},
        {"canonically equivalent", {"e\u0301te\u0301"}, {"\u00E9t\u00E9"}, {{0, 0}}},
        {"no old words", {}, {"a"}, {}},
        {"no new words", {"a"}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WordRealignment::longestCommonSubsequenceMatches(c.oldWords, c.newWords), c.expected) << c.name;
    }
}

// An aggregate, so that a case can write an expected word in braces, with {} for a word that has
// no probability.
struct Timed {
    std::string text;
    double start;
    double end;
    std::optional<float> probability;
};

std::vector<Timed> timed(const std::vector<SpokenWord>& words)
{
    std::vector<Timed> result;
    for (const auto& word : words) {
        result.push_back({word.text, word.start, word.end, word.probability});
    }
    return result;
}

// A word without a match has no probability, even where it replaces an old word. In the reorder
// case "b" is the matched one and keeps 2.5 to 3, while "a" loses its old 1 to 2 and fills the
// rest, 3 to 6.
TEST(WordRealignmentTest, MatchedWordsKeepTheirTimesAndOthersShareTheGaps)
{
    const std::vector<SpokenWord> weGoHome = {SpokenWord("we", 10.0, 10.3, 0.9F), SpokenWord("go", 10.3, 10.6, 0.8F),
                                              SpokenWord("home", 11.0, 11.5, 0.7F)};
    // The pauses at 2 to 2.5 and 3 to 4 show that a new word takes the whole space between its
    // matched neighbours: "x" gets 2 to 4, not the 2.5 to 3 of the "b" it replaces.
    const std::vector<SpokenWord> abc = {SpokenWord("a", 1, 2, 0.9F), SpokenWord("b", 2.5, 3, 0.9F), SpokenWord("c", 4, 5, 0.9F)};
    struct Case {
        std::string name;
        std::vector<SpokenWord> oldWords;
        Words newWords;
        double start;
        double end;
        std::vector<Timed> expected;
    };
    // Shares of a gap go by character count: "a" and "bcd" have four characters over one second,
    // so they meet at 1.25. After the last match the gap runs to the end of the span, which gives
    // "now" 11.5 to 12.
    const std::vector<Case> cases = {
        {"insert and append",
         weGoHome,
         {"we", "went", "home", "now"},
         10,
         12,
         {{"we", 10.0, 10.3, 0.9F}, {"went", 10.3, 11.0, {}}, {"home", 11.0, 11.5, 0.7F}, {"now", 11.5, 12.0, {}}}},
        {"replace the middle word", abc, {"a", "x", "c"}, 0, 6, {{"a", 1, 2, 0.9F}, {"x", 2, 4, {}}, {"c", 4, 5, 0.9F}}},
        {"delete", abc, {"a", "c"}, 0, 6, {{"a", 1, 2, 0.9F}, {"c", 4, 5, 0.9F}}},
        {"two words share a gap by characters", {}, {"a", "bcd"}, 1, 2, {{"a", 1.0, 1.25, {}}, {"bcd", 1.25, 2.0, {}}}},
        {"all new words share the span", abc, {"xx", "y", "z"}, 0, 4, {{"xx", 0, 2, {}}, {"y", 2, 3, {}}, {"z", 3, 4, {}}}},
        {"a reorder keeps one time", abc, {"b", "a"}, 0, 6, {{"b", 2.5, 3, 0.9F}, {"a", 3, 6, {}}}},
        {"empty", abc, {}, 0, 6, {}},
    };
    for (const auto& c : cases) {
        // The old index of a match is used on the timed words too, so the texts must stand in the
        // same order.
        Words oldTexts;
        for (const auto& word : c.oldWords) {
            oldTexts.push_back(word.text);
        }
        const auto matches = WordRealignment::longestCommonSubsequenceMatches(oldTexts, c.newWords);
        const auto words = timed(WordRealignment::realignEditedWords(c.newWords, c.oldWords, matches, c.start, c.end));
        // Ends the test on a wrong count, since the loop below indexes both lists.
        ASSERT_EQ(words.size(), c.expected.size()) << c.name;
        for (std::size_t index = 0; index < words.size(); ++index) {
            EXPECT_EQ(words[index].text, c.expected[index].text) << c.name << " " << index;
            // Shared times are computed, so they are compared with a tolerance of a few rounding
            // steps; the probability is carried over or empty and is compared exactly.
            EXPECT_DOUBLE_EQ(words[index].start, c.expected[index].start) << c.name << " " << index;
            EXPECT_DOUBLE_EQ(words[index].end, c.expected[index].end) << c.name << " " << index;
            EXPECT_EQ(words[index].probability, c.expected[index].probability) << c.name << " " << index;
        }
    }
}

// Whatever comes in, the words stay inside the (usable) span and follow each other.
void expectOrderedWithin(const std::vector<SpokenWord>& words, double start, double end, const std::string& name)
{
    // Moves on to the end of each word, so a word may touch the one before it or have no length,
    // but may not overlap it. An empty list passes, so the number of words needs a check of its
    // own.
    double cursor = start;
    for (const auto& word : words) {
        EXPECT_TRUE(std::isfinite(word.start) && std::isfinite(word.end)) << name;
        EXPECT_GE(word.start, cursor) << name << " " << word.text;
        EXPECT_GE(word.end, word.start) << name << " " << word.text;
        EXPECT_LE(word.end, end) << name << " " << word.text;
        cursor = word.end;
    }
}

TEST(WordRealignmentTest, KeepsWordsInsideTheSpanAndInOrderWhateverTheInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each old word but "c" is bad by itself: "a" lies before the spans, "b" ends before it
    // starts, "d" can run past the end and "e" is not finite. "c" is well formed but starts before
    // "b" does.
    const std::vector<SpokenWord> outside = {SpokenWord("a", -5, -4), SpokenWord("b", 3, 2.5), SpokenWord("c", 1, 1.5),
                                             SpokenWord("d", 9, 20), SpokenWord("e", nan, inf)};
    const Words all = {"a", "x", "b", "c", "y", "d", "e", "z"};
    struct Case {
        std::string name;
        double start;
        double end;
        // Where the words must really lie. A reversed span or one with a single finite limit
        // shrinks to a point, as 5 to 4 gives 5 to 5 and NaN to 10 gives 10 to 10; with no finite
        // limit it is 0 to 0.
        double usableStart;
        double usableEnd;
    };
    const std::vector<Case> cases = {
        {"ordinary span", 0, 10, 0, 10},         {"zero length", 5, 5, 5, 5},    {"negative length", 5, 4, 5, 5},
        {"start not a number", nan, 10, 10, 10}, {"end infinite", 2, inf, 2, 2}, {"neither finite", -inf, nan, 0, 0},
    };
    for (const auto& c : cases) {
        Words oldTexts = {"a", "b", "c", "d", "e"};
        // The old words occur in the new text in their old order, so all five are matched and
        // every bad time reaches the realignment, next to new words that need a share.
        const auto matches = WordRealignment::longestCommonSubsequenceMatches(oldTexts, all);
        const auto words = WordRealignment::realignEditedWords(all, outside, matches, c.start, c.end);
        ASSERT_EQ(words.size(), all.size()) << c.name;
        for (std::size_t index = 0; index < words.size(); ++index) {
            EXPECT_EQ(words[index].text, all[index]) << c.name;
        }
        expectOrderedWithin(words, c.usableStart, c.usableEnd, c.name);
    }
    // Matches that do not fit the lists are passed over.
    const auto words = WordRealignment::realignEditedWords({"a", "b"}, outside, {{7, 0}, {0, 5}, {1, 1}, {0, 1}}, 0, 10);
    ASSERT_EQ(words.size(), 2U);
    expectOrderedWithin(words, 0, 10, "bad matches");
    // Of the four pairs, {7, 0} has no old word, {0, 5} has no new word and {0, 1} claims a new
    // word already taken. {1, 1} remains and gives "b" its old start, 3.
    EXPECT_EQ(words[1].start, 3);
}

TEST(WordRealignmentTest, EditsOfThousandsOfWordsStayOrdered)
{
    std::vector<SpokenWord> oldWords;
    Words oldTexts;
    for (int index = 0; index < 20; ++index) {
        oldWords.emplace_back(numbered("w", index), index * 0.5, index * 0.5 + 0.4, 0.9F);
        oldTexts.push_back(oldWords.back().text);
    }
    Words newWords = oldTexts;
    for (int index = 0; index < 1000; ++index) {
        // Everything goes in before "w10", so a thousand words must share the 0.1 s between the
        // end of "w9" at 4.9 and the start of "w10" at 5.0, where rounding could easily upset the
        // order.
        newWords.insert(newWords.begin() + 10, numbered("n", index));
    }
    const auto matches = WordRealignment::longestCommonSubsequenceMatches(oldTexts, newWords);
    // The inserted names begin with "n" and match no old word, so exactly the twenty old ones are
    // found again.
    EXPECT_EQ(matches.size(), 20U);
    const auto words = WordRealignment::realignEditedWords(newWords, oldWords, matches, 0, 10);
    ASSERT_EQ(words.size(), newWords.size());
    expectOrderedWithin(words, 0, 10, "thousand inserted");
    // A 10,000-character text of a single word, and of 5,000 words.
    const auto huge = WordRealignment::splitWords(std::string(10'000, 'x'));
    expectOrderedWithin(WordRealignment::realignEditedWords(huge, oldWords, {}, 0, 10), 0, 10, "one long word");
    std::string many;
    for (int index = 0; index < 5000; ++index) {
        many += "y ";
    }
    const auto manyWords = WordRealignment::splitWords(many);
    // The space after the last "y" must not add an empty word. None of these words matches an old
    // one, so they divide the full 10 s.
    ASSERT_EQ(manyWords.size(), 5000U);
    expectOrderedWithin(WordRealignment::realignEditedWords(manyWords, oldWords,
                                                            WordRealignment::longestCommonSubsequenceMatches(oldTexts, manyWords), 0, 10),
                        0, 10, "many words");
}

} // namespace
} // namespace velmora::app
