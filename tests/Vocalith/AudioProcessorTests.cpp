/*
 * Checks the work on files and buffers: mixing to mono, loading and resampling audio files,
 * cutting windows, and appending to buffers and sinks. The loading tests share a folder of
 * generated media files, made once before the first of them runs, and some add files of their own
 * under other names. Many of them read the same file in two ways, in one piece and in chunks or
 * slices, and compare sample by sample, so that a seam in the resampling shows. Failures are
 * expected as WhisperError, with the message checked as well.
 */
#include "Vocalith/AudioProcessor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/AudioFrameSink.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/PCMBufferExtensions.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace vocalith {
namespace {

namespace fs = std::filesystem;
using Mode = AudioInputConfig::ChannelMode;
using Sum = AudioInputConfig::SumChannels;
using Specific = AudioInputConfig::SpecificChannel;
using mediafixtures::audioTrack;
using mediafixtures::mediaFile;
using testing::LogCapture;

// Frame 24000 at 48 kHz, which becomes sample 8000 at 16 kHz.
constexpr double kClickSeconds = 0.5;

// The window is half a frame to either side, so at 48 kHz exactly one frame is loud and its
// position can be found again after decoding.
float click(int, double t) { return std::fabs(t - kClickSeconds) < 0.5 / 48000 ? 0.9f : 0.0f; }

// A sweep from 200 Hz to 6 kHz, different on each channel.
float chirp(int channel, double t) { return static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (200.0 + 1000.0 * t) * t + channel)); }

// Both channels must have the same length, since the left one alone sets the capacity.
platform::PCMBuffer stereo(const std::vector<float>& left, const std::vector<float>& right)
{
    platform::PCMBuffer buffer(48000, 2, left.size());
    std::copy(left.begin(), left.end(), buffer.channelData(0));
    std::copy(right.begin(), right.end(), buffer.channelData(1));
    // The constructor takes a capacity; how many frames count as filled is set apart from it.
    buffer.setFrameLength(left.size());
    return buffer;
}

// Copies channel 0 alone, which is all there is in a mono result.
std::vector<float> samplesOf(const platform::PCMBuffer& buffer) { return {buffer.channel(0).begin(), buffer.channel(0).end()}; }

// Gives the first index of the greatest magnitude, and 0 for an empty vector.
std::size_t loudest(const std::vector<float>& samples)
{
    return static_cast<std::size_t>(
        std::max_element(samples.begin(), samples.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - samples.begin());
}

// Works out the expected mix: a weighted sum, scaled so that its loudest sample reaches the given
// peak. For the test's channels the sum is 0.7, 0.15, -0.2, 0.6, so the factor is 0.6 / 0.7.
std::vector<float> scaled(const std::vector<float>& a, const std::vector<float>& b, float wa, float wb, float peak)
{
    std::vector<float> sum(a.size());
    float sumPeak = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum[i] = wa * a[i] + wb * b[i];
        sumPeak = std::max(sumPeak, std::fabs(sum[i]));
    }
    // The lower bound keeps a silent sum from being divided by zero.
    for (auto& value : sum) value *= peak / std::max(0.0001f, sumPeak);
    return sum;
}

