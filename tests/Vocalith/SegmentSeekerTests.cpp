/*
 * Checks how a decoded window is cut into segments at its time tokens and where the next window
 * starts. Each test builds a DecodingResult from a token list with `resultOf` and passes it
 * through `seek`, which fixes the sample rate and token ids. Positions and window sizes are in
 * samples at 16000 per second, segment times are in seconds from the start of the audio, and time
 * tokens count steps of 0.02 s from the start of their window. A table covers the token patterns;
 * separate tests cover progress, rounding, silence, text and malformed input.
 */
#include "Vocalith/SegmentSeeker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Foundation/CFormat.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/FakeTokenizer.hpp"

namespace vocalith {
namespace {

// Word ids lie below this id and time tokens above it, so the seeker can tell the three kinds
// apart by comparison.
constexpr std::int64_t endOfText = 50257;
constexpr std::int64_t timeBegin = 50364;
constexpr std::int64_t wordA = 1, wordB = 2, wordC = 3;

// The time token of `steps` x 0.02 s.
constexpr std::int64_t at(std::int64_t steps) { return timeBegin + steps; }

// Covers steps 0 to 1500, which is 0.00 to 30.00 s, the length of a full 480000-sample window.
testsupport::FakeTokenizer tokenizer()
{
    std::map<std::int64_t, std::string> texts{{wordA, " a"}, {wordB, " b"}, {wordC, " c"}, {endOfText, "<|endoftext|>"}};
    for (std::int64_t step = 0; step <= 1500; ++step) {
        texts[at(step)] = platform::formatC("<|%.2f|>", static_cast<double>(step) * 0.02);
    }
    return testsupport::FakeTokenizer(texts);
}

DecodingResult resultOf(const std::vector<std::int64_t>& tokens)
{
    DecodingResult result;
    result.tokens = tokens;
    // The log-probability falls with the position (0, -0.1, -0.2, ...), so a segment given the
    // right tokens but a shifted slice of log-probabilities is noticed.
    for (std::size_t i = 0; i < tokens.size(); ++i) result.tokenLogProbs.push_back({{tokens[i], -0.1f * static_cast<float>(i)}});
    result.avgLogProb = -0.3f;
    // Low enough that the window does not count as silent; the silence test sets its own value.
    result.noSpeechProb = 0.1f;
    result.temperature = 0.2f;
    result.compressionRatio = 1.5f;
    return result;
}

// The count of 7 stands for segments found earlier, so the expected ids start at 7 and an id
// counted from zero would fail.
SeekPointAndSegments seek(const DecodingResult& result, std::int64_t currentSeek, std::int64_t segmentSize,
                          const DecodingOptions& options = {}, std::int64_t allSegmentsCount = 7)
{
    return SegmentSeeker().findSeekPointAndSegments(result, options, allSegmentsCount, currentSeek, segmentSize, 16000, timeBegin,
                                                    endOfText, tokenizer());
}

// Times are in seconds of the whole audio. The tokens are given as a range of the case's token
// list, so they need not be written twice.
struct ExpectedSegment {
    float start;
    float end;
    std::size_t firstToken;
    std::size_t tokenCount;
};

struct SeekCase {
    // Also becomes part of the test's name, so it has to be unique and use only letters, digits
    // and underscores.
    std::string name;
    std::vector<std::int64_t> tokens;
    // Seek and size are in samples: 480000 as `currentSeek` is a window starting at 30 s.
    std::int64_t currentSeek;
    std::int64_t segmentSize;
    std::vector<ExpectedSegment> segments;
    std::int64_t nextSeek;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SegmentSeekerSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SegmentSeekerSeekTest, CutsSegmentsAndFindsTheNextSeek)
{
    const SeekCase& c = GetParam();
    const DecodingResult result = resultOf(c.tokens);
    const auto [nextSeek, segments] = seek(result, c.currentSeek, c.segmentSize);
    EXPECT_EQ(nextSeek, c.nextSeek);
    // Segments are optional, and an absent value means a skipped window. Stopping here keeps the
    // lines below from dereferencing nothing.
    ASSERT_TRUE(segments);
    ASSERT_EQ(segments->size(), c.segments.size());
    for (std::size_t k = 0; k < c.segments.size(); ++k) {
        SCOPED_TRACE("segment " + std::to_string(k));
        const auto& segment = (*segments)[k];
        const auto& expected = c.segments[k];
        EXPECT_FLOAT_EQ(segment.start, expected.start);
        EXPECT_FLOAT_EQ(segment.end, expected.end);
        const auto first = c.tokens.begin() + static_cast<std::ptrdiff_t>(expected.firstToken);
        // The slice is taken from the input tokens, so the segment must keep them all, time tokens
        // included.
        EXPECT_EQ(segment.tokens, std::vector<std::int64_t>(first, first + static_cast<std::ptrdiff_t>(expected.tokenCount)));
        const auto firstLogProb = result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(expected.firstToken);
        EXPECT_EQ(segment.tokenLogProbs,
                  decltype(segment.tokenLogProbs)(firstLogProb, firstLogProb + static_cast<std::ptrdiff_t>(expected.tokenCount)));
        EXPECT_EQ(segment.id, 7 + static_cast<std::int64_t>(k));
        EXPECT_EQ(segment.seek, c.currentSeek);
        EXPECT_EQ(segment.text, tokenizer().decode(segment.tokens));
        // These come from the window's result and are the same for each of its segments.
        EXPECT_EQ(segment.temperature, 0.2f);
        EXPECT_EQ(segment.avgLogprob, -0.3f);
        EXPECT_EQ(segment.compressionRatio, 1.5f);
        EXPECT_EQ(segment.noSpeechProb, 0.1f);
        EXPECT_FALSE(segment.words);
    }
}

// In the first case the window starts at 30 s. The pair at step 75 (1.5 s) closes tokens 0 to 3 at
// 31.5 s and opens the next segment, which the stamp at step 150 closes at 33 s; the seek moves by
// 3 s, or 48000 samples, to 528000. With no pair there is one segment holding every token, ending
// at the last non-zero stamp or else at the window's end: 32000 samples is 2 s, and 160000 more
// make 12 s.
INSTANTIATE_TEST_SUITE_P(
    Windows, SegmentSeekerSeekTest,
    ::testing::Values(
        // Closing stamp then the end token: the end token belongs to no segment.
        SeekCase{"pairInTheMiddle_singleStampEnding",
                 {at(0), wordA, wordB, at(75), at(75), wordC, at(150), endOfText},
                 480000,
                 480000,
                 {{30.0f, 31.5f, 0, 4}, {31.5f, 33.0f, 4, 3}},
                 528000},
        SeekCase{"pairThenEndToken", {at(0), wordA, wordB, at(75), at(75), endOfText}, 480000, 480000, {{30.0f, 31.5f, 0, 4}}, 504000},
        // Text after the last pair: the whole window is consumed.
        SeekCase{"trailingText",
                 {at(0), wordA, at(50), at(50), wordB, wordC, endOfText},
                 16000,
                 320000,
                 {{1.0f, 2.0f, 0, 3}, {2.0f, 2.0f, 3, 4}},
                 336000},
        // Three stamps in a row close two slices.
        SeekCase{"consecutivePairs",
                 {at(0), wordA, at(50), at(100), at(100), wordB, at(150), endOfText},
                 0,
                 480000,
                 {{0.0f, 1.0f, 0, 3}, {2.0f, 2.0f, 3, 1}, {2.0f, 3.0f, 4, 3}},
                 48000},
        SeekCase{"noPair_lastStampGivesTheEnd", {at(0), wordA, at(100), wordB, endOfText}, 32000, 480000, {{2.0f, 4.0f, 0, 5}}, 512000},
        SeekCase{"noPair_onlyTheZeroStamp", {at(0), wordA, endOfText}, 32000, 160000, {{2.0f, 12.0f, 0, 3}}, 192000},
        SeekCase{"noTimeTokens", {wordA, wordB, endOfText}, 0, 80000, {{0.0f, 5.0f, 0, 3}}, 80000},
        SeekCase{"noTokens", {}, 0, 80000, {{0.0f, 5.0f, 0, 0}}, 80000},
        // Fewer than three tokens: neither ending, the pair's stamp gives the seek.
        SeekCase{"twoStampsOnly", {at(50), at(50)}, 0, 480000, {{1.0f, 1.0f, 0, 1}}, 16000},
        // No end token: the text after the closing pair is left to the next window.
        SeekCase{"noEndToken", {at(0), wordA, at(50), at(50), wordB, at(100)}, 0, 480000, {{0.0f, 1.0f, 0, 3}}, 16000},
        // Only 0.00 s stamps: the window must still be passed.
        SeekCase{"onlyZeroStamps", {at(0), at(0), endOfText}, 48000, 480000, {{3.0f, 3.0f, 0, 1}}, 528000},
        SeekCase{"zeroStampPairBeforeTheEnd", {at(0), wordA, at(0), at(0), endOfText}, 0, 300000, {{0.0f, 0.0f, 0, 3}}, 300000}),
    [](const auto& info) { return info.param.name; });

// A window decoded as "<|0.00|> a<|0.00|><|0.00|><|endoftext|>" closes at 0.00 s; taken as
// it stands, the next window would start where this one did, and be decoded again forever.
TEST(SegmentSeekerTest, AWindowClosingAtItsStartStillAdvancesByItsSize)
{
    // Both a first and a later window are tried. The odd size 123456 matches no time step, so the
    // expected 603456 for the second can only come from adding the window size.
    for (const std::int64_t currentSeek : {0, 480000}) {
        const auto [nextSeek, segments] = seek(resultOf({at(0), wordA, at(0), at(0), endOfText}), currentSeek, 123456);
        EXPECT_EQ(nextSeek, currentSeek + 123456);
        ASSERT_TRUE(segments);
        EXPECT_EQ(segments->size(), 1u);
    }
}

// The advance is computed in single precision and truncated: 5 x 0.02 s is 1599 samples.
TEST(SegmentSeekerTest, SeekAdvanceIsTruncatedSinglePrecision)
{
    // Ten steps are nominally 3200 samples, but the single-precision product falls just short and
    // is cut to 3199, while 1 and 150 steps come out whole. Double precision or rounding would
    // change these seek points.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{5, 1599}, {10, 3199}, {150, 48000}, {1, 320}};
    for (const auto& [steps, advance] : cases) {
        const auto [nextSeek, segments] = seek(resultOf({at(0), wordA, at(steps), at(steps), endOfText}), 1000, 480000);
        EXPECT_EQ(nextSeek, 1000 + advance) << steps;
    }
}

TEST(SegmentSeekerTest, SilentWindowsAreSkippedUnlessConfident)
{
    // A window is skipped when its no-speech probability is above one threshold and its average
    // log-probability does not clear the other. 0.7 meets the first condition, so the argument
    // decides the outcome.
    auto silentResult = [](float avgLogProb) {
        DecodingResult result = resultOf({at(0), wordA, at(50), at(50), endOfText});
        result.noSpeechProb = 0.7f;
        result.avgLogProb = avgLogProb;
        return result;
    };
    // A skipped window has no segment list at all and moves on by its full size: 32000 + 100000 =
    // 132000.
    const auto [skipSeek, skipped] = seek(silentResult(-1.2f), 32000, 100000);
    EXPECT_FALSE(skipped);
    EXPECT_EQ(skipSeek, 132000);

    EXPECT_TRUE(seek(silentResult(-0.5f), 32000, 100000).second);
    // At the threshold exactly: not above it, so not silent.
    DecodingResult atThreshold = silentResult(-1.2f);
    atThreshold.noSpeechProb = 0.6f;
    EXPECT_TRUE(seek(atThreshold, 0, 100000).second);

    // Without a no-speech threshold no window counts as silent. Without a log-probability
    // threshold confidence cannot rescue one, so even -0.5, kept above, is skipped.
    EXPECT_TRUE(seek(silentResult(-1.2f), 0, 100000, DecodingOptions({.noSpeechThreshold = std::nullopt})).second);
    EXPECT_FALSE(seek(silentResult(-0.5f), 0, 100000, DecodingOptions({.logProbThreshold = std::nullopt})).second);
}

TEST(SegmentSeekerTest, SkippingSpecialTokensKeepsOnlyTheTextInTheSegmentText)
{
    // Two closed segments, so the option is checked on the first and on a later one.
    const auto result = resultOf({at(0), wordA, wordB, at(50), at(50), wordC, at(100), endOfText});
    const auto withSpecial = seek(result, 0, 480000).second;
    ASSERT_TRUE(withSpecial);
    EXPECT_EQ((*withSpecial)[0].text, "<|0.00|> a b<|1.00|>");
    const auto textOnly = seek(result, 0, 480000, DecodingOptions({.skipSpecialTokens = true})).second;
    ASSERT_TRUE(textOnly);
    EXPECT_EQ((*textOnly)[0].text, " a b");
    EXPECT_EQ((*textOnly)[1].text, " c");
    // The option changes only the text; the time tokens stay in the token list.
    EXPECT_EQ((*textOnly)[1].tokens, (*withSpecial)[1].tokens);
}

TEST(SegmentSeekerTest, MalformedResultsFailInsteadOfReadingPastTheirEnd)
{
    DecodingResult shortLogProbs = resultOf({at(0), wordA, at(50), at(50), endOfText});
    // Leaves five tokens with four log-probabilities, so slicing both lists by the same range
    // would run past the shorter one.
    shortLogProbs.tokenLogProbs.pop_back();
    try {
        (void)seek(shortLogProbs, 0, 480000);
        // Reached only if nothing was thrown. FAIL returns from the test rather than throwing, so
        // the handler below does not catch it.
        FAIL() << "expected segmentingFailed";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::segmentingFailed);
    }
    // A closing stamp far past any vocabulary gives a seek point that fits no integer.
    const std::int64_t huge = std::int64_t{1} << 62;
    // 2^62 steps of 320 samples are about 1.5e21, far above the 64-bit limit of about 9.2e18, so
    // the value has to be rejected before it is converted. Adding `timeBegin` to 2^62 still fits,
    // so the token itself is valid.
    EXPECT_THROW((void)seek(resultOf({at(0), wordA, at(huge), at(huge), endOfText}), 0, 480000), WhisperError);
}

} // namespace
} // namespace vocalith
