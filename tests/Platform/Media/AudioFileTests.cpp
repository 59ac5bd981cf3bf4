/*
 * Checks that audio files written to a temporary folder read back with the right samples at the
 * right frames. The tests encode signals whose value at each time and channel is known, open the
 * result with AudioFile, read into a PCMBuffer and compare with the signal. Single clicks show
 * where a sound lands, a ramp identifies frames, and constant levels identify channels. The click
 * and ramp files are written once and shared by the fixture's tests; the other tests add files of
 * their own to the same folder.
 */
#include "Platform/Media/AudioFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/PCMBuffer.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using mediafixtures::audioTrack;
using mediafixtures::mediaFile;

constexpr int kRate = 48000;
constexpr double kClickSeconds = 0.5;
// kClickSeconds in frames: 0.5 s * 48000 = 24000.
constexpr std::int64_t kClickFrame = 24000;

// One full-scale sample at kClickSeconds on every channel, silence elsewhere.
float click(int, double t) { return std::fabs(t - kClickSeconds) < 0.5 / kRate ? 0.9f : 0.0f; }

// A ramp that names its own frame, so that a read at any position can be checked.
float ramp(int channel, double t)
{
    // Rounded, not truncated: a time computed as frame / rate can come out just below the whole
    // frame, and truncation would then name the frame before. Frame 1234 gives 0.234 on channel 0
    // and -0.234 on the others; the values repeat every 1000 frames.
    const auto frame = static_cast<std::int64_t>(std::llround(t * kRate));
    return static_cast<float>((frame % 1000) / 1000.0 * (channel == 0 ? 1 : -1));
}

// Gathers channel 0 from the file's current position until a read returns 0. The total is right
// only because the buffer's channel view spans the frames just read, not its capacity: 48000
// frames in full steps of 4096 end with a read of 2944.
std::vector<float> readAll(AudioFile& file, std::size_t step)
{
    std::vector<float> samples;
    PCMBuffer buffer(file.sampleRate(), file.channelCount(), step);
    while (file.read(buffer, step) > 0) {
        const auto channel = buffer.channel(0);
        samples.insert(samples.end(), channel.begin(), channel.end());
    }
    return samples;
}

// Index of the sample with the largest magnitude, so a negative peak counts too. Equal peaks give
// the first one, and an empty vector gives 0.
std::int64_t loudest(const std::vector<float>& samples)
{
    const auto it = std::max_element(samples.begin(), samples.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return it - samples.begin();
}

class AudioFileTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the encoding is not repeated per test. Tests
    // that write further files use names different from these.
    static void SetUpTestSuite()
    {
        folder_ = new testsupport::TemporaryFolder();
        for (const auto& [name, format, codec] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"click.wav", "wav", "pcm_s16le"}, {"click.m4a", "ipod", "aac"}, {"click.mp3", "mp3", "libmp3lame"}}) {
            mediafixtures::writeMediaFile(*folder_ / name, mediaFile(format, {audioTrack(codec, kRate, 2, 1.0, click)}));
        }
        // 3 s at 48000 Hz is 144000 frames, the length that the position test counts on.
        mediafixtures::writeMediaFile(*folder_ / "ramp.wav", mediaFile("wav", {audioTrack("pcm_s16le", kRate, 2, 3.0, ramp)}));
    }
    static void TearDownTestSuite() { delete folder_; }
    static testsupport::TemporaryFolder* folder_;
};

testsupport::TemporaryFolder* AudioFileTest::folder_ = nullptr;

// AAC and MP3 encoders put extra samples before the sound. If a reader passed them on, the click
// would come later than frame 24000 and the total would exceed 48000, so the WAV file's numbers
// are expected of all three.
TEST_F(AudioFileTest, FrameZeroIsTheFirstRealSampleInEveryContainer)
{
    for (const std::string name : {"click.wav", "click.m4a", "click.mp3"}) {
        SCOPED_TRACE(name);
        AudioFile file = AudioFile::open(*folder_ / name);
        EXPECT_EQ(file.sampleRate(), kRate);
        EXPECT_EQ(file.channelCount(), 2);
        // MP3 states its length with the encoder's padding, which the decoder trims.
        EXPECT_GE(file.length(), kRate);
        const auto samples = readAll(file, 4096);
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(kRate));
        // One frame of slack, since lossy coding can move the peak slightly.
        EXPECT_NEAR(loudest(samples), kClickFrame, 1);
    }
}