TEST(AudioProcessorTest, ConvertToMonoFollowsTheChannelMode)
{
    const std::vector<float> left = {0.5f, -0.25f, 0.1f, 0.0f};
    const std::vector<float> right = {0.2f, 0.4f, -0.3f, 0.6f};
    const platform::PCMBuffer buffer = stereo(left, right);
    struct Case {
        const char* name;
        Mode mode;
        std::vector<float> expected;
        bool logsDefault = false;
    };
    // Channels count from 0. A sum is scaled to the loudest sample of the input, here 0.6. Channel
    // 1 taken twice peaks at 1.2 and is halved, so it comes out as the right channel itself. A
    // single index outside falls back to the left channel without a message, while a list with no
    // valid index logs one.
    const std::vector<Case> cases = {
        {"specific 1", Specific{1}, right},
        {"specific outside", Specific{5}, left},
        {"specific negative", Specific{-1}, left},
        {"sum of all", Sum{}, scaled(left, right, 1, 1, 0.6f)},
        {"sum of an empty list", Sum{std::vector<std::int64_t>{}}, scaled(left, right, 1, 1, 0.6f)},
        {"sum of channel 1 twice", Sum{std::vector<std::int64_t>{1, 1}}, scaled(left, right, 0, 2, 0.6f)},
        {"sum of channels outside", Sum{std::vector<std::int64_t>{7, 9}}, left, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a message from one row cannot count for the next.
        LogCapture log(kestrow::Logging::LogLevel::debug);
        const auto mono = AudioProcessor::convertToMono(buffer, c.mode);
        ASSERT_TRUE(mono);
        ASSERT_EQ(mono->channelCount(), 1);
        const auto samples = samplesOf(*mono);
        ASSERT_EQ(samples.size(), c.expected.size());
        for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_FLOAT_EQ(samples[i], c.expected[i]) << i;
        const auto messages = log.messages();
        // Counts this one message instead of comparing the whole log, so that other debug output
        // does not matter.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "No valid channel indices provided, defaulting to first channel"),
                  c.logsDefault ? 1 : 0);
    }
}

TEST(AudioProcessorTest, OppositeChannelsSumToSilence)
{
    // The sum is exactly zero, so scaling it to the input's peak must not turn it into values that
    // are not numbers.
    const auto mono = AudioProcessor::convertToMono(stereo({0.5f, -0.5f, 0.25f}, {-0.5f, 0.5f, -0.25f}), Sum{});
    ASSERT_TRUE(mono);
    EXPECT_EQ(samplesOf(*mono), (std::vector<float>{0, 0, 0}));
}

// The files are made once and shared by all tests of the suite, so a test must leave them as they
// are and give its own files new names.
class AudioFileLoadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Has to come first: path() reads through this pointer.
        folder_ = new testsupport::TemporaryFolder();
        // The same click in one lossless and two lossy formats. AAC and MP3 encoders put extra
        // samples before the sound, which the loader has to take off again.
        for (const auto& [name, format, codec] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"click.wav", "wav", "pcm_s16le"}, {"click.m4a", "ipod", "aac"}, {"click.mp3", "mp3", "libmp3lame"}}) {
            mediafixtures::writeMediaFile(path(name), mediaFile(format, {audioTrack(codec, 48000, 2, 1.0, click)}));
        }
        // 44.1 kHz does not divide evenly into 16 kHz, so each read of this file depends on the
        // resampler's state.
        mediafixtures::writeMediaFile(path("chirp.wav"), mediaFile("wav", {audioTrack("pcm_s16le", 44100, 2, 3.0, chirp)}));
        // Already in the target rate and mono, so it can be read without conversion.
        mediafixtures::writeMediaFile(path("mono16k.wav"), mediaFile("wav", {audioTrack("pcm_s16le", 16000, 1, 1.0, chirp)}));
    }
    static void TearDownTestSuite() { delete folder_; }
    static std::string path(const std::string& name) { return (*folder_ / name).string(); }
    static testsupport::TemporaryFolder* folder_;
};

testsupport::TemporaryFolder* AudioFileLoadingTest::folder_ = nullptr;

TEST_F(AudioFileLoadingTest, TheClickLandsOnTheSameSampleInEveryContainer)
{
    for (const std::string name : {"click.wav", "click.m4a", "click.mp3"}) {
        SCOPED_TRACE(name);
        const auto whole = AudioProcessor::loadAudioAsFloatArray(path(name));
        EXPECT_EQ(whole.size(), 16000u);
        // One sample of leeway, for the resampler and the lossy codecs may move the peak slightly.
        // Encoder delay that was left in would move it much further.
        EXPECT_NEAR(static_cast<double>(loudest(whole)), 8000, 1);
        // From 0.25 to 0.75 s is 8000 samples, with the click (0.5 - 0.25) * 16000 = 4000 samples
        // in.
        const auto cut = AudioProcessor::loadAudioAsFloatArray(path(name), Sum{}, 0.25, 0.75);
        EXPECT_EQ(cut.size(), 8000u);
        EXPECT_NEAR(static_cast<double>(loudest(cut)), 4000, 1);
    }
}

