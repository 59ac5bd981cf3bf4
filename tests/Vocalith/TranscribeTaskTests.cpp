// The per-window task over scripted stages: windows, segments, fallback,
// language detection, cache resets between windows, and the window loop's end.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Foundation/CancellationError.hpp"
#include "ScriptedStages.hpp"
#include "Vocalith/SegmentSeeker.hpp"
#include "Vocalith/TranscribeTask.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

using testing::AnsweringTextDecoder;
using testing::peak;
using testing::ScriptedTextDecoder;
using testing::StubAudioEncoder;
using testing::StubFeatureExtractor;
using testing::windowResult;

// Token ids of the small scripted vocabulary. Time tokens count up from t0 in steps of 0.02 s, so
// 25 stands for 0.10 s and 31 for 0.22 s.
constexpr std::int64_t eot = 10;
constexpr std::int64_t sot = 11;
constexpr std::int64_t german = 13;
constexpr std::int64_t t0 = 20; // "<|0.00|>"

// Answers the seek point it was given: a seeker whose answer never advances.
class StandingSeeker : public SegmentSeeker {
public:
    SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& result, const DecodingOptions& options, std::int64_t count,
                                                  std::int64_t seek, std::int64_t size, std::int64_t rate, std::int64_t timeToken,
                                                  std::int64_t specialToken, const WhisperTokenizer& tokenizer) const override
    {
        // The segments come from the real seeker and just the seek point is put back, so the task
        // has results to keep but gets no progress from the seeker.
        auto found = SegmentSeeker::findSeekPointAndSegments(result, options, count, seek, size, rate, timeToken, specialToken, tokenizer);
        found.first = seek;
        return found;
    }
};

// Bundles the stages a task is built from. They are shared with the task, so a test can configure
// a stub before the run and read its call counts afterwards. Replace a stage before calling
// task(), which hands over the current pointers.
struct Stages {
    std::shared_ptr<StubFeatureExtractor> extractor = std::make_shared<StubFeatureExtractor>();
    std::shared_ptr<StubAudioEncoder> encoder = std::make_shared<StubAudioEncoder>();
    std::shared_ptr<SegmentSeeking> seeker = std::make_shared<SegmentSeeker>();

    std::shared_ptr<TranscribeTask> task(const std::shared_ptr<ScriptedTextDecoder>& decoder) const
    {
        return std::make_shared<TranscribeTask>(TranscriptionTimings{}, nullptr, nullptr, encoder, extractor, seeker, decoder,
                                                decoder->tokenizer);
    }
};

// Silent audio at 16,000 samples per second, so 2.0 gives 32,000 samples. The cast drops any
// fraction of a sample.
std::vector<float> seconds(double length) { return std::vector<float>(static_cast<std::size_t>(length * 16000), 0.0f); }

// Logits per step index; `otherwise` elsewhere.
std::function<std::vector<float>(std::int64_t, std::int64_t)> script(std::map<std::int64_t, std::vector<float>> steps,
                                                                     std::vector<float> otherwise = peak(eot))
{
    // Steps left out of the map give `otherwise`. By default that is the end token, so decoding
    // ends after the last scripted entry; a test that passes peak(3) instead gets a decoder that
    // does not end on its own.
    return [steps = std::move(steps), otherwise = std::move(otherwise)](std::int64_t index, std::int64_t) {
        const auto found = steps.find(index);
        return found == steps.end() ? otherwise : found->second;
    };
}

// The four prompt tokens are the inputs of steps 0 to 3, so the first free choice is made at step
// 3. Steps 3, 4 and 5 give 2, 3 and 25, and step 6 falls to the end token. Token 25 lies five
// steps of 0.02 s after t0, hence the segment end of 0.1.
TEST(TranscribeTaskTest, DecodedWindowBecomesTimedSegmentsAndText)
{
    Stages stages;
    auto decoder = std::make_shared<ScriptedTextDecoder>();
    // After the prompt "<|startoftranscript|><|en|><|transcribe|><|0.00|>": " b c<|0.10|><|endoftext|>".
    decoder->logitsFor = script({{3, peak(2)}, {4, peak(3)}, {5, peak(25)}});
    const auto task = stages.task(decoder);
    std::vector<std::vector<TranscriptionSegment>> discovered;
    task->segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) { discovered.push_back(segments); };

    const auto result = task->run(seconds(2.0), std::nullopt);

    ASSERT_EQ(result->segments().size(), 1u);
    const auto segment = result->segments()[0];
    EXPECT_FLOAT_EQ(segment.start, 0.0f);
    EXPECT_FLOAT_EQ(segment.end, 0.1f);
    // A segment's text keeps the special tokens, while the text of the whole result has neither
    // them nor the leading space.
    EXPECT_EQ(segment.text, "<|startoftranscript|><|en|><|transcribe|><|0.00|> b c<|0.10|><|endoftext|>");
    EXPECT_EQ(result->text(), "b c");
    EXPECT_EQ(result->language(), "en");
    EXPECT_EQ(discovered.size(), 1u);
    const auto timings = result->timings();
    EXPECT_EQ(timings.totalDecodingWindows, 1);
    EXPECT_EQ(timings.totalEncodingRuns, 1);
    EXPECT_EQ(timings.totalLogmelRuns, 1);
    EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 2.0);
    EXPECT_GT(timings.fullPipeline, 0.0);
    EXPECT_EQ(task->progress->completedUnitCount(), task->progress->totalUnitCount());
    // Progress is counted in samples: 2.0 s times 16,000.
    EXPECT_EQ(task->progress->totalUnitCount(), 32000);
}