TEST_F(AudioFileTest, ReadsFromAnyPositionAsASequentialReadWould)
{
    AudioFile whole = AudioFile::open(*folder_ / "ramp.wav");
    const auto expected = readAll(whole, 10000);
    // Fatal, because the loops below index into expected up to this size.
    ASSERT_EQ(expected.size(), 3u * kRate);
    AudioFile file = AudioFile::open(*folder_ / "ramp.wav");
    PCMBuffer buffer(kRate, 2, 500);
    // The order mixes jumps forward and back. 143900 lies 100 frames before the end, so that read
    // must return 100 instead of 500, and 0 comes last to show that a file read to its end can be
    // rewound.
    for (const std::int64_t at : {100000, 7, 120000, 143900, 0}) {
        SCOPED_TRACE(at);
        file.setFramePosition(at);
        const std::size_t count = file.read(buffer, 500);
        ASSERT_EQ(count, static_cast<std::size_t>(std::min<std::int64_t>(500, 3 * kRate - at)));
        // The position advances by the frames delivered, not those requested: 143900 + 100 =
        // 144000.
        EXPECT_EQ(file.framePosition(), at + static_cast<std::int64_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(buffer.channel(0)[i], expected[static_cast<std::size_t>(at) + i]) << i;
            // readAll keeps channel 0 only, but the ramp on channel 1 is its exact negative, so
            // the same values check both channels and would reveal a swap.
            ASSERT_EQ(buffer.channel(1)[i], -expected[static_cast<std::size_t>(at) + i]) << i;
        }
    }
}

TEST_F(AudioFileTest, SeekingKeepsEveryClickInPlace)
{
    // Clicks at 1, 4 and 7 s: far enough apart that each move seeks rather
    // than decoding through.
    const auto clicks = [](int, double t) {
        for (const double at : {1.0, 4.0, 7.0}) {
            if (std::fabs(t - at) < 0.5 / kRate) return 0.9f;
        }
        return 0.0f;
    };
    for (const auto& [name, format, codec] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"clicks.wav", "wav", "pcm_s16le"}, {"clicks.m4a", "ipod", "aac"}, {"clicks.mp3", "mp3", "libmp3lame"}}) {
        SCOPED_TRACE(name);
        mediafixtures::writeMediaFile(*folder_ / name, mediaFile(format, {audioTrack(codec, kRate, 2, 8.0, clicks)}));
        AudioFile file = AudioFile::open(*folder_ / name);
        PCMBuffer buffer(kRate, 2, 2000);
        // A jump ahead, one back, then one ahead again, all on the same open file. Inside the
        // loop, click is a frame number and hides the signal function of that name.
        for (const std::int64_t click : {7 * kRate, 1 * kRate, 4 * kRate}) {
            SCOPED_TRACE(click);
            // Starting 1000 frames early puts the click at index 1000 of the 2000 read. For the
            // click at 7 s, frame 336000, the read starts at 335000.
            file.setFramePosition(click - 1000);
            ASSERT_EQ(file.read(buffer, 2000), 2000u);
            const std::vector<float> samples(buffer.channel(0).begin(), buffer.channel(0).end());
            EXPECT_NEAR(loudest(samples), 1000, 1);
        }
    }
}

