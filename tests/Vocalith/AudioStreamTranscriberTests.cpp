// The live transcriber over the fake input device and scripted stages: the
// loop, the voice gate, confirmation, stop, a failed start, and the early stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogCapture.hpp"
#include "ScriptedStages.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/AudioStreamTranscriber.hpp"
#include "Vocalith/SegmentSeeker.hpp"
#include "tests/Support/FakeAudioInput.hpp"

namespace vocalith {
namespace {

using State = AudioStreamTranscriber::State;
using testing::AnsweringTextDecoder;
using testing::windowResult;
using testsupport::FakeAudioInput;

constexpr std::int64_t eot = 10;
// Timestamp tokens count up from here in steps of 0.02 s, so token 25 is (25 - 20) * 0.02 = 0.10 s
// and token 31 is 0.22 s.
constexpr std::int64_t t0 = 20; // "<|0.00|>"
constexpr int kDevice = 0;

// 1.5 s: more than the second a pass needs, less than two passes' worth.
std::vector<float> silence() { return std::vector<float>(24000, 0.0f); }
std::vector<float> tone()
{
    std::vector<float> samples(24000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.17f);
    return samples;
}

// Sends its reports to the progress callback before the first window's answer.
class ReportingDecoder : public AnsweringTextDecoder {
public:
    // Must be filled before the loop starts, because the decoding thread reads it without a lock.
    std::vector<TranscriptionProgress> reports;

    DecodingResult decodeText(const platform::coreml::MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const TranscriptionCallback& callback, std::stop_token stop) override
    {
        // The call count is still zero only for the first window, so later windows send no
        // reports. What the callback returns is dropped, so its verdict cannot cut the scripted
        // answer short.
        if (calls == 0 && callback) {
            for (const auto& report : reports) callback(report);
        }
        return AnsweringTextDecoder::decodeText(encoderOutput, inputs, sampler, options, callback, stop);
    }
};

TranscriptionProgress report(std::string text, double fallbacks)
{
    TranscriptionProgress progress;
    progress.text = std::move(text);
    progress.timings.totalDecodingFallbacks = fallbacks;
    return progress;
}

// Polls a condition with a generous bound; false when it never held.
bool eventually(const std::function<bool()>& condition)
{
    // The condition is tested before the deadline, so one that already holds returns at once; the
    // 30 s are spent only on a failure. The steady clock keeps the bound independent of changes to
    // the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Matches any part of a message, so callers need not know what surrounds the text they look for.
bool logged(const testing::LogCapture& logs, const std::string& line)
{
    const auto messages = logs.messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.find(line) != std::string::npos; });
}

// A transcriber recording from a fake microphone, its loop on a thread of
// its own, every published change kept in order.
struct LiveRig {
    std::shared_ptr<FakeAudioInput> input;
    std::shared_ptr<AudioProcessor> processor;
    std::shared_ptr<ReportingDecoder> decoder = std::make_shared<ReportingDecoder>();
    // Guards the list of changes, which the callback appends to while the loop may be running on
    // its own thread.
    std::mutex mutex;
    std::vector<std::pair<State, State>> changes;
    std::shared_ptr<AudioStreamTranscriber> transcriber;
    // Written on the loop's thread without a lock, so it may be read only after stop() has joined
    // that thread.
    std::exception_ptr failure;
    // Declared last and so destroyed first, while the members it uses still exist. The thread
    // function takes no stop token, so the stop request made by the jthread destructor would not
    // end the loop; stop() has to do that beforehand.
    std::jthread loop;

    // The default is a single microphone at 16 kHz. An empty list leaves nothing to record from,
    // which is how the failed start is provoked.
    explicit LiveRig(bool useVAD, std::vector<FakeAudioInput::Device> devices = {{{kDevice, "Mic", 1, 16000}, 1600}})
        : input(std::make_shared<FakeAudioInput>(std::move(devices))),
          processor(std::make_shared<AudioProcessor>(input))
    {
        // Three segments a window: 0.00-0.10, 0.10-0.20 and 0.20-0.22 of it.
        decoder->answer = [](const testing::WindowCall&) { return windowResult({t0, 2, 25, 25, 3, 30, 30, 4, 31, eot}); };
        // With a required count of 1, one segment of each result stays open: of the three in a
        // window, the first two are confirmed and the newest waits. The callback captures this
        // rig, which is why the rig cannot be copied.
        transcriber = std::make_shared<AudioStreamTranscriber>(
            std::make_shared<testing::StubAudioEncoder>(), std::make_shared<testing::StubFeatureExtractor>(),
            std::make_shared<SegmentSeeker>(), decoder, decoder->tokenizer, processor, DecodingOptions(), 1, 0.3f, 60, useVAD,
            [this](const State& before, const State& after) {
                std::lock_guard guard(mutex);
                changes.emplace_back(before, after);
            });
    }
    // Ends the loop even when a failed assertion leaves the test before its own call to stop().
    ~LiveRig() { stop(); }
    LiveRig(const LiveRig&) = delete;
    LiveRig& operator=(const LiveRig&) = delete;