TEST_F(AudioFileLoadingTest, ChunkedReadingEqualsAOneShotRead)
{
    AudioProcessor processor;
    // One chunk holds all 132,300 frames, so this read has no chunk edges and serves as the
    // reference for the others.
    const auto oneShot = samplesOf(processor.loadAudio(path("chirp.wav"), Sum{}, 0.0, std::nullopt, 44100 * 3));
    ASSERT_EQ(oneShot.size(), 48000u);
    // 4410 frames a chunk: 30 chunk edges, each of which would repeat or lose
    // audio if a chunk's resampler started or ended on its own.
    const auto chunked = samplesOf(processor.loadAudio(path("chirp.wav"), Sum{}, 0.0, std::nullopt, 4410));
    ASSERT_EQ(chunked.size(), oneShot.size());
    for (std::size_t i = 0; i < chunked.size(); ++i) ASSERT_NEAR(chunked[i], oneShot[i], 1e-5) << i;
    // A range read on its own (as each 600 s slice of a long file is) continues
    // the same filter: its samples are those of the whole read.
    const auto range = samplesOf(processor.loadAudio(path("chirp.wav"), Sum{}, 1.0, 2.0));
    ASSERT_EQ(range.size(), 16000u);
    // The range starts one second in, so its sample i is sample 16000 + i of the whole read.
    for (std::size_t i = 0; i < range.size(); ++i) ASSERT_NEAR(range[i], oneShot[16000 + i], 1e-5) << i;
}

TEST_F(AudioFileLoadingTest, ASixteenKilohertzMonoFileIsReadUnchanged)
{
    const auto decoded = mediafixtures::decodeAudio(path("mono16k.wav"));
    // With a start and no end, the read goes on to the end of the file: half of 16000 samples.
    const auto samples = AudioProcessor::loadAudioAsFloatArray(path("mono16k.wav"), Sum{}, 0.5);
    ASSERT_EQ(samples.size(), 8000u);
    // Compared exactly, not within a tolerance, since no resampler or mix may touch these samples.
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], decoded.channels[0][8000 + i]) << i;
}

// The default chunk holds as many bytes for any channel count: 30 s of 44.1 kHz stereo.
TEST(AudioProcessorTest, DefaultReadChunkShrinksWithTheChannelCount)
{
    // At four bytes a sample, 1,323,000 stereo frames take 10,584,000 bytes. Mono fits twice as
    // many frames into the same space.
    EXPECT_EQ(AudioProcessor::defaultReadFrameCount(2), Constants::defaultAudioReadFrameSize);
    EXPECT_EQ(AudioProcessor::defaultReadFrameCount(1), 2 * Constants::defaultAudioReadFrameSize);
    // The division gives 41,343.75 and is rounded down, so a chunk stays within the byte limit.
    EXPECT_EQ(AudioProcessor::defaultReadFrameCount(64), 41'343u); // 10,584,000 bytes / 256
    // No channels gives the same as one channel, so a count of zero must not reach the division.
    EXPECT_EQ(AudioProcessor::defaultReadFrameCount(0), 2 * Constants::defaultAudioReadFrameSize);
}

// 48,000 frames of 64 channels take two default chunks, whose edge must not show.
TEST_F(AudioFileLoadingTest, AFileOfManyChannelsReadsInDefaultChunks)
{
    // Eight of the 64 channels sound, 0, 9 and so on up to 63, each at its own frequency; the rest
    // are silent.
    const auto signal = [](int channel, double seconds) {
        return channel % 9 == 0 ? static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (200 + 10 * channel) * seconds)) : 0.0f;
    };
    mediafixtures::writePCMWav(path("many.wav"), 48000, 64, 1.0, signal);
    AudioProcessor processor;
    // One chunk for the whole file, against the default of 41,343 frames used below, which puts an
    // edge inside it.
    const auto oneShot = samplesOf(processor.loadAudio(path("many.wav"), Sum{}, 0.0, std::nullopt, 48000));
    const auto chunked = samplesOf(processor.loadAudio(path("many.wav")));
    ASSERT_EQ(oneShot.size(), 16000u);
    ASSERT_EQ(chunked.size(), oneShot.size());
    for (std::size_t i = 0; i < chunked.size(); ++i) ASSERT_NEAR(chunked[i], oneShot[i], 1e-5) << i;
    // Two silent results would also be equal, so this makes sure that there is sound to compare.
    EXPECT_GT(*std::max_element(chunked.begin(), chunked.end()), 0.01f);
}