struct FallbackCase {
    const char* name;
    int fallingAttempts; // attempts, from the first, that ask for a fallback
    float expectedTemperature;
    // The index, from zero, of the last attempt that asked for a fallback, or 0 if none did. Two
    // falling attempts have indices 0 and 1, so 1 is expected although three attempts run; when
    // all six fall it is 5.
    double expectedFallbacks;
    int expectedAttempts;
};

class TranscribeTaskFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(TranscribeTaskFallbackTest, TemperaturesRiseUntilAnAttemptNeedsNoFallback)
{
    const auto& param = GetParam();
    Stages stages;
    auto decoder = std::make_shared<AnsweringTextDecoder>();
    // call.call counts from zero: with fallingAttempts at 2, calls 0 and 1 ask for a fallback and
    // call 2 is accepted at 0.4. The result copies the call's temperature so that the segment
    // shows which attempt was used.
    decoder->answer = [&](const testing::WindowCall& call) {
        std::optional<DecodingFallback> fallback;
        if (call.call < param.fallingAttempts) fallback = DecodingFallback{true, "logProbThreshold"};
        auto result = windowResult({t0, 2, 25, eot}, fallback);
        result.temperature = call.temperature;
        return result;
    };
    const auto result = stages.task(decoder)->run(seconds(2.0), std::nullopt);
    ASSERT_EQ(result->segments().size(), 1u);
    EXPECT_FLOAT_EQ(result->segments()[0].temperature, param.expectedTemperature);
    EXPECT_EQ(result->timings().totalDecodingFallbacks, param.expectedFallbacks);
    EXPECT_EQ(decoder->calls.load(), param.expectedAttempts);
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscribeTaskFallbackTest,
                         ::testing::Values(FallbackCase{"none", 0, 0.0f, 0, 1}, FallbackCase{"first", 1, 0.2f, 0, 2},
                                           FallbackCase{"two", 2, 0.4f, 1, 3},
                                           // The last attempt is used as it is, and counted.
                                           FallbackCase{"all", 100, 1.0f, 5, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// The detection resets the cache to the start of transcript; the window must
// then be decoded with the detected language in its prompt, also when the
// options do not prefill their prompt (the default pairing with detection).
TEST(TranscribeTaskTest, WindowAfterLanguageDetectionIsPromptedInTheDetectedLanguage)
{
    Stages stages;
    auto decoder = std::make_shared<ScriptedTextDecoder>();
    // Step 0 prefers " c"; among the language tokens it prefers "<|de|>".
    std::vector<float> first = peak(3);
    // One below the peak, so token 3 still wins overall. German is found only if the detection
    // limits its choice to language tokens.
    first[static_cast<std::size_t>(german)] = first[3] - 1.0f;
    decoder->logitsFor = script({{0, first}});
    const DecodingOptions options({.usePrefillPrompt = false, .withoutTimestamps = true});
    // The arguments above do not set this flag, yet the test rests on it: without a detection,
    // step 0 would belong to the window and the indices below would shift.
    ASSERT_TRUE(options.detectLanguage);

    const auto result = stages.task(decoder)->run(seconds(2.0), options);

    EXPECT_EQ(result->language(), "de");
    // Steps: the detection at 0, then the window from 0 with its prompt forced.
    ASSERT_GE(decoder->steps.size(), 4u);
    EXPECT_EQ(decoder->steps[1].inputId, sot);
    EXPECT_EQ(decoder->steps[2].inputId, german);
    EXPECT_EQ(decoder->steps[3].inputId, 16); // "<|transcribe|>"
}

// A window that decodes further than the next window's sample length must not
// leave its cache positions visible to the next window's first step.
TEST(TranscribeTaskTest, EveryCachePositionIsResetBetweenWindows)
{
    Stages stages;
    auto decoder = std::make_shared<ScriptedTextDecoder>();
    // No step gives the end token, so sampleLength has to cut each window off. The thresholds are
    // unset because repeated tokens could otherwise cause fallbacks, whose restarts would also
    // show a cache length of 0.
    decoder->logitsFor = script({}, peak(3));
    const DecodingOptions options({.sampleLength = 6,
                                   .withoutTimestamps = true,
                                   .compressionRatioThreshold = std::nullopt,
                                   .logProbThreshold = std::nullopt,
                                   .firstTokenLogProbThreshold = std::nullopt,
                                   .noSpeechThreshold = std::nullopt});

    const auto result = stages.task(decoder)->run(seconds(40.0), options);
    ASSERT_EQ(result->timings().totalDecodingWindows, 2);

    std::size_t secondWindow = 0;
    // Starts at 1 to pass over the first window's own start. The last step with an empty cache is
    // then the start of the second window, and a result of 0 means none was found.
    for (std::size_t i = 1; i < decoder->steps.size(); ++i) {
        if (decoder->steps[i].cacheLength == 0) secondWindow = i;
    }
    ASSERT_GT(secondWindow, 0u);
    const auto& mask = decoder->steps[secondWindow].paddingMask;
    // Position 0 is left out, because the first step has it open for its own entry.
    for (std::size_t p = 1; p < mask.size(); ++p) {
        EXPECT_EQ(mask[p], -10000.0) << "position " << p;
    }
}

struct EndlessCase {
    const char* name;
    bool standingSeeker;
    // Limits how far one window may move the seek point. Taken literally, 0 would hold it still
    // and -5 would move it back.
    std::optional<std::int64_t> maxWindowSeek;
};

class TranscribeTaskLoopEndTest : public ::testing::TestWithParam<EndlessCase> {};

// A decoder that always answers "<|0.00|><|0.00|><|endoftext|>": however the
// seek point is answered or capped, every window moves on and the run ends.
TEST_P(TranscribeTaskLoopEndTest, WindowsOfZeroStampsStillAdvance)
{
    Stages stages;
    if (GetParam().standingSeeker) stages.seeker = std::make_shared<StandingSeeker>();
    auto decoder = std::make_shared<AnsweringTextDecoder>();
    decoder->answer = [](const testing::WindowCall&) { return windowResult({t0, t0, eot}); };
    const DecodingOptions options({.maxWindowSeek = GetParam().maxWindowSeek});

    const auto result = stages.task(decoder)->run(seconds(70.0), options);

    // 70 s of audio fit into three windows of 30 s, so a fourth call would mean that a window
    // moved on by less than its full length. An endless loop would not reach this line.
    EXPECT_LE(decoder->calls.load(), 3);
    EXPECT_FALSE(result->segments().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscribeTaskLoopEndTest,
                         ::testing::Values(EndlessCase{"seeker", false, std::nullopt}, EndlessCase{"standingSeeker", true, std::nullopt},
                                           EndlessCase{"capOfZero", false, 0}, EndlessCase{"negativeCap", false, -5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Time tokens past the real audio of a short window point into its zeros.
TEST(TranscribeTaskTest, SegmentsStayInsideTheAudio)
{
    Stages stages;
    auto decoder = std::make_shared<AnsweringTextDecoder>();
    // "<|0.00|> b<|0.10|><|0.10|> c<|0.20|><|0.20|> d<|0.22|>" over 0.12 s of audio.
    decoder->answer = [](const testing::WindowCall&) { return windowResult({t0, 2, 25, 25, 3, 30, 30, 4, 31, eot}); };
    // The clip time of 0 is needed to have this audio decoded at all, since with default options
    // one second or less yields no window.
    const auto result = stages.task(decoder)->run(seconds(0.12), DecodingOptions({.windowClipTime = 0.0f}));
    const auto segments = result->segments();
    // The third segment starts at 0.20 s, past the 0.12 s of audio, and is dropped. The second
    // would end at 0.20 s and is cut to 0.12 s.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_FLOAT_EQ(segments[0].end, 0.1f);
    EXPECT_FLOAT_EQ(segments[1].start, 0.1f);
    EXPECT_FLOAT_EQ(segments[1].end, 0.12f);
}

TEST(TranscribeTaskTest, AudioOfOneSecondOrLessDecodesNoWindow)
{
    for (const double length : {0.0, 0.5, 1.0}) {
        Stages stages;
        auto decoder = std::make_shared<AnsweringTextDecoder>();
        decoder->answer = [](const testing::WindowCall&) { return windowResult({t0, 2, 25, eot}); };
        const auto task = stages.task(decoder);
        const auto result = task->run(seconds(length), std::nullopt);
        EXPECT_EQ(decoder->calls.load(), 0) << length;
        EXPECT_TRUE(result->segments().empty());
        EXPECT_EQ(result->text(), "");
        EXPECT_EQ(result->language(), "en");
        // Even with no window decoded, the progress must end complete.
        EXPECT_EQ(task->progress->completedUnitCount(), task->progress->totalUnitCount());
    }
}

TEST(TranscribeTaskTest, StagesThatAnswerNothingFailTheRunWithTheirMessage)
{
    // Each pass silences one stage. The loop variable is a std::string so that the comparisons
    // compare text, not pointers.
    for (const std::string stage : {"mel", "encoder"}) {
        Stages stages;
        stages.extractor->answersNothing = stage == "mel";
        stages.encoder->answersNothing = stage == "encoder";
        auto decoder = std::make_shared<AnsweringTextDecoder>();
        try {
            (void)stages.task(decoder)->run(seconds(2.0), std::nullopt);
            FAIL() << stage;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Case::transcriptionFailed);
            EXPECT_EQ(error.message(), stage == "mel" ? "Mel output is nil" : "Encoder output is nil");
        }
    }
}

TEST(TranscribeTaskTest, NoTemperatureToTryFailsTheWindow)
{
    Stages stages;
    // No answer is scripted because the decoder is not meant to be called: the first try is not
    // counted as a fallback, so a count of -1 leaves zero attempts.
    auto decoder = std::make_shared<AnsweringTextDecoder>();
    try {
        (void)stages.task(decoder)->run(seconds(2.0), DecodingOptions({.temperatureFallbackCount = -1}));
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::decodingFailed);
        EXPECT_EQ(error.message(), "Decoding failed");
    }
}

TEST(TranscribeTaskTest, CancelledRunStopsBeforeTheLogMelStage)
{
    Stages stages;
    auto decoder = std::make_shared<AnsweringTextDecoder>();
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW((void)stages.task(decoder)->run(seconds(2.0), std::nullopt, {}, source.get_token()), platform::CancellationError);
    EXPECT_EQ(stages.extractor->calls.load(), 0);
}

TEST(TranscribeTaskTest, AStopDuringAStageEndsTheRunBeforeTheNextStage)
{
    for (const bool duringLogMel : {true, false}) {
        SCOPED_TRACE(duringLogMel ? "during the log-mel stage" : "during the encoder stage");
        Stages stages;
        auto decoder = std::make_shared<AnsweringTextDecoder>();
        decoder->answer = [](const testing::WindowCall&) { return testing::windowResult({}); };
        // The hook set below requests the stop while the chosen stage is running. That stage still
        // finishes, and the stop takes effect before the next one starts.
        std::stop_source source;
        (duringLogMel ? stages.extractor->during : stages.encoder->during) = [&] { source.request_stop(); };
        EXPECT_THROW((void)stages.task(decoder)->run(seconds(2.0), std::nullopt, {}, source.get_token()), platform::CancellationError);
        EXPECT_EQ(stages.encoder->calls.load(), duringLogMel ? 0 : 1);
        EXPECT_EQ(decoder->calls.load(), 0);
    }
}

TEST(TranscribeTaskTest, ProgressReportsCarryTheWindowNumber)
{
    Stages stages;
    auto decoder = std::make_shared<ScriptedTextDecoder>();
    decoder->logitsFor = script({}, peak(3));
    const DecodingOptions options(
        {.sampleLength = 8, .withoutTimestamps = true, .compressionRatioThreshold = std::nullopt, .logProbThreshold = std::nullopt});
    // The mutex keeps the set consistent if reports arrive from several threads.
    std::mutex mutex;
    std::set<std::int64_t> windows;
    const auto result = stages.task(decoder)->run(seconds(40.0), options, [&](const TranscriptionProgress& progress) {
        std::lock_guard guard(mutex);
        windows.insert(progress.windowId);
        // An empty answer does not end the run early: the second window still has to report.
        return std::optional<bool>();
    });
    // 40 s of audio make two windows, numbered from 0.
    EXPECT_EQ(windows, (std::set<std::int64_t>{0, 1}));
}

} // namespace
} // namespace vocalith