    // Starts the loop and waits for its first idle pass, so capture runs.
    void start()
    {
        // startStreamTranscription blocks for as long as it records, hence the separate thread. An
        // exception escaping a thread function would terminate the process, so it is stored for
        // the test to inspect.
        loop = std::jthread([this] {
            try {
                transcriber->startStreamTranscription();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // A start that fails never shows the waiting text, so it turns up here as a timeout after
        // 30 s. The assertion leaves only this helper, and the test itself continues.
        ASSERT_TRUE(eventually([&] { return transcriber->state().currentText == AudioStreamTranscriber::kWaitingText; }));
    }
    void stop()
    {
        // A joined thread is no longer joinable, so the destructor's call after an explicit stop()
        // does nothing.
        if (!loop.joinable()) return;
        // Has to come before the join, which would otherwise wait for a loop that nobody has told
        // to end.
        transcriber->stopStreamTranscription();
        loop.join();
    }
    void play(const std::vector<float>& samples)
    {
        input->play(kDevice, samples);
        input->waitUntilPlayed();
    }
    bool confirmed()
    {
        return eventually([&] { return !transcriber->state().confirmedSegments.empty(); });
    }
};

TEST(AudioStreamTranscriberThreadTest, ConfirmsAllButTheNewestSegmentAndPublishesEveryChangeInOrder)
{
    LiveRig rig(false);
    rig.start();
    rig.play(tone());
    ASSERT_TRUE(rig.confirmed());
    rig.stop();
    EXPECT_FALSE(rig.failure);

    const State state = rig.transcriber->state();
    EXPECT_FALSE(state.isRecording);
    // One pass transcribed (1.5 s holds one second's worth of new audio only
    // once); of its contiguous segments all but the newest are confirmed.
    ASSERT_GE(state.confirmedSegments.size(), 2u);
    ASSERT_EQ(state.unconfirmedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(state.confirmedSegments.front().start, 0.0f);
    for (std::size_t i = 1; i < state.confirmedSegments.size(); ++i) {
        EXPECT_FLOAT_EQ(state.confirmedSegments[i].start, state.confirmedSegments[i - 1].end) << "segment " << i;
    }
    EXPECT_FLOAT_EQ(state.unconfirmedSegments.front().start, state.confirmedSegments.back().end);
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, state.confirmedSegments.back().end);
    // 16000 samples are the one second of audio a pass needs before it transcribes.
    EXPECT_GT(state.lastBufferSize, 16000);
    EXPECT_EQ(state.bufferEnergy, rig.processor->relativeEnergy());

    std::lock_guard guard(rig.mutex);
    ASSERT_GE(rig.changes.size(), 2u);
    // The first published change turns recording on and the last one turns it off, so nothing is
    // reported outside the session.
    EXPECT_TRUE(rig.changes.front().second.isRecording);
    EXPECT_FALSE(rig.changes.front().first.isRecording);
    EXPECT_FALSE(rig.changes.back().second.isRecording);
    for (std::size_t i = 1; i < rig.changes.size(); ++i) {
        // Each change must begin with the state in which the previous one ended. A lost, repeated
        // or reordered notification would break this chain.
        EXPECT_EQ(rig.changes[i].first, rig.changes[i - 1].second) << "change " << i;
    }
}

TEST(AudioStreamTranscriberThreadTest, SilenceIsNotTranscribedButCountsAgainOnceVoiceFollows)
{
    // Declared before the rig, so it is destroyed after it and still exists while the loop is
    // being ended.
    testing::LogCapture logs(kestrow::Logging::LogLevel::debug);
    LiveRig rig(true);
    rig.start();
    rig.play(silence());
    ASSERT_TRUE(eventually([&] { return logged(logs, "No voice detected, skipping transcribe"); }));
    EXPECT_EQ(rig.decoder->calls.load(), 0);
    // A skipped pass must not move this mark. If the silence counted as used, the pass after the
    // tone would begin behind it and the first segment would lack that audio.
    EXPECT_EQ(rig.transcriber->state().lastBufferSize, 0);

    rig.play(tone());
    ASSERT_TRUE(rig.confirmed());
    rig.stop();
    // The pass that found voice took the silence before it as well.
    EXPECT_GT(rig.transcriber->state().lastBufferSize, 24000);
    EXPECT_FLOAT_EQ(rig.transcriber->state().confirmedSegments.front().start, 0.0f);
}

TEST(AudioStreamTranscriberThreadTest, ShorterTextKeepsTheEndedWindowUnlessAFallbackBeganAgain)
{
    testing::LogCapture logs(kestrow::Logging::LogLevel::info);
    LiveRig rig(false);
    // A window's text longer than the placeholder, then "a" begins the next
    // window; "" then comes from a fallback.
    const std::string ended = "a b c d e f g h i j k l";
    // The first text has to be longer than the placeholder: a shorter one would look like the
    // start of a new window, and the placeholder would be kept as if it were an ended window's
    // text.
    rig.decoder->reports = {report(ended, 0), report("a", 0), report("", 1)};
    rig.start();
    rig.play(tone());
    ASSERT_TRUE(rig.confirmed());
    rig.stop();

    std::vector<std::vector<std::string>> unconfirmedTexts;
    std::vector<std::string> texts;
    {
        std::lock_guard guard(rig.mutex);
        for (const auto& [before, after] : rig.changes) {
            // Each change holds two whole states, so an entry is taken only where this field
            // differs between them. Changes to energy or buffer size therefore add nothing to
            // either list.
            if (after.unconfirmedText != before.unconfirmedText) unconfirmedTexts.push_back(after.unconfirmedText);
            if (after.currentText != before.currentText) texts.push_back(after.currentText);
        }
    }
    // "a" is shorter than the text before it with the fallback count still 0, so the long text is
    // kept. "" is shorter again, but the count has risen to 1, so "a" is replaced and not kept.
    // The empty list is the kept text being cleared.
    const std::vector<std::vector<std::string>> expectedUnconfirmed{{ended}, {}};
    EXPECT_EQ(unconfirmedTexts, expectedUnconfirmed);
    // Idle passes after the transcription may show the placeholder again.
    const std::vector<std::string> expectedTexts{AudioStreamTranscriber::kWaitingText, ended, "a", ""};
    ASSERT_GE(texts.size(), expectedTexts.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4), expectedTexts);
    EXPECT_TRUE(logged(logs, "Fallback occured: 1"));
}

TEST(AudioStreamTranscriberThreadTest, FailedStartLeavesItIdleSoALaterStartTriesAgain)
{
    // Without a device the start throws on the calling thread, so no loop is needed. The second
    // attempt must throw as well: a transcriber that still believed it was recording could not try
    // again.
    LiveRig rig(false, {});
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_ANY_THROW(rig.transcriber->startStreamTranscription()) << "attempt " << attempt;
        EXPECT_FALSE(rig.transcriber->state().isRecording) << "attempt " << attempt;
    }
}

TEST(AudioStreamTranscriberTest, RejectsNegativeCounts)
{
    const auto decoder = std::make_shared<AnsweringTextDecoder>();
    // Varies only the two counts, so each expectation below has a single negative argument and a
    // valid partner.
    const auto make = [&](std::int64_t required, std::int64_t window) {
        return AudioStreamTranscriber(
            std::make_shared<testing::StubAudioEncoder>(), std::make_shared<testing::StubFeatureExtractor>(),
            std::make_shared<SegmentSeeker>(), decoder, decoder->tokenizer,
            std::make_shared<AudioProcessor>(std::make_shared<FakeAudioInput>(std::vector<FakeAudioInput::Device>{})), DecodingOptions(),
            required, 0.3f, window, false, {});
    };
    EXPECT_THROW(make(-1, 60), std::invalid_argument);
    EXPECT_THROW(make(1, -1), std::invalid_argument);
}

// One report with the thresholds it is judged by. An expected false is the verdict to stop, while
// no value means that the report gives no reason to.
struct EarlyStopCase {
    const char* name;
    std::size_t tokenCount;
    std::optional<float> compressionRatioThreshold;
    std::optional<float> avgLogprob;
    std::optional<float> logProbThreshold;
    std::optional<bool> expected;
};

class ShouldStopEarlyTest : public ::testing::TestWithParam<EarlyStopCase> {};

TEST_P(ShouldStopEarlyTest, JudgesTheReport)
{
    const auto& param = GetParam();
    TranscriptionProgress progress;
    // One token over and over compresses far beyond any usual threshold.
    progress.tokens.assign(param.tokenCount, 5);
    progress.avgLogprob = param.avgLogprob;
    const DecodingOptions options(
        {.compressionRatioThreshold = param.compressionRatioThreshold, .logProbThreshold = param.logProbThreshold});
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progress, options, 60), param.expected);
}