// libswresample converts at most 64 channels; a wider file loads with the
// sound of its channels beyond those, as any other.
TEST_F(AudioFileLoadingTest, AFileWiderThanLibswresampleTakesLoads)
{
    // 65 is the first count over the limit, 255 one far beyond it.
    for (const int channels : {65, 255}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        // A tone only in the last channel.
        const auto signal = [channels](int channel, double seconds) {
            // Sound in the last channel alone is lost entirely if the channels past the limit are
            // dropped.
            return channel == channels - 1 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 300 * seconds)) : 0.0f;
        };
        const std::string name = "wide-" + std::to_string(channels) + ".wav";
        mediafixtures::writePCMWav(path(name), 16000, channels, 0.5, signal);
        const auto samples = samplesOf(AudioProcessor().loadAudio(path(name)));
        ASSERT_EQ(samples.size(), 8000u);
        // The bound shrinks with the channel count, so a mix that averages passes as well: a tone
        // of 0.5 over 65 channels is about 0.0077, against a bound of about 0.0062.
        EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.4f / static_cast<float>(channels));
    }
}

TEST_F(AudioFileLoadingTest, ADirectReadIsTheSameInAnyChunkSize)
{
    const auto decoded = mediafixtures::decodeAudio(path("mono16k.wav"));
    // 1000 frames a chunk ends the file on a short chunk; 20000 holds it all.
    for (const std::uint32_t chunk : {1000u, 20000u}) {
        SCOPED_TRACE(chunk);
        const auto samples = samplesOf(AudioProcessor().loadAudio(path("mono16k.wav"), Sum{}, 0.0, std::nullopt, chunk));
        // Exact equality: reading in pieces without resampling may not change, drop or repeat a
        // sample.
        EXPECT_EQ(samples, decoded.channels[0]);
    }
}

TEST_F(AudioFileLoadingTest, TheSlicesOfALongFileJoinWithoutSeams)
{
    // Just over one 600 s slice; the tone stays below the 4 kHz limit of 8 kHz audio.
    const double seconds = AudioProcessor::kSliceSeconds + 1.0;
    // The channels carry different tones, 300 and 800 Hz, so the mix to mono is tested across the
    // slices too.
    const auto wave = [](int channel, double t) {
        return static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (300.0 + 500.0 * channel) * t));
    };
    mediafixtures::writePCMWav(path("long8k.wav"), 8000, 2, seconds, wave);
    const auto whole = samplesOf(AudioProcessor().loadAudio(path("long8k.wav")));
    // The static function reads a long file slice by slice, while the member call above reads the
    // range as one. A seam would show as a difference near the slice's end.
    const auto sliced = AudioProcessor::loadAudioAsFloatArray(path("long8k.wav"));
    ASSERT_EQ(sliced.size(), static_cast<std::size_t>(seconds * 16000));
    ASSERT_EQ(whole.size(), sliced.size());
    for (std::size_t i = 0; i < sliced.size(); ++i) ASSERT_NEAR(sliced[i], whole[i], 1e-5) << i;

    // The same length without resampling, where joining the slices must give back the decoded
    // samples exactly.
    mediafixtures::writePCMWav(path("long16k.wav"), 16000, 1, seconds, wave);
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path("long16k.wav")), mediafixtures::decodeAudio(path("long16k.wav")).channels[0]);
}