TEST_F(AudioFileTest, ReadsTheFirstAudioTrackInAnyLayoutAndSampleFormat)
{
    // Channel c holds a constant of (c + 1) / 10 in every file.
    const auto level = [](int channel, double) { return 0.1f * static_cast<float>(channel + 1); };
    mediafixtures::writeMediaFile(*folder_ / "six.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 6, 0.5, level)}));
    mediafixtures::writeMediaFile(*folder_ / "float.wav", mediaFile("wav", {audioTrack("pcm_f32le", 44100, 2, 0.5, level)}));
    mediafixtures::writeMediaFile(*folder_ / "flac.mkv", mediaFile("matroska", {audioTrack("flac", 32000, 3, 0.5, level)}));
    // The two tracks differ in rate and channel count, so 44100 Hz and one channel at the end of
    // the test prove that the first track was chosen.
    mediafixtures::writeMediaFile(
        *folder_ / "two-tracks.mp4",
        mediaFile("mp4", {audioTrack("aac", 44100, 1, 0.5, mediafixtures::tone(440)), audioTrack("aac", 48000, 2, 0.5, level)}, 10));
    struct Case {
        std::string name;
        double rate;
        int channels;
        // Zero demands the exact float that was written. 1e-4 leaves room for 16-bit rounding,
        // whose step is 1/32768, about 0.00003.
        double tolerance;
    };
    for (const auto& c : {Case{"six.wav", 48000, 6, 1e-4}, Case{"float.wav", 44100, 2, 0}, Case{"flac.mkv", 32000, 3, 1e-4}}) {
        SCOPED_TRACE(c.name);
        AudioFile file = AudioFile::open(*folder_ / c.name);
        ASSERT_EQ(file.sampleRate(), c.rate);
        ASSERT_EQ(file.channelCount(), c.channels);
        PCMBuffer buffer(c.rate, c.channels, 1000);
        ASSERT_EQ(file.read(buffer, 1000), 1000u);
        for (int channel = 0; channel < c.channels; ++channel) {
            EXPECT_NEAR(buffer.channel(channel)[500], 0.1f * static_cast<float>(channel + 1), c.tolerance) << channel;
        }
    }
    AudioFile first = AudioFile::open(*folder_ / "two-tracks.mp4");
    EXPECT_EQ(first.sampleRate(), 44100);
    EXPECT_EQ(first.channelCount(), 1);
}

// libswresample converts at most 64 channels: wider files keep every channel,
// each read on its own (s16 and u8 need converting, float does not).
TEST_F(AudioFileTest, ReadsEveryChannelOfFilesWiderThanLibswresampleTakes)
{
    // 65 is the first count past the limit of 64.
    for (const int channels : {65, 255}) {
        // Channel c holds its own constant, from near 0 up to 0.5.
        const auto level = [channels](int channel, double) {
            // Neighbouring channels differ by 0.5 / channels, about 0.002 at 255. That is well
            // above the s16 tolerance of 1e-4, so a channel read in another's place fails there.
            return 0.5f * static_cast<float>(channel + 1) / static_cast<float>(channels);
        };
        const std::string count = std::to_string(channels);
        mediafixtures::writePCMWav(*folder_ / ("s16-" + count + ".wav"), 16000, channels, 0.25, level, 16);
        mediafixtures::writePCMWav(*folder_ / ("u8-" + count + ".wav"), 16000, channels, 0.25, level, 8);
        mediafixtures::writeMediaFile(*folder_ / ("f32-" + count + ".wav"),
                                      mediaFile("wav", {audioTrack("pcm_f32le", 16000, channels, 0.25, level)}));
        // An 8-bit step is 1/128, so 1/127 allows an error of about one step.
        for (const auto& [name, tolerance] : {std::pair{"s16-", 1e-4}, std::pair{"u8-", 1.0 / 127}, std::pair{"f32-", 0.0}}) {
            SCOPED_TRACE(name + count);
            AudioFile file = AudioFile::open(*folder_ / (name + count + ".wav"));
            ASSERT_EQ(file.channelCount(), channels);
            PCMBuffer buffer(16000, channels, 1000);
            ASSERT_EQ(file.read(buffer, 1000), 1000u);
            for (int channel = 0; channel < channels; ++channel) {
                // level ignores its time argument, so any time gives the expected constant.
                EXPECT_NEAR(buffer.channel(channel)[500], level(channel, 0), tolerance) << channel;
            }
        }
    }
}

// Each path must fail with a MediaError whose text contains the full path: a file of no bytes, one
// of repeated bytes, a container without an audio track, a missing file and a directory. An
// exception of another type is not caught here and fails the test.
TEST_F(AudioFileTest, BadFilesFailNamingTheFile)
{
    const fs::path empty = *folder_ / "empty.m4a";
    std::ofstream(empty).close();
    const fs::path garbage = *folder_ / "garbage.mp3";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is opened.
    std::ofstream(garbage) << std::string(4000, '\x5a');
    const fs::path noAudio = *folder_ / "video.mp4";
    mediafixtures::writeMediaFile(noAudio, mediaFile("mp4", {}, 5));
    for (const fs::path& path : {empty, garbage, noAudio, *folder_ / "missing.wav", folder_->path()}) {
        SCOPED_TRACE(path);
        try {
            (void)AudioFile::open(path);
            ADD_FAILURE() << "opened";
        } catch (const MediaError& error) {
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace platform
