/*
 * Checks how audio is sorted by loudness into voiced and silent frames, how it is cut into chunks
 * of limited length, and how results for those chunks are moved back to their place in the whole
 * recording. The detector gives one flag per frame, the chunker looks for silence to place its
 * cuts, and rebasing adds a chunk's offset to seeks and times. The numbers assume 16,000 samples
 * per second, so a window of 480,000 samples lasts 30 seconds. Expected ranges include their start
 * and exclude their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/EnergyVAD.hpp"
#include "Vocalith/VADAudioChunker.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

using testing::LogCapture;

// Loud everywhere except the given silent sample ranges.
std::vector<float> voiced(std::size_t count, const std::vector<SampleRange>& silences = {})
{
    std::vector<float> samples(count, 0.5f);
    for (const auto& silence : silences) {
        // The ranges must lie within count, because the fill does no bounds check.
        std::fill(samples.begin() + silence.startIndex, samples.begin() + silence.endIndex, 0.0f);
    }
    return samples;
}

// The end comes from the number of samples held, so a chunk with the right offset but missing
// samples fails the comparison.
std::vector<SampleRange> rangesOf(const std::vector<AudioChunk>& chunks)
{
    std::vector<SampleRange> ranges;
    for (const auto& chunk : chunks) {
        ranges.push_back({chunk.seekOffsetIndex, chunk.seekOffsetIndex + static_cast<std::int64_t>(chunk.audioSamples.size())});
    }
    return ranges;
}

TEST(EnergyVADTest, FramesOverlapAndAnEnergyAtTheThresholdIsSilence)
{
    // Frames [0, 2000), [1600, 3600), [3200, 4000): only the last reaches the loud tail.
    std::vector<float> samples(4000, 0.0f);
    std::fill(samples.begin() + 3700, samples.end(), 0.5f);
    EXPECT_EQ(EnergyVAD(16000, 1600, 400).voiceActivity(samples), (std::vector<bool>{false, false, true}));
    // Now 100 loud samples, 3500 to 3599, lie in the stretch that the second and third frames
    // share, and they are enough to mark the second as voiced too.
    std::fill(samples.begin() + 3500, samples.end(), 0.5f);
    EXPECT_EQ(EnergyVAD(16000, 1600, 400).voiceActivity(samples), (std::vector<bool>{false, true, true}));
    // A constant level equal to the default threshold is silence, while 0.0201 is voice, so the
    // comparison has to be strict.
    EXPECT_EQ(EnergyVAD().voiceActivity(std::vector<float>(1600, 0.02f)), std::vector<bool>{false});
    EXPECT_EQ(EnergyVAD().voiceActivity(std::vector<float>(1600, 0.0201f)), std::vector<bool>{true});
    EXPECT_TRUE(EnergyVAD().voiceActivity({}).empty());
    EXPECT_EQ(EnergyVAD::fromFrameLength(16000, 0.1f, 0.025f, 0.02f).frameOverlapSamples(), 400);
    EXPECT_THROW(EnergyVAD(16000, 0), std::invalid_argument);
}

TEST(EnergyVADTest, ChunksOfTheProcessorCoverTheirSamples)
{
    // 3500 samples in chunks of 1600: 0-1599, 1600-3199, 3200-3499; only the last is loud.
    std::vector<float> samples(3500, 0.0f);
    std::fill(samples.begin() + 3200, samples.end(), 0.3f);
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(samples, 3, 1600, 0, 0.02f), (std::vector<bool>{false, false, true}));
    // A fourth chunk would start at sample 4800, past the 3500 available, so the count is rejected
    // rather than answered with a flag for no samples.
    EXPECT_THROW((void)AudioProcessor::calculateVoiceActivityInChunks(samples, 4, 1600, 0, 0.02f), std::invalid_argument);
    EXPECT_THROW((void)AudioProcessor::calculateVoiceActivityInChunks(samples, -1, 1600, 0, 0.02f), std::invalid_argument);
}

TEST(EnergyVADTest, ActiveChunksAndLongestSilence)
{
    const EnergyVAD vad;
    EXPECT_EQ(vad.calculateActiveChunks(voiced(4000, {{3200, 4000}})), (std::vector<SampleRange>{{0, 3200}}));
    // The active run reaches the end of the audio and closes at 4000, not at 4800 where a full
    // third frame would end.
    EXPECT_EQ(vad.calculateActiveChunks(voiced(4000, {{0, 1600}})), (std::vector<SampleRange>{{1600, 4000}}));
    EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(voiced(8000, {{1600, 4800}})), (std::vector<SampleRange>{{0, 1600}, {4800, 8000}}));
    // Both silent runs are two frames long and the earlier one wins. The result holds frame
    // indices, not samples.
    EXPECT_EQ(vad.findLongestSilence({true, false, false, true, false, false}), (SampleRange{1, 3}));
    EXPECT_EQ(vad.findLongestSilence({true, true}), std::nullopt);
    EXPECT_EQ(vad.findLongestSilence({false}), (SampleRange{0, 1}));
    // Frame 3 starts at 3 * 1600 = 4800 samples, which is 4800 / 16000 = 0.3 s.
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(3), 4800);
    EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(3), 0.3f);
}

TEST(VADAudioChunkerTest, CutsAtTheMiddleOfTheLongestSilenceAndKeepsTheTail)
{
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::vector<SampleRange> chunks;
    };
    // Without silence the cut falls at the full window. In the last case the rest from 257,600 is
    // 342,400 samples long and fits one window, so the second silence causes no cut.
    const std::vector<Case> cases = {
        {"one window", voiced(480000), {{0, 480000}}},
        // The tail of 10,000 samples joins nothing (the window is full) and gets its own chunk.
        {"short tail", voiced(490000), {{0, 480000}, {480000, 490000}}},
        {"longer tail", voiced(500000), {{0, 480000}, {480000, 500000}}},
        // Silent frames 100-109 of the second half (from 240,000): the cut is at
        // the start of frame 105.
        {"silence", voiced(600000, {{240000 + 160000, 240000 + 176000}}), {{0, 240000 + 168000}, {408000, 600000}}},
        // Two silences of equal length: the earlier one is cut.
        {"two silences",
         voiced(600000, {{240000 + 16000, 240000 + 19200}, {240000 + 160000, 240000 + 163200}}),
         {{0, 240000 + 17600}, {257600, 600000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunks = VADAudioChunker().chunkAll(c.audio, 480000, std::nullopt);
        EXPECT_EQ(rangesOf(chunks), c.chunks);
        for (const auto& chunk : chunks) {
            // Equal ranges prove only offsets and lengths; this compares the samples themselves
            // with the source at the chunk's offset.
            ASSERT_TRUE(std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(), c.audio.begin() + chunk.seekOffsetIndex));
        }
    }
}

TEST(VADAudioChunkerTest, ClipsOutsideTheAudioFailOrStayInside)
{
    DecodingOptions pastTheEnd;
    // 40 s is sample 640,000, past the 500,000 samples of audio, so the clip has nothing to start
    // from.
    pastTheEnd.clipTimestamps = {40.0f, 50.0f};
    try {
        (void)VADAudioChunker().chunkAll(voiced(500000), 480000, pastTheEnd);
        ADD_FAILURE() << "chunked";
    } catch (const WhisperError& error) {
        // Catching the error by hand allows its case and message to be compared, where
        // EXPECT_THROW would check the type alone.
        EXPECT_EQ(error, WhisperError::audioProcessingFailed("startIndex is outside the buffer size"));
    }
    DecodingOptions beyond;
    // Only the end, 640,000, is too far here, and it is pulled back to 500,000. The clip from
    // 16,000 is then cut after one window at 496,000, leaving 4,000 samples.
    beyond.clipTimestamps = {1.0f, 40.0f};
    EXPECT_EQ(rangesOf(VADAudioChunker().chunkAll(voiced(500000), 480000, beyond)),
              (std::vector<SampleRange>{{16000, 496000}, {496000, 500000}}));
}

std::shared_ptr<TranscriptionResult> resultWith(std::int64_t seek, float start, float end)
{
    TranscriptionSegment segment;
    segment.seek = seek;
    segment.start = start;
    segment.end = end;
    segment.words = std::vector<WordTiming>{WordTiming{"hi", {1}, start, end, 0.9f}};
    // The copy differs only in having no words, so rebasing meets both kinds of segment in one
    // result.
    TranscriptionSegment withoutWords = segment;
    withoutWords.words.reset();
    return std::make_shared<TranscriptionResult>("hi", std::vector<TranscriptionSegment>{segment, withoutWords}, "en",
                                                 TranscriptionTimings());
}

TEST(VADAudioChunkerTest, RebasingMovesResultsByTheirChunkAndDropsFailures)
{
    // The chunks carry no audio because only their offsets matter for rebasing.
    const std::vector<AudioChunk> chunks = {{0, {}}, {251, {}}, {480000, {}}, {20000000, {}}};
    const auto first = resultWith(10, 0.5f, 1.0f);
    const auto second = resultWith(0, 0.0f, 2.0f);
    const auto third = resultWith(5, 1.0f, 1.5f);
    const std::vector<ChunkTranscriptionOutcome> outcomes = {
        std::vector<std::shared_ptr<TranscriptionResult>>{first},
        std::make_exception_ptr(WhisperError::transcriptionFailed("boom")),
        std::vector<std::shared_ptr<TranscriptionResult>>{second},
        std::vector<std::shared_ptr<TranscriptionResult>>{third},
    };
    LogCapture log(kestrow::Logging::LogLevel::debug);
    const auto rebased = VADAudioChunker().updateSeekOffsetsForResults(outcomes, chunks);
    ASSERT_EQ(rebased.size(), 3u);
    // These compare pointers: the same result objects come back, changed in place. Offsets go by
    // position in the outcomes, so after the failure at index 1 the second result still moves by
    // 480,000 and not by 251.
    EXPECT_EQ(rebased[0], first);
    EXPECT_EQ(rebased[1], second);
    EXPECT_EQ(rebased[2], third);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Error transcribing chunk 1: boom"), messages.end());

    EXPECT_EQ(first->seekTime(), 0.0f);
    EXPECT_EQ(first->segments()[0].seek, 10);
    const auto moved = second->segments();
    EXPECT_EQ(second->seekTime(), 30.0f);
    EXPECT_EQ(moved[0].seek, 480000);
    // The chunk offset is 480,000 / 16,000 = 30 s, so a segment from 0 to 2 s moves to 30 to 32 s,
    // and its words move with it.
    EXPECT_FLOAT_EQ(moved[0].start, 30.0f);
    EXPECT_FLOAT_EQ(moved[0].end, 32.0f);
    EXPECT_FLOAT_EQ((*moved[0].words)[0].start, 30.0f);
    EXPECT_FLOAT_EQ((*moved[0].words)[0].end, 32.0f);
    EXPECT_FALSE(moved[1].words);
    // Beyond 2^24 samples a single-precision shift would lose samples.
    EXPECT_EQ(third->segments()[0].seek, 20000005);

    const std::vector<ChunkTranscriptionOutcome> odd = {std::vector<std::shared_ptr<TranscriptionResult>>{resultWith(0, 0, 1)}};
    const auto shifted = VADAudioChunker().updateSeekOffsetsForResults(odd, {{251, {}}});
    EXPECT_EQ(shifted[0]->segments()[0].seek, 251);
    // One outcome against four chunks cannot be paired by position, so differing lengths are
    // refused.
    EXPECT_THROW((void)VADAudioChunker().updateSeekOffsetsForResults(odd, chunks), std::invalid_argument);
}

TEST(DecodingOptionsTest, SeekClipsPairTheClipTimes)
{
    DecodingOptions options;
    EXPECT_EQ(options.prepareSeekClips(160000), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 160000}}));
    options.clipTimestamps = {1.5f};
    // A start without a partner runs to the given length. 1.5 s becomes 24,000, and the pair is
    // expected unclamped even though its end, 100, is smaller.
    EXPECT_EQ(options.prepareSeekClips(100), (std::vector<std::pair<std::int64_t, std::int64_t>>{{24000, 100}}));
    options.clipTimestamps = {1.0f, 2.0f, 5.0f};
    EXPECT_EQ(options.prepareSeekClips(100), (std::vector<std::pair<std::int64_t, std::int64_t>>{{16000, 32000}, {80000, 100}}));
}

} // namespace
} // namespace vocalith