// Both roads of a read (taken as it is, resampled) stop at a chunk once asked.
TEST_F(AudioFileLoadingTest, ARequestedStopEndsTheReadWithTheCancellationError)
{
    std::stop_source stop;
    // Asked for before the read begins, so the outcome does not depend on timing.
    stop.request_stop();
    for (const std::string name : {"mono16k.wav", "chirp.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)AudioProcessor::loadAudioAsFloatArray(path(name), Sum{}, 0.0, std::nullopt, stop.get_token()),
                     platform::CancellationError);
    }
}

TEST_F(AudioFileLoadingTest, RangesOutsideTheFileReadNothing)
{
    // The file lasts one second, so a start at 1.0 is already its end. That gives an empty result
    // and no error.
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path("click.wav"), Sum{}, 1.0).empty());
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path("click.wav"), Sum{}, 0.5, 0.5).empty());
    // An end past the file is cut to the file's length, which leaves half a second.
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path("click.wav"), Sum{}, 0.5, 9.0).size(), 8000u);
}

TEST_F(AudioFileLoadingTest, BadFilesGiveAnErrorNamingTheFile)
{
    std::ofstream(path("empty.m4a")).close();
    // No byte here is 0xFF, with which an MP3 frame header begins, so no frame can be found.
    std::ofstream(path("garbage.mp3")) << std::string(5000, '\x5a');
    // A valid file that opens well but has no audio track, which needs a message of its own.
    mediafixtures::writeMediaFile(path("video.mp4"), mediaFile("mp4", {}, 5));
    // First halves: the MP3's header still counts all its frames, the M4A
    // loses its index at the end.
    for (const std::string name : {"mp3", "m4a"}) {
        fs::copy_file(path("click." + name), path("truncated." + name));
        // Half of the file opens or fails differently for each format, yet both must be reported
        // as truncated and not give back a shorter result.
        fs::resize_file(path("truncated." + name), fs::file_size(path("truncated." + name)) / 2);
    }
    // A WAV in a format tag no decoder knows.
    mediafixtures::writePCMWav(path("unknown-codec.wav"), 48000, 2, 1.0, click);
    {
        // Opened for reading as well as writing, because writing alone would empty the file.
        std::fstream file(path("unknown-codec.wav"), std::ios::in | std::ios::out | std::ios::binary);
        // The format tag sits at byte 20 of a WAV header whose format chunk comes first. The block
        // around this closes the file, so the change is on disk before it is loaded.
        file.seekp(20);
        file.write("\x34\x12", 2);
    }
    // Each message names the file and says what is wrong with it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty.m4a", "Cannot open"},   {"garbage.mp3", "Cannot open"}, {"video.mp4", "No audio track in"},
        {"truncated.mp3", "truncated"}, {"truncated.m4a", "truncated"}, {"unknown-codec.wav", "No decoder for the audio of"},
    };
    // Ten samples at 1 Hz: 10 s, which would become 160,000 samples.
    mediafixtures::writePCMWav(path("one-hertz.wav"), 1, 1, 10.0, click);
    for (const auto& [name, what] : cases) {
        SCOPED_TRACE(name);
        try {
            (void)AudioProcessor::loadAudioAsFloatArray(path(name));
            // Records the failure and goes on, so the remaining files are still tried.
            ADD_FAILURE() << "loaded";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Case::loadAudioFailed);
            EXPECT_NE(error.message().find(path(name)), std::string::npos) << error.message();
            EXPECT_NE(error.message().find(what), std::string::npos) << error.message();
        }
    }
    try {
        (void)AudioProcessor().loadAudio(path("missing.wav"));
        ADD_FAILURE() << "loaded";
    } catch (const WhisperError& error) {
        // A missing file is found before anything is opened, and here the whole message is
        // compared, not parts of it.
        EXPECT_EQ(error, WhisperError::loadAudioFailed("Resource path does not exist " + path("missing.wav")));
    }
}

