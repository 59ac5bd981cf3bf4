/*
 * Checks the helpers that shift segments in time, format them, compare word lists and merge
 * several results into one. Two small builders supply words and whole results with predictable
 * numbers, and the merge tests work out their expected timings from the arguments passed to them.
 * The prefix and suffix helpers are tested on the same pair of lists, because together they split
 * the second list at the point where it stops agreeing with the first.
 */
#include "Vocalith/TranscriptionUtilities.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace vocalith {
namespace {

namespace TU = TranscriptionUtilities;

WordTiming word(const std::string& text, float start = 0)
{
    return WordTiming{text, {1}, start, start + 0.5f, 0.9f};
}

// Segment ids and starts count from 0 in every result, so two of these always clash on ids when
// merged. The first token comes one second after the start, and modelLoading repeats fullPipeline
// so that it differs between results.
std::shared_ptr<TranscriptionResult> result(const std::string& text, std::size_t segmentCount, double pipelineStart,
                                             double fullPipeline, const std::string& language = "en")
{
    std::vector<TranscriptionSegment> segments(segmentCount);
    for (std::size_t i = 0; i < segmentCount; ++i) {
        segments[i].id = static_cast<std::int64_t>(i);
        segments[i].text = text + std::to_string(i);
        segments[i].start = static_cast<float>(i);
    }
    TranscriptionTimings timings;
    timings.pipelineStart = pipelineStart;
    timings.firstTokenTime = pipelineStart + 1;
    timings.fullPipeline = fullPipeline;
    timings.inputAudioSeconds = 30;
    timings.modelLoading = fullPipeline;
    timings.encoderSpecializationTime = 7;
    timings.totalDecodingLoops = 10;
    timings.decodingLoop = 1.5;
    return std::make_shared<TranscriptionResult>(text, segments, language, timings);
}

TEST(TranscriptionUtilitiesTest, UpdateSegmentTimingsMovesSeekTimesAndWords)
{
    TranscriptionSegment segment;
    segment.id = 4;
    segment.seek = 100;
    segment.start = 1.0f;
    segment.end = 2.0f;
    segment.text = "x";
    segment.words = std::vector<WordTiming>{word("a", 1.0f)};
    const auto moved = TU::updateSegmentTimings(segment, 30.0f);
    // The offset is added to seek in samples, 16000 to the second: 30 * 16000 + 100 = 480100. The
    // times and the word times move by the plain 30 seconds.
    EXPECT_EQ(moved.seek, 480100);
    EXPECT_EQ(moved.start, 31.0f);
    EXPECT_EQ(moved.end, 32.0f);
    EXPECT_EQ(moved.words->at(0).start, 31.0f);
    EXPECT_EQ(moved.id, 4);
    EXPECT_EQ(moved.text, "x");

    TranscriptionSegment noWords;
    EXPECT_FALSE(TU::updateSegmentTimings(noWords, 1.0f).words);
    // An offset whose sample count does not fit the integer seek has to throw, since converting
    // such a float to an integer is undefined in C++. 1.0e30f is finite but far too large.
    EXPECT_THROW(TU::updateSegmentTimings(noWords, std::numeric_limits<float>::infinity()), std::out_of_range);
    EXPECT_THROW(TU::updateSegmentTimings(noWords, 1.0e30f), std::out_of_range);
}

TEST(TranscriptionUtilitiesTest, FormatSegments)
{
    TranscriptionSegment segment;
    segment.start = 1.5f;
    segment.end = 3.25f;
    segment.text = "Hi";
    EXPECT_EQ(TU::formatSegments({segment}, true), std::vector<std::string>{"[1.50 --> 3.25] Hi"});
    EXPECT_EQ(TU::formatSegments({segment}, false), std::vector<std::string>{"Hi"});
}

// Case, outer spaces and punctuation are ignored, so "Well-known," matches " well known". Matching
// ends at x against y, and the equal "same" after them no longer counts towards the prefix.
TEST(TranscriptionUtilitiesTest, CommonPrefixComparesNormalisedWords)
{
    const std::vector<WordTiming> first = {word("Well-known,"), word(" thing"), word("x"), word("same")};
    const std::vector<WordTiming> second = {word(" well known", 5), word("Thing!"), word("y"), word("same")};
    const auto prefix = TU::findLongestCommonPrefix(first, second);
    ASSERT_EQ(prefix.size(), 2u);
    // The returned words are taken from the second list, with its spelling and its start time of
    // 5.
    EXPECT_EQ(prefix[0].word, " well known");
    EXPECT_EQ(prefix[0].start, 5.0f);
    const auto suffix = TU::findLongestDifferentSuffix(first, second);
    // The suffix is what remains of the second list after the common prefix: 4 - 2 = 2 words, y
    // and same. With no common prefix it is the entire second list.
    ASSERT_EQ(suffix.size(), 2u);
    EXPECT_EQ(suffix[0].word, "y");

    EXPECT_EQ(TU::findLongestDifferentSuffix({word("a")}, {word("b"), word("c")}).size(), 2u);
    EXPECT_TRUE(TU::findLongestCommonPrefix({}, {word("b")}).empty());
    // Non-ASCII letters are lower-cased too, and Unicode punctuation is dropped.
    EXPECT_EQ(TU::findLongestCommonPrefix({word("«Привет»")}, {word("привет")}).size(), 1u);
}

TEST(TranscriptionUtilitiesTest, MergingNothingGivesAnEmptyEnglishResult)
{
    const auto merged = TU::mergeTranscriptionResults({});
    EXPECT_EQ(merged->text(), "");
    EXPECT_TRUE(merged->segments().empty());
    EXPECT_EQ(merged->language(), "en");
    EXPECT_FALSE(merged->seekTime());
    // A new record starts with the largest double as its start times and 0.001 s of audio, so the
    // empty merge has to set zeros explicitly.
    const auto t = merged->timings();
    EXPECT_EQ(t.pipelineStart, 0);
    EXPECT_EQ(t.firstTokenTime, 0);
    EXPECT_EQ(t.inputAudioSeconds, 0);
    EXPECT_EQ(t.fullPipeline, 0);
}

TEST(TranscriptionUtilitiesTest, MergesTextsSegmentsAndTimings)
{
    auto a = result("A", 2, 10.0, 5.0, "de");
    auto b = result("B", 2, 12.0, 4.0);
    a->setSeekTime(3.0f);
    // The null entry is skipped for segments and timings, but A and B end up two spaces apart in
    // the text.
    const auto merged = TU::mergeTranscriptionResults({a, nullptr, b});
    EXPECT_EQ(merged->text(), "A  B");
    EXPECT_EQ(merged->language(), "de");
    // The seek time set on the first input is not carried over.
    EXPECT_FALSE(merged->seekTime());

    const auto segments = merged->segments();
    ASSERT_EQ(segments.size(), 4u);
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The inputs bring the ids 0, 1, 0, 1, which are renumbered to 0 through 3 to stay unique.
        // Start times are left alone, so the last segment still starts at 1.
        EXPECT_EQ(segments[i].id, static_cast<std::int64_t>(i));
        ids.insert(segments[i].id);
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(segments[2].text, "B0");
    EXPECT_EQ(segments[3].start, 1.0f);

    const auto t = merged->timings();
    // Start and first token are the earliest of the inputs. The runs end at 10 + 5 = 15 and 12 + 4
    // = 16, which is where the 16 below comes from. Model loading is 5 and not the sum 9, while
    // audio length, loop count and loop time are added up.
    EXPECT_EQ(t.pipelineStart, 10.0);
    EXPECT_EQ(t.firstTokenTime, 11.0);
    EXPECT_EQ(t.fullPipeline, 6.0);  // span 16 - 10 beats the sum 9
    EXPECT_EQ(t.modelLoading, 5.0);
    EXPECT_EQ(t.encoderSpecializationTime, 0);
    EXPECT_EQ(t.inputAudioSeconds, 60.0);
    EXPECT_EQ(t.totalDecodingLoops, 20.0);
    EXPECT_EQ(t.decodingLoop, 3.0);

    // Runs far apart in time: the sum is the smaller figure.
    const auto sequential = TU::mergeTranscriptionResults({result("A", 0, 10.0, 1.0), result("B", 0, 20.0, 1.0)});
    EXPECT_EQ(sequential->timings().fullPipeline, 2.0);
}

// Confirmed words are joined without a separator, because each brings its own leading space.
// Passing an empty list still counts as passing one: the text becomes empty and does not fall back
// to the results' own texts.
TEST(TranscriptionUtilitiesTest, ConfirmedWordsReplaceTheTexts)
{
    const auto merged = TU::mergeTranscriptionResults({result("ignored", 1, 0, 1)}, std::vector<WordTiming>{word(" Hello"), word(" world")});
    EXPECT_EQ(merged->text(), " Hello world");
    EXPECT_EQ(TU::mergeTranscriptionResults({result("ignored", 1, 0, 1)}, std::vector<WordTiming>{})->text(), "");
}

} // namespace
} // namespace vocalith
