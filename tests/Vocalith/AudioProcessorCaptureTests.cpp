/*
 * Runs live capture against a fake input and checks what ends up in the sample store, the energy
 * records, the callbacks and the streams. The fixture shares one fake between the test and the
 * processor: a test starts a capture, plays samples into a device, waits until they are played and
 * then reads the processor. The count of open streams on the fake tells whether a capture still
 * holds a device. The last two tests build their own processor, to show how starting fails when
 * there is no input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/AudioSampleStream.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/FakeAudioInput.hpp"

namespace vocalith {
namespace {

using testing::LogCapture;
using testsupport::FakeAudioInput;
using Record = AudioProcessor::EnergyRecord;

// These ids match the fixture's device list. The built-in one is also the default: tests that
// start without an id play here and expect the samples to arrive.
constexpr int kBuiltIn = 0;
constexpr int kUsb = 1;
// At 16 kHz this is 0.1 s. The fake delivers longer input in pieces of this size, and each piece
// gets one energy record.
constexpr std::size_t kBufferFrames = 1600;

// With one constant positive value the average, maximum and minimum are all that value, so the
// expected records can be written by hand.
std::vector<float> constant(float value, std::size_t count = kBufferFrames) { return std::vector<float>(count, value); }

// Distinct samples, so that order, losses and repeats show.
std::vector<float> ramp(float from, std::size_t count = kBufferFrames)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The step is large enough to keep neighbours distinct as floats, yet 1600 samples span
        // less than 0.002. Ramps from 0.1, 0.2 and 0.3 therefore share no value, and a sample
        // shows which ramp it came from.
        samples[i] = from + static_cast<float>(i) * 1e-6f;
    }
    return samples;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts)
{
    // Joining buffers lets one play call deliver several of them in a row; the fake cuts the
    // result at its own buffer size, not at these parts.
    std::vector<float> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class AudioProcessorCaptureTest : public ::testing::Test {
protected:
    // Must stay above the processor, which is built from it in declaration order. The speakers
    // have no input channels, so the device list has something to leave out.
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>(std::vector<FakeAudioInput::Device>{
        {{kBuiltIn, "Built-in Microphone", 1, 16000}, kBufferFrames},
        {{kUsb, "USB Microphone", 1, 16000}, kBufferFrames},
        {{2, "Speakers", 0, 48000}, kBufferFrames},
    });
    AudioProcessor processor{input};

    void play(int device, const std::vector<float>& samples)
    {
        // The wait has to follow, since the tests read the store right after this returns and
        // would otherwise race with the delivery.
        input->play(device, samples);
        input->waitUntilPlayed();
    }
};

void expectRecord(const Record& actual, const Record& expected, const std::string& name)
{
    // The relative value goes through logarithms and gets the widest tolerance. The maximum and
    // minimum are picked from the samples, so they must match to float precision.
    EXPECT_NEAR(actual.rel, expected.rel, 1e-5f) << name;
    EXPECT_NEAR(actual.avg, expected.avg, 1e-7f) << name;
    EXPECT_FLOAT_EQ(actual.max, expected.max) << name;
    EXPECT_FLOAT_EQ(actual.min, expected.min) << name;
}

TEST_F(AudioProcessorCaptureTest, EveryBufferGetsAnEnergyRecordAgainstTheFloor)
{
    // The callback holds this by reference, so it is declared before the start and read once play
    // has returned.
    std::vector<std::vector<float>> delivered;
    processor.startRecordingLive(std::nullopt, [&](const std::vector<float>& samples) { delivered.push_back(samples); });
    play(kBuiltIn, joined({constant(0.01f), constant(0.1f), constant(0.0f), constant(0.001f)}));

    const auto records = processor.audioEnergy();
    ASSERT_EQ(records.size(), 4u);
    // No floor yet: 0.
    expectRecord(records[0], {0.0f, 0.01f, 0.01f, 0.01f}, "first");
    // -20 dB over a floor of -40 dB.
    expectRecord(records[1], {0.5f, 0.1f, 0.1f, 0.1f}, "louder");
    // Silence lies below the floor of the earlier records, and a level under its floor gives 0
    // rather than a negative value.
    expectRecord(records[2], {0.0f, 0.0f, 0.0f, 0.0f}, "silence");
    // The floor is now the silence, raised to 1e-8 (-160 dB): (-60 + 160) / 160.
    expectRecord(records[3], {0.625f, 0.001f, 0.001f, 0.001f}, "after silence");
    EXPECT_EQ(processor.relativeEnergy().size(), 4u);
    EXPECT_EQ(processor.audioSamples().size(), 4 * kBufferFrames);
    ASSERT_EQ(delivered.size(), 4u);
    // The callback gets the samples of its own buffer, not all those stored so far.
    EXPECT_EQ(delivered[1], constant(0.1f));
}

TEST_F(AudioProcessorCaptureTest, TheFloorIsTakenOverTheLastTwentyRecords)
{
    processor.startRecordingLive();
    // One buffer at -60 dB, then twenty-one at -20 dB. The quiet one is the floor for as long as
    // it is among the twenty records before the current one.
    std::vector<float> samples = constant(0.001f);
    for (int i = 0; i < 21; ++i) {
        const auto loud = constant(0.1f);
        samples.insert(samples.end(), loud.begin(), loud.end());
    }
    play(kBuiltIn, samples);

    const auto energies = processor.relativeEnergy();
    // Record 20 looks back at records 0 to 19, record 21 at records 1 to 20, so the quiet record
    // drops out exactly between the two.
    ASSERT_EQ(energies.size(), 22u);
    // Record 20 still sees the quiet first record: (-20 + 60) / 60.
    EXPECT_NEAR(energies[20], 2.0f / 3.0f, 1e-5f);
    // Record 21 no longer does: its floor is its own level.
    EXPECT_NEAR(energies[21], 0.0f, 1e-5f);
}

TEST_F(AudioProcessorCaptureTest, SuppressedInputArrivesAsZerosOfTheSameLength)
{
    processor.setInputSuppressed(true);
    processor.startRecordingLive();
    // The second buffer is short on purpose: 700 frames must come out as 700 zeros with a record
    // of their own, so that stored time still matches played time.
    play(kBuiltIn, joined({constant(0.5f), constant(0.25f, 700)}));

    EXPECT_EQ(processor.audioSamples(), constant(0.0f, kBufferFrames + 700));
    EXPECT_EQ(processor.relativeEnergy(), (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(AudioProcessorCaptureTest, PauseLosesWhatIsPlayedAndResumeGoesOn)
{
    const auto before = ramp(0.1f);
    const auto whilePaused = ramp(0.2f);
    const auto after = ramp(0.3f);
    processor.startRecordingLive(kBuiltIn);
    play(kBuiltIn, before);
    // A pause keeps the capture for the resume but does not save up what is played meanwhile;
    // those samples are gone.
    processor.pauseRecording();
    play(kBuiltIn, whilePaused);
    processor.resumeRecordingLive(kBuiltIn);
    play(kBuiltIn, after);

    EXPECT_EQ(processor.audioSamples(), joined({before, after}));
    EXPECT_EQ(processor.relativeEnergy().size(), 2u);
    // Resuming on the same device must not leave a second stream open beside the first, which
    // would store samples twice.
    EXPECT_EQ(input->openStreams(), 1u);
}

TEST_F(AudioProcessorCaptureTest, StopKeepsTheStoreAndResumingWithoutACaptureDoesNothing)
{
    const auto samples = ramp(0.1f);
    std::size_t calls = 0;
    processor.startRecordingLive(std::nullopt, [&](const std::vector<float>&) { ++calls; });
    play(kBuiltIn, samples);
    processor.stopRecording();
    EXPECT_EQ(input->openStreams(), 0u);

    // Stop, unlike pause, gives up the capture. A resume without a device then has nothing to go
    // on with and must neither throw nor open a stream.
    EXPECT_NO_THROW(processor.resumeRecordingLive());
    EXPECT_EQ(input->openStreams(), 0u);
    EXPECT_EQ(processor.audioSamples(), samples);
    EXPECT_EQ(processor.relativeEnergy().size(), 1u);
    EXPECT_EQ(calls, 1u);
    // Stopping twice is harmless.
    processor.stopRecording();
}

TEST_F(AudioProcessorCaptureTest, PurgingKeepsTheNewestSamplesAndEveryRecord)
{
    processor.startRecordingLive();
    const auto samples = ramp(0.1f, 20000);
    play(kBuiltIn, samples);
    processor.stopRecording();

    // Asking to keep more than there is leaves the store as it was. Keeping 16000 of 20000 then
    // drops the oldest 4000.
    processor.purgeAudioSamples(30000);
    EXPECT_EQ(processor.audioSamples().size(), 20000u);
    processor.purgeAudioSamples(16000);
    EXPECT_EQ(processor.audioSampleCount(), 16000u);
    EXPECT_EQ(processor.audioSamples(), std::vector<float>(samples.begin() + 4000, samples.end()));
    // 20000 frames make twelve full buffers and one of 800, so 13 records. Purging samples does
    // not touch them, and from here on the records cover more time than the store.
    EXPECT_EQ(processor.relativeEnergy().size(), 13u);
    EXPECT_THROW(processor.purgeAudioSamples(-1), std::invalid_argument);
}

TEST_F(AudioProcessorCaptureTest, StartingWhileCapturingReplacesTheCapture)
{
    processor.startRecordingLive();
    play(kBuiltIn, ramp(0.1f));
    // Started again without a stop: the samples and the record of the first capture must be gone
    // and its stream closed.
    processor.startRecordingLive();
    const auto samples = ramp(0.2f);
    play(kBuiltIn, samples);

    // One capture feeds the store, which the start emptied.
    EXPECT_EQ(input->openStreams(), 1u);
    EXPECT_EQ(processor.audioSamples(), samples);
    EXPECT_EQ(processor.relativeEnergy().size(), 1u);
}

TEST_F(AudioProcessorCaptureTest, ResumingOnAnotherDeviceStopsTheRunningCapture)
{
    processor.startRecordingLive(kBuiltIn);
    const auto first = ramp(0.1f);
    play(kBuiltIn, first);
    processor.resumeRecordingLive(kUsb);
    const auto second = ramp(0.2f);
    play(kUsb, second);
    // Played on the device that was left. If the old capture were still running, this ramp would
    // show up in the store.
    play(kBuiltIn, ramp(0.3f));

    EXPECT_EQ(input->openStreams(), 1u);
    EXPECT_EQ(processor.audioSamples(), joined({first, second}));
}

TEST_F(AudioProcessorCaptureTest, ResumeKeepsTheCallbackUnlessGivenOne)
{
    std::vector<std::string> calls;
    // This callback must survive a pause and a resume that brings none. The second resume brings
    // its own, which replaces it rather than being called beside it.
    processor.startRecordingLive(kBuiltIn, [&](const std::vector<float>&) { calls.push_back("start"); });
    processor.pauseRecording();
    processor.resumeRecordingLive(kBuiltIn);
    play(kBuiltIn, ramp(0.1f));
    processor.pauseRecording();
    processor.resumeRecordingLive(kBuiltIn, [&](const std::vector<float>&) { calls.push_back("resume"); });
    play(kBuiltIn, ramp(0.2f));

    EXPECT_EQ(calls, (std::vector<std::string>{"start", "resume"}));
}

TEST_F(AudioProcessorCaptureTest, ASixteenKilohertzStereoBufferIsStoredAsItsFirstChannel)
{
    auto stereo = std::make_shared<FakeAudioInput>(std::vector<FakeAudioInput::Device>{{{0, "Stereo", 2, 16000}, kBufferFrames}});
    AudioProcessor stereoProcessor(stereo);
    stereoProcessor.startRecordingLive();
    const auto left = ramp(0.1f);
    // This overload takes one vector for each channel. The right channel is far louder, so a mix
    // would show at once: averaging 0.1 and 0.9 gives 0.5.
    stereo->play(0, {left, constant(0.9f)});
    stereo->waitUntilPlayed();

    EXPECT_EQ(stereoProcessor.audioSamples(), left);
}

TEST_F(AudioProcessorCaptureTest, OtherRatesAreResampledAsOneStream)
{
    // 4800 frames at 48 kHz last 0.1 s, as the fixture's buffers do, and come out as about 1600
    // frames at 16 kHz.
    auto device = std::make_shared<FakeAudioInput>(std::vector<FakeAudioInput::Device>{{{0, "Studio", 1, 48000}, 4800}});
    AudioProcessor resampling(device);
    resampling.startRecordingLive();
    // One second of a 440 Hz tone.
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    }
    device->play(0, tone);
    device->waitUntilPlayed();

    const auto samples = resampling.audioSamples();
    // The converter holds back a few frames of its filter.
    ASSERT_LE(samples.size(), 16000u);
    ASSERT_GE(samples.size(), 15900u);
    // One record for each of the ten device buffers, although the resampler may hand over slightly
    // fewer frames than a buffer stands for.
    EXPECT_EQ(resampling.relativeEnergy().size(), 10u);
    // Away from the start, the tone keeps its level: a root mean square of 0.5 / sqrt(2).
    const std::vector<float> middle(samples.begin() + 4000, samples.begin() + 12000);
    // The 8000 samples cover half a second, which is 220 whole periods of the tone, so no partial
    // period shifts the root mean square.
    EXPECT_NEAR(AudioProcessor::calculateAverageEnergy(middle), 0.5f / std::numbers::sqrt2_v<float>, 0.01f);
}

TEST_F(AudioProcessorCaptureTest, TheStreamDeliversBuffersInOrderAndEndsWhenStopped)
{
    auto [stream, continuation] = processor.startStreamingRecordingLive(kBuiltIn);
    const std::vector<std::vector<float>> buffers = {ramp(0.1f), ramp(0.2f), ramp(0.3f)};
    play(kBuiltIn, joined({buffers[0], buffers[1], buffers[2]}));
    // The stop has to come before the loop below, which ends when next() gives nothing, and that
    // happens once the stream has ended. Buffers delivered earlier can still be read.
    processor.stopRecording();

    std::vector<std::vector<float>> received;
    while (auto buffer = stream->next()) {
        received.push_back(*buffer);
    }
    EXPECT_EQ(received, buffers);
    EXPECT_EQ(input->openStreams(), 0u);
}

TEST_F(AudioProcessorCaptureTest, TheStreamsEndStopsTheRecording)
{
    {
        auto [stream, continuation] = processor.startStreamingRecordingLive();
        play(kBuiltIn, ramp(0.1f));
        EXPECT_EQ(input->openStreams(), 1u);
        // Ending the stream from the producer's side must also release the device, with no call to
        // stopRecording.
        continuation->finish();
        EXPECT_EQ(input->openStreams(), 0u);
    }
    {
        // A consumer that goes away ends the stream too.
        auto pair = processor.startStreamingRecordingLive();
        EXPECT_EQ(input->openStreams(), 1u);
        // Just the stream is dropped; the continuation in the pair stays alive, so it is the
        // consumer's going that closes the device.
        pair.first.reset();
        EXPECT_EQ(input->openStreams(), 0u);
    }
}

TEST_F(AudioProcessorCaptureTest, AStreamingStartAfterAnotherEndsTheFirstStream)
{
    auto first = processor.startStreamingRecordingLive();
    play(kBuiltIn, ramp(0.1f));
    auto second = processor.startStreamingRecordingLive();
    play(kBuiltIn, ramp(0.2f));

    // The first stream keeps the buffer it had before it was replaced, then reports its end. The
    // second ramp reaches the second stream alone.
    EXPECT_EQ(first.first->next(), ramp(0.1f));
    EXPECT_EQ(first.first->next(), std::nullopt);
    EXPECT_EQ(second.first->next(), ramp(0.2f));
    EXPECT_EQ(input->openStreams(), 1u);
}

TEST_F(AudioProcessorCaptureTest, DevicesWithoutInputChannelsAreLeftOut)
{
    EXPECT_EQ(AudioProcessor::getAudioDevices(*input),
              (std::vector<AudioDevice>{{kBuiltIn, "Built-in Microphone"}, {kUsb, "USB Microphone"}}));
}

TEST_F(AudioProcessorCaptureTest, AnUnknownDeviceFallsBackToTheDefaultInput)
{
    // Set up before the start, because the message is logged while the device is chosen. Id 7 is
    // in no device entry.
    LogCapture log(kestrow::Logging::LogLevel::error);
    processor.startRecordingLive(7);
    play(kBuiltIn, ramp(0.1f));

    EXPECT_EQ(processor.relativeEnergy().size(), 1u);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Error setting Audio Unit property: 7"}));
}

TEST(AudioProcessorWithoutDevicesTest, TheListIsEmptyAndCaptureFailsClearly)
{
    auto none = std::make_shared<FakeAudioInput>(std::vector<FakeAudioInput::Device>{});
    AudioProcessor processor(none);
    EXPECT_TRUE(AudioProcessor::getAudioDevices(*none).empty());
    // Caught by hand because the kind and the message are checked, not just the type.
    try {
        processor.startRecordingLive();
        FAIL() << "captured without a device";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::microphoneUnavailable);
        EXPECT_EQ(error.message(), "No audio input device is available");
    }
    // A resume that names a device fails too, unlike the plain resume after a stop, which does
    // nothing.
    EXPECT_THROW(processor.resumeRecordingLive(3), WhisperError);

    auto [stream, continuation] = processor.startStreamingRecordingLive();
    // The streaming start itself does not throw. Its failure travels through the stream and
    // reaches the consumer at the first next().
    EXPECT_THROW((void)stream->next(), WhisperError);
    processor.stopRecording();
}

// Holds on machines without audio devices (CI); elsewhere the devices are the machine's.
TEST(AudioProcessorWithoutDevicesTest, ThePlatformInputFailsClearlyWithoutDevices)
{
    if (!AudioProcessor::getAudioDevices().empty()) {
        GTEST_SKIP() << "this machine has an audio input";
    }
    // Built without an input, so it uses the platform's own.
    AudioProcessor processor;
    EXPECT_THROW(processor.startRecordingLive(), WhisperError);
}

} // namespace
} // namespace vocalith