TEST_F(AudioFileLoadingTest, SeveralFilesComeBackInTheirOrder)
{
    // The file that fails comes first: its error is kept in its own place and must not stop the
    // next one from loading.
    const auto results = AudioProcessor().loadAudio({path("missing.wav"), path("click.wav")}, Sum{});
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(results[0]));
    try {
        // The error is held as a pointer, and rethrowing is the way to look at it.
        std::rethrow_exception(std::get<std::exception_ptr>(results[0]));
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Resource path does not exist " + path("missing.wav"));
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(results[1]));
    EXPECT_EQ(std::get<std::vector<float>>(results[1]).size(), 16000u);
    // The type is spelled out because bare braces could also mean an empty path, for the overload
    // that takes a single file.
    EXPECT_TRUE(AudioProcessor().loadAudio(std::vector<std::string>{}, Sum{}).empty());
}

TEST_F(AudioFileLoadingTest, FewerWorkersThanFilesStillLoadEveryFileInItsPlace)
{
    // Missing files lie between good ones. With fewer workers than files, a worker has to go on to
    // another file after an error and still store the result under the right index.
    const std::vector<std::string> paths{path("click.wav"), path("missing.wav"), path("click.wav"), path("none.wav"), path("click.wav")};
    for (const std::int64_t workers : {1, 2}) {
        const auto results = AudioProcessor().loadAudio(paths, Sum{}, workers);
        ASSERT_EQ(results.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const bool missing = i == 1 || i == 3;
            ASSERT_EQ(std::holds_alternative<std::exception_ptr>(results[i]), missing) << workers << " workers, file " << i;
            if (missing) {
                try {
                    std::rethrow_exception(std::get<std::exception_ptr>(results[i]));
                } catch (const WhisperError& error) {
                    EXPECT_EQ(error.message(), "Resource path does not exist " + paths[i]);
                }
            } else {
                EXPECT_EQ(std::get<std::vector<float>>(results[i]).size(), 16000u);
            }
        }
    }
}

TEST(AudioProcessorTest, PadOrTrimCutsAZeroExtendedWindow)
{
    std::vector<float> audio(1000);
    // Values start at 1, so a zero in the window can come from padding alone and not from the
    // audio.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i + 1);
    struct Case {
        std::int64_t startAt;
        std::int64_t length;
        std::int64_t copied; // -1: no window
    };
    // In order: all of the audio and then zeros, the last sample and then zeros, a cut from the
    // middle, a start equal to the size, and a negative start. The last two give no window, since
    // the start must lie on an existing sample.
    for (const Case c : {Case{0, 480000, 1000}, Case{999, 480000, 1}, Case{200, 300, 300}, Case{1000, 480000, -1}, Case{-1, 10, -1}}) {
        SCOPED_TRACE(c.startAt);
        LogCapture log(kestrow::Logging::LogLevel::error);
        const auto window = AudioProcessor().padOrTrim(audio, c.startAt, c.length);
        if (c.copied < 0) {
            EXPECT_FALSE(window);
            EXPECT_EQ(log.messages(), std::vector<std::string>{"startIndex is outside the buffer size"});
            continue;
        }
        ASSERT_TRUE(window);
        const auto* array = multiArrayValue(*window);
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->shape(), std::vector<std::int64_t>{c.length});
        const float* values = array->data<float>();
        for (std::int64_t i = 0; i < c.length; ++i) {
            ASSERT_EQ(values[i], i < c.copied ? audio[static_cast<std::size_t>(c.startAt + i)] : 0.0f) << i;
        }
    }
    // Empty audio has no valid start, so even 0 is outside.
    EXPECT_FALSE(AudioProcessor().padOrTrim({}, 0, 10));
}

