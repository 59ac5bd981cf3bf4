/*
 * Checks the small records around a decoding pass: the input arrays that are reset for each
 * window, the rule that asks for a fallback, the empty result and the audio chunk. The input tests
 * build arrays with makeInputs, call reset, and read both masks back through maskState, which
 * condenses them to the places holding 1 and the run of zeros. The fallback test is a table whose
 * rows often satisfy several rules at once, so the expected name shows which rule is asked first.
 */
#include "Vocalith/DecodingInputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Vocalith/AudioChunk.hpp"
#include "Vocalith/DecodingFallback.hpp"
#include "Vocalith/DecodingResult.hpp"

namespace vocalith {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Inputs shaped and filled as the decoder prepares them, for a cache of
// `length` positions.
DecodingInputs makeInputs(std::int64_t embed, std::int64_t length, std::int64_t window)
{
    // The four cache and cache-update arrays share this shape, with the position count as the last
    // dimension.
    const std::vector<std::int64_t> cacheShape = {1, embed, 1, length};
    MLMultiArray updateMask({1, length}, MLMultiArrayDataType::int32);
    updateMask.setValue(0, 1);
    MLMultiArray paddingMask({1, length}, MLMultiArrayDataType::float16);
    // The loop starts at 1, so position 0 keeps its initial value while the later positions are
    // closed with -10000.
    for (std::int64_t i = 1; i < length; ++i) {
        paddingMask.setValue(static_cast<std::size_t>(i), -10000);
    }
    MLMultiArray keyCache(cacheShape, MLMultiArrayDataType::float16);
    // A non-zero mark in the cache, so that a reset that cleared it would be noticed.
    keyCache.setValue(0, 0.5);
    return DecodingInputs({50258, 50259}, MLMultiArray({1}, MLMultiArrayDataType::int32),
                          MLMultiArray({1}, MLMultiArrayDataType::int32), keyCache,
                          MLMultiArray(cacheShape, MLMultiArrayDataType::float16),
                          MLMultiArray({length, window}, MLMultiArrayDataType::float16), updateMask, paddingMask,
                          MLMultiArray(cacheShape, MLMultiArrayDataType::float16),
                          MLMultiArray(cacheShape, MLMultiArrayDataType::float16));
}

// Where the update mask is 1, and up to which position the padding mask is 0.
struct MaskState {
    std::vector<std::size_t> ones;
    // Stays -1 when no zero is found. The same value lets position 0 count as the start of the
    // run, because 0 - 1 is -1.
    std::int64_t lastOpen = -1;
    // Turns false when a zero comes after a gap or when an entry is neither 0 nor -10000. If it is
    // still true, the zeros run without a break from position 0 to lastOpen.
    bool closedAfter = true;
};

// Looks at the first upTo positions only, so a caller can leave out what lies beyond the context.
// upTo must not exceed the length of the masks.
MaskState maskState(const DecodingInputs& inputs, std::size_t upTo)
{
    MaskState state;
    for (std::size_t i = 0; i < upTo; ++i) {
        if (inputs.kvCacheUpdateMask[i] == 1) {
            state.ones.push_back(i);
        }
        if (inputs.decoderKeyPaddingMask[i] == 0) {
            // With zeros at 0 and 2, position 2 finds lastOpen at 0 instead of 1 and clears
            // closedAfter, while lastOpen still moves on to 2.
            if (state.lastOpen != static_cast<std::int64_t>(i) - 1) {
                state.closedAfter = false;
            }
            state.lastOpen = static_cast<std::int64_t>(i);
        } else if (inputs.decoderKeyPaddingMask[i] != -10000) {
            state.closedAfter = false;
        }
    }
    return state;
}

TEST(DecodingInputsTest, ResetPreparesTheMasksForTheNextWindow)
{
    struct Case {
        std::int64_t prefilled;
        std::int64_t context;
        std::size_t expectedOne;
        std::int64_t expectedLastOpen;
    };
    // The expected position is the smaller of prefilled and context - 1. Prefilled 3 of 224 gives
    // 3, while 224 and 300 both give 223, the last position that exists. The padding mask is open
    // up to and including that same position.
    const std::vector<Case> cases = {
        {0, 224, 0, 0},
        {3, 224, 3, 3},
        {224, 224, 223, 223},
        {300, 224, 223, 223},
        {5, 10, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.prefilled << " / " << c.context);
        auto inputs = makeInputs(4, 224, 6);
        // Dirty the masks as earlier decoding steps would.
        for (std::size_t i = 0; i < 224; ++i) {
            // With a 1 at every third place and a zero at every second, a reset that wrote the new
            // position without clearing the old ones would leave several ones and a broken run of
            // zeros.
            inputs.kvCacheUpdateMask.setValue(i, i % 3 == 0 ? 1 : 0);
            inputs.decoderKeyPaddingMask.setValue(i, i % 2 == 0 ? 0 : -10000);
        }
        inputs.reset(c.prefilled, c.context);
        // The length is stored as given, not limited like the mask position: prefilled 300 reads
        // back as 300.
        EXPECT_EQ(inputs.cacheLength[0], static_cast<double>(c.prefilled));
        const auto state = maskState(inputs, static_cast<std::size_t>(c.context));
        EXPECT_EQ(state.ones, std::vector<std::size_t>{c.expectedOne});
        EXPECT_EQ(state.lastOpen, c.expectedLastOpen);
        EXPECT_TRUE(state.closedAfter);
        // The caches are left alone.
        EXPECT_EQ(inputs.keyCache[0], 0.5);
        EXPECT_EQ(inputs.initialPrompt, (std::vector<std::int64_t>{50258, 50259}));
    }
}

TEST(DecodingInputsTest, ResetLeavesPositionsBeyondTheContextAndWithZeroContextOnlySetsTheLength)
{
    auto inputs = makeInputs(2, 16, 4);
    inputs.kvCacheUpdateMask.setValue(12, 1);
    // A context of 8 covers positions 0 to 7, so the 1 planted at position 12 must survive.
    inputs.reset(2, 8);
    EXPECT_EQ(inputs.kvCacheUpdateMask[2], 1);
    EXPECT_EQ(inputs.kvCacheUpdateMask[12], 1);  // beyond the context: untouched
    EXPECT_EQ(inputs.decoderKeyPaddingMask[12], -10000);

    auto untouched = makeInputs(2, 16, 4);
    // A context of 8 would have moved the 1 from position 0 to position 7. With 0 there is no
    // position to write, and both masks keep what makeInputs gave them.
    untouched.reset(7, 0);
    EXPECT_EQ(untouched.cacheLength[0], 7);
    EXPECT_EQ(untouched.kvCacheUpdateMask[0], 1);
    EXPECT_EQ(untouched.decoderKeyPaddingMask[1], -10000);
}

TEST(DecodingInputsTest, ContextLongerThanTheCacheIsCutToIt)
{
    // A sample length of 448 against a 224-position cache must not write past the masks.
    auto inputs = makeInputs(2, 224, 4);
    EXPECT_NO_THROW(inputs.reset(3, 448));
    const auto state = maskState(inputs, 224);
    EXPECT_EQ(state.ones, std::vector<std::size_t>{3});
    EXPECT_EQ(state.lastOpen, 3);
    EXPECT_TRUE(state.closedAfter);

    // The context is cut before the position is limited: 1000 becomes 224, and 500 then becomes
    // 223.
    EXPECT_NO_THROW(inputs.reset(500, 1000));
    EXPECT_EQ(maskState(inputs, 224).ones, std::vector<std::size_t>{223});
    // The length was 500 after the call before, so reading 0 shows that a negative context still
    // stores the length.
    EXPECT_NO_THROW(inputs.reset(0, -5));
    EXPECT_EQ(inputs.cacheLength[0], 0);
}

TEST(DecodingFallbackTest, FirstRuleThatFiresDecides)
{
    const DecodingOptions defaults;
    const DecodingOptions noThresholds({.compressionRatioThreshold = std::nullopt,
                                        .logProbThreshold = std::nullopt,
                                        .firstTokenLogProbThreshold = std::nullopt,
                                        .noSpeechThreshold = std::nullopt});
    // Comparisons with NaN are false, so a threshold test on it cannot fire in either direction.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        // A reference to one of the two option objects above, which therefore have to outlive the
        // table.
        const DecodingOptions& options;
        bool firstTokenTooLow;
        float noSpeech;
        float compression;
        float avgLogProb;
        std::optional<DecodingFallback> expected;
    };
    // The first row meets all the conditions and reports the first token. Clearing that flag lets
    // silence win, lowering noSpeech to 0.1 lets compression win, and lowering compression to 1.0
    // leaves the log probability. The row of equal values holds the default limits themselves:
    // 0.6, 2.4 and -1.0.
    const std::vector<Case> cases = {
        {"first token wins over silence", defaults, true, 0.9f, 3.0f, -2.0f, DecodingFallback{true, "firstTokenLogProbThreshold"}},
        {"silence wins over compression", defaults, false, 0.9f, 3.0f, -2.0f, DecodingFallback{false, "silence"}},
        {"compression", defaults, false, 0.1f, 3.0f, -2.0f, DecodingFallback{true, "compressionRatioThreshold"}},
        {"log prob", defaults, false, 0.1f, 1.0f, -2.0f, DecodingFallback{true, "logProbThreshold"}},
        {"equal values do not fire", defaults, false, 0.6f, 2.4f, -1.0f, std::nullopt},
        {"NaN never fires", defaults, false, nan, nan, nan, std::nullopt},
        {"absent thresholds", noThresholds, false, 0.9f, 9.0f, -9.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodingFallback::fromOptions(c.options, c.firstTokenTooLow, c.noSpeech, c.compression, c.avgLogProb),
                  c.expected);
    }
}

TEST(DecodingResultTest, EmptyResultsAndChunks)
{
    const auto empty = DecodingResult::emptyResults();
    EXPECT_EQ(empty.language, "");
    EXPECT_TRUE(empty.languageProbs.empty());
    EXPECT_TRUE(empty.tokens.empty());
    EXPECT_TRUE(empty.tokenLogProbs.empty());
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.avgLogProb, 0);
    EXPECT_EQ(empty.noSpeechProb, 0);
    EXPECT_EQ(empty.temperature, 0);
    EXPECT_EQ(empty.compressionRatio, 0);
    // These three are tested for being absent, not for holding a zero value.
    EXPECT_FALSE(empty.cache);
    EXPECT_FALSE(empty.timings);
    EXPECT_FALSE(empty.fallback);

    const AudioChunk chunk{480000, {0.1f, 0.2f}};
    EXPECT_EQ(chunk.seekOffsetIndex, 480000);
    EXPECT_EQ(chunk.audioSamples.size(), 2u);
}

} // namespace
} // namespace vocalith