// The repetition check needs more tokens than the window of 60: 61 equal tokens give false, 60
// give no verdict. The short cases rest on the average instead, where -1.2 lies below the
// threshold of -1.0 and -0.8 does not. A missing threshold or average switches off its check and
// is not read as zero.
INSTANTIATE_TEST_SUITE_P(Cases, ShouldStopEarlyTest,
                         ::testing::Values(EarlyStopCase{"repetitiveTail", 61, 2.4f, std::nullopt, -1.0f, false},
                                           EarlyStopCase{"noRatioThreshold", 61, std::nullopt, std::nullopt, -1.0f, std::nullopt},
                                           EarlyStopCase{"noMoreThanTheWindow", 60, 2.4f, std::nullopt, -1.0f, std::nullopt},
                                           EarlyStopCase{"lowAverage", 3, 2.4f, -1.2f, -1.0f, false},
                                           EarlyStopCase{"averageAboveThreshold", 3, 2.4f, -0.8f, -1.0f, std::nullopt},
                                           EarlyStopCase{"noAverage", 3, 2.4f, std::nullopt, -1.0f, std::nullopt},
                                           EarlyStopCase{"noLogProbThreshold", 3, 2.4f, -1.2f, std::nullopt, std::nullopt}),
                         [](const ::testing::TestParamInfo<EarlyStopCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vocalith