TEST(AudioProcessorTest, AppendContentsCutsToTheFreeCapacity)
{
    // Ten of 110 frames are in use, which leaves room for 100.
    platform::PCMBuffer target(16000, 1, 110);
    target.setFrameLength(10);
    platform::PCMBuffer source(16000, 1, 150);
    std::fill_n(source.channelData(0), 150, 0.5f);
    source.setFrameLength(150);
    LogCapture log(kestrow::Logging::LogLevel::debug);
    // 100 + 51 is one frame more than the 150 in the source. Asking for too much of the source is
    // refused, whereas too little room in the target merely shortens the copy.
    EXPECT_FALSE(appendContents(target, source, 100, 51));
    EXPECT_FALSE(appendContents(target, platform::PCMBuffer(44100, 1, 10), 0, 0));
    EXPECT_TRUE(appendContents(target, source, 0, 150));
    // 10 + 100 frames: the two refused calls added nothing, and the third is cut from 150 to 100
    // and still counts as a success.
    EXPECT_EQ(target.frameLength(), 110u);
    // Frame 10 is the first one appended, right behind those already there.
    EXPECT_EQ(target.channel(0)[10], 0.5f);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Insufficient audio in buffer", "Format mismatch",
                                                        "Insufficient space in buffer, reducing frame count to fit"}));
}

TEST(AudioProcessorTest, ABufferSinkKeepsItsFramesWithinItsCapacity)
{
    PCMBufferSink sink;
    sink.prepare(16000, 2, 5);
    // Each value is one frame, even though the sink was prepared for two channels.
    sink.append(std::vector<float>{1, 2, 3});
    sink.append(std::vector<float>{4});
    // Four of five frames are in use. Two more do not fit, and the append is refused whole: the 5
    // that would still fit is not stored, as the checks on the buffer show.
    EXPECT_THROW(sink.append(std::vector<float>{5, 6}), std::out_of_range);
    // Taking the buffer needs a moved sink, which gives its frames away and is not used again.
    const platform::PCMBuffer buffer = std::move(sink).take();
    EXPECT_EQ(buffer.sampleRate(), 16000.0);
    EXPECT_EQ(buffer.channelCount(), 2);
    EXPECT_EQ(buffer.frameCapacity(), 5u);
    EXPECT_EQ(samplesOf(buffer), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(buffer.channelData(0)[4], 0.0f);
}

TEST(AudioProcessorTest, ResamplingOneBufferRoundsItsCapacity)
{
    platform::PCMBuffer buffer(44100, 1, 1000);
    for (std::size_t i = 0; i < 1000; ++i) buffer.channelData(0)[i] = chirp(0, static_cast<double>(i) / 44100);
    buffer.setFrameLength(1000);
    LogCapture log(kestrow::Logging::LogLevel::debug);
    const auto resampled = AudioProcessor::resampleAudio(buffer, 16000, 1);
    ASSERT_TRUE(resampled);
    // 1000 * 16000 / 44100 is about 362.8, rounded up to 363. Rounding down would leave no room
    // for the last frame.
    EXPECT_EQ(resampled->frameLength(), 363u);
    ASSERT_EQ(log.messages().size(), 1u);
    // Finding the text at position 0 makes this a test of the beginning. The digits after 362.8
    // are left open, as they depend on how the number is printed.
    EXPECT_EQ(log.messages()[0].rfind("Rounding buffer frame capacity from 362.8", 0), 0u) << log.messages()[0];
    EXPECT_NE(log.messages()[0].find(" to 363.0 to better fit new sample rate"), std::string::npos) << log.messages()[0];
}

} // namespace
} // namespace vocalith
