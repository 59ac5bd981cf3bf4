/*
 * Checks that phrases fitted to a timeline carry the very times their titles are written at.
 * Phrases and clip spans go through TitleTiming::fitted, and each result is turned into one
 * string, so that lines, phrase times and word times are compared together. The two counts that
 * come back are checked beside the phrases: how many were cut, moved or joined, and how many were
 * joined to the phrase before. The last test sends fitted times back through TitleTiming::place
 * and expects them to stay put.
 */
#include "VelmoraCore/TitleTiming.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Whole seconds and hundredths as exact times.
RationalTime at(std::int64_t hundredths) { return RationalTime(hundredths, 100); }

// Gives each line one word that lasts the whole phrase, so that a cut phrase shows in its word
// times whether they were cut with it.
SubtitlePhrase phrase(std::vector<std::string> lines, double start, double end)
{
    SubtitlePhrase made{std::move(lines), start, end, {}};
    // Reads the lines from made, because the parameter has been moved from by now.
    for (const std::string& line : made.lines) {
        made.words.emplace_back(line, start, end);
    }
    return made;
}

// A phrase as "line|line start-end", its words as "word start-end".
std::string describe(const SubtitlePhrase& phrase)
{
    std::string text;
    for (const std::string& line : phrase.lines) {
        text.append(text.empty() ? "" : "|").append(line);
    }
    // In milliseconds: whole numbers read alike in every locale.
    const auto span = [](double start, double end) {
        std::string text(" ");
        return text.append(std::to_string(std::llround(start * 1000))).append("-").append(std::to_string(std::llround(end * 1000)));
    };
    text += span(phrase.start, phrase.end);
    for (const SpokenWord& word : phrase.words) {
        text += " / " + word.text + span(word.start, word.end);
    }
    return text;
}

TEST(TitleTimingTest, PhrasesTakeTheTimesTheirTitlesAreWrittenAt)
{
    struct Case {
        const char* name;
        std::vector<TimelineSpan> clips;
        std::vector<SubtitlePhrase> phrases;
        std::vector<std::string> expected;
        std::int64_t changed;
        std::int64_t merged;
    };
    // On the 1/25 s grid a clip ending at 4 s has its last frame at 3960-4000 ms.
    const std::vector<TimelineSpan> fourSeconds = {{at(0), at(400)}};
    const std::vector<TimelineSpan> twoClips = {{at(0), at(200)}, {at(200), at(400)}};
    // Words are held inside the clip like their phrase, but do not follow one moved back: the
    // phrase put at 3960 keeps its word at 4000-4000. Where the clip ends at 4.01 s, a phrase from
    // 4.0 s has 10 ms left, less than a 40 ms frame, so it is joined.
    const std::vector<Case> cases = {
        {"inside its clip: as split", fourSeconds, {phrase({"раз"}, 1.0, 2.0)}, {"раз 1000-2000 / раз 1000-2000"}, 0, 0},
        {"past the end of the timeline: cut there, its words too",
         fourSeconds,
         {phrase({"три"}, 2.8, 3.8), phrase({"четыре"}, 3.84, 4.88)},
         {"три 2800-3800 / три 2800-3800", "четыре 3840-4000 / четыре 3840-4000"},
         1,
         0},
        {"starting in one clip and ending in the next: cut with the first",
         twoClips,
         {phrase({"два"}, 1.6, 2.6), phrase({"три"}, 2.8, 3.8)},
         {"два 1600-2000 / два 1600-2000", "три 2800-3800 / три 2800-3800"},
         1,
         0},
        {"starting where the timeline ends: on the last frame, which the phrase before shows, so joined to it",
         fourSeconds,
         {phrase({"один", "два"}, 3.0, 4.0), phrase({"три"}, 4.0, 5.0)},
         {"один|два три 3000-4000 / один 3000-4000 / два 3000-4000 / три 4000-4000"},
         1,
         1},
        {"starting where the timeline ends, the last frame free: shown there",
         fourSeconds,
         {phrase({"два"}, 2.0, 3.0), phrase({"три"}, 4.0, 5.0)},
         {"два 2000-3000 / два 2000-3000", "три 3960-4000 / три 4000-4000"},
         1,
         0},
        {"shorter than a frame: joined to the phrase before",
         {{at(0), at(401)}},
         {phrase({"три"}, 3.0, 4.0), phrase({"четыре"}, 4.0, 4.5)},
         {"три четыре 3000-4000 / три 3000-4000 / четыре 4000-4000"},
         1,
         1},
        {"shorter than a frame with none before: kept as written",
         {{at(0), at(1)}},
         {phrase({"раз"}, 0.0, 1.0)},
         {"раз 0-10 / раз 0-10"},
         1,
         0},
        {"no clips: as split", {}, {phrase({"раз"}, 1.0, 2.0)}, {"раз 1000-2000 / раз 1000-2000"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FittedPhrases fitted = TitleTiming::fitted(c.phrases, c.clips, RationalTime(1, 25));
        std::vector<std::string> described;
        for (const SubtitlePhrase& phrase : fitted.phrases) {
            described.push_back(describe(phrase));
        }
        EXPECT_THAT(described, testing::ElementsAreArray(c.expected));
        // A joined phrase counts in both totals, a cut one only here.
        EXPECT_EQ(fitted.changedCount, c.changed);
        EXPECT_EQ(fitted.mergedCount, c.merged);
    }
}

// Each fitted phrase placed again lands where it is: the drafts' times are
// the titles' times, not merely near them.
TEST(TitleTimingTest, FittedTimesArePlacedAtThemselves)
{
    const std::vector<TimelineSpan> clips = {{RationalTime(0, 1), RationalTime(4, 1)}};
    const RationalTime frame(1001, 30000);
    const FittedPhrases fitted = TitleTiming::fitted({phrase({"три"}, 2.9, 3.7), phrase({"четыре"}, 3.84, 4.88)}, clips, frame);
    // Stops here on a wrong count, since an empty result would pass the loop below without a
    // single check.
    ASSERT_EQ(fitted.phrases.size(), 2U);
    for (const SubtitlePhrase& phrase : fitted.phrases) {
        const auto placed = TitleTiming::place(phrase.start, phrase.end, clips, frame);
        ASSERT_TRUE(placed.has_value());
        EXPECT_DOUBLE_EQ(placed->start.seconds(), phrase.start);
        EXPECT_DOUBLE_EQ((placed->start + placed->duration).seconds(), phrase.end);
    }
    // The second phrase ends at 4.88 s, past the clip's end at 4 s, and is the one counted.
    EXPECT_EQ(fitted.changedCount, 1);
}

} // namespace
} // namespace velmora
