// The live transcriber over the fake input device and scripted stages: the
// loop, the voice gate, confirmation, stop, a failed start, and the early stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Polls a condition with a generous bound; false when it never held.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A transcriber recording from a fake microphone, its loop on a thread of
// its own, every published change kept in order.
struct LiveRig {
    std::shared_ptr<FakeAudioInput> input;
    std::shared_ptr<AudioProcessor> processor;
    std::shared_ptr<AnsweringTextDecoder> decoder = std::make_shared<AnsweringTextDecoder>();
    std::mutex mutex;
    std::vector<std::pair<State, State>> changes;
    std::shared_ptr<AudioStreamTranscriber> transcriber;
    std::exception_ptr failure;
    std::jthread loop;

    explicit LiveRig(bool useVAD, std::vector<FakeAudioInput::Device> devices = {{{kDevice, "Mic", 1, 16000}, 1600}})
        : input(std::make_shared<FakeAudioInput>(std::move(devices))),
          processor(std::make_shared<AudioProcessor>(input))
    {
        // Three segments a window: 0.00-0.10, 0.10-0.20 and 0.20-0.22 of it.
        decoder->answer = [](const testing::WindowCall&) { return windowResult({t0, 2, 25, 25, 3, 30, 30, 4, 31, eot}); };
        transcriber = std::make_shared<AudioStreamTranscriber>(
            std::make_shared<testing::StubAudioEncoder>(), std::make_shared<testing::StubFeatureExtractor>(),
            std::make_shared<SegmentSeeker>(), decoder, decoder->tokenizer, processor, DecodingOptions(), 1, 0.3f, 60, useVAD,
            [this](const State& before, const State& after) {
                std::lock_guard guard(mutex);
                changes.emplace_back(before, after);
            });
    }
    ~LiveRig() { stop(); }
    LiveRig(const LiveRig&) = delete;
    LiveRig& operator=(const LiveRig&) = delete;

    // Starts the loop and waits for its first idle pass, so capture runs.
    void start()
    {
        loop = std::jthread([this] {
            try {
                transcriber->startStreamTranscription();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        ASSERT_TRUE(eventually([&] { return transcriber->state().currentText == AudioStreamTranscriber::kWaitingText; }));
    }
    void stop()
    {
        if (!loop.joinable()) return;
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
    EXPECT_GT(state.lastBufferSize, 16000);
    EXPECT_EQ(state.bufferEnergy, rig.processor->relativeEnergy());

    std::lock_guard guard(rig.mutex);
    ASSERT_GE(rig.changes.size(), 2u);
    EXPECT_TRUE(rig.changes.front().second.isRecording);
    EXPECT_FALSE(rig.changes.front().first.isRecording);
    EXPECT_FALSE(rig.changes.back().second.isRecording);
    for (std::size_t i = 1; i < rig.changes.size(); ++i) {
        EXPECT_EQ(rig.changes[i].first, rig.changes[i - 1].second) << "change " << i;
    }
}

TEST(AudioStreamTranscriberThreadTest, SilenceIsNotTranscribedButCountsAgainOnceVoiceFollows)
{
    testing::LogCapture logs(kestrow::Logging::LogLevel::debug);
    LiveRig rig(true);
    rig.start();
    rig.play(silence());
    ASSERT_TRUE(eventually([&] {
        for (const auto& message : logs.messages()) {
            if (message.find("No voice detected, skipping transcribe") != std::string::npos) return true;
        }
        return false;
    }));
    EXPECT_EQ(rig.decoder->calls.load(), 0);
    EXPECT_EQ(rig.transcriber->state().lastBufferSize, 0);

    rig.play(tone());
    ASSERT_TRUE(rig.confirmed());
    rig.stop();
    // The pass that found voice took the silence before it as well.
    EXPECT_GT(rig.transcriber->state().lastBufferSize, 24000);
    EXPECT_FLOAT_EQ(rig.transcriber->state().confirmedSegments.front().start, 0.0f);
}

TEST(AudioStreamTranscriberThreadTest, FailedStartLeavesItIdleSoALaterStartTriesAgain)
{
    LiveRig rig(false, {});
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_ANY_THROW(rig.transcriber->startStreamTranscription()) << "attempt " << attempt;
        EXPECT_FALSE(rig.transcriber->state().isRecording) << "attempt " << attempt;
    }
}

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
