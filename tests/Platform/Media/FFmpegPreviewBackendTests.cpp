#include "Platform/Media/FFmpegPreviewBackend.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/WaveformReduction.hpp"
#include "tests/Platform/Media/OneChannelVoice.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/PreviewMediaFixtures.hpp"

namespace platform {
namespace {

using previewfixtures::ClipSpec;
using previewfixtures::frameNumber;
using previewfixtures::writeClip;
using testsupport::TemporaryFolder;

class FFmpegPreviewBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TemporaryFolder();
        writeClip(path("clip.mov"), ClipSpec{});
        // The matrix as a phone writes it for a picture to be turned clockwise.
        writeClip(path("turned.mov"), ClipSpec{.displayRotation = 90});
        writeClip(path("silent-picture.mov"), ClipSpec{.audio = false});
        writeClip(path("sound.mov"), ClipSpec{.video = false});
        writeClip(path("variable.mov"), ClipSpec{.variableRate = true});
        writeClip(path("headless.mov"), ClipSpec{.droppedLeadingPackets = 3});
    }
    static void TearDownTestSuite() { delete folder_; }
    static std::filesystem::path path(const char* name) { return folder_->path() / name; }

    static PreviewSegment segment(const char* name, double sourceStart, double duration, double timelineStart, int rotation = 0)
    {
        return PreviewSegment{path(name), sourceStart, duration, timelineStart, rotation, true, true};
    }

    // The half second of sound of a one-segment composition as it plays:
    // interleaved stereo at 48 kHz, as many frames as the reader gave.
    std::vector<float> playedHalfSecond(const PreviewComposition& composition)
    {
        auto audio = backend_.openAudio(composition, 48000, 2);
        std::vector<float> sound(24000 * 2);
        std::size_t total = 0;
        while (const std::size_t got = audio->read(std::span(sound).subspan(total * 2))) {
            total += got;
        }
        sound.resize(total * 2);
        return sound;
    }

    // The same, as its left and right sides.
    std::vector<std::vector<float>> playedSides(const PreviewComposition& composition)
    {
        const std::vector<float> sound = playedHalfSecond(composition);
        std::vector<std::vector<float>> sides(2, std::vector<float>(sound.size() / 2));
        for (std::size_t frame = 0; frame < sides[0].size(); ++frame) {
            sides[0][frame] = sound[frame * 2];
            sides[1][frame] = sound[frame * 2 + 1];
        }
        return sides;
    }

    static TemporaryFolder* folder_;
    FFmpegPreviewBackend backend_{1};
};

TemporaryFolder* FFmpegPreviewBackendTest::folder_ = nullptr;

TEST_F(FFmpegPreviewBackendTest, SeekShowsTheExactFrameBetweenKeyFrames)
{
    const PreviewComposition composition{{segment("clip.mov", 0, 2, 0)}};
    auto reader = backend_.openVideo(composition, 640, 360);
    // Key frames every 12 pictures: 13, 23 and 47 are decoded from the one before.
    for (const int wanted : {0, 1, 11, 12, 13, 23, 37, 47}) {
        reader->seek(wanted / 25.0 + 0.01);
        const auto frame = reader->next();
        ASSERT_TRUE(frame.has_value()) << wanted;
        EXPECT_EQ(frameNumber(*frame), wanted);
        {
            EXPECT_EQ(frameNumber(*reader->next()), wanted + 1) << "the picture after " << wanted;
        }
    }
}

TEST_F(FFmpegPreviewBackendTest, SegmentsMapTimelineToTheirSourceRange)
{
    // The clip's second second, placed at 2 s: the timeline's 2.2 s is the file's 1.2 s.
    const PreviewComposition composition{{segment("clip.mov", 1, 1, 2)}};
    auto reader = backend_.openVideo(composition, 640, 360);
    reader->seek(2.2 + 0.01);
    const auto frame = reader->next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frameNumber(*frame), 30);
    EXPECT_NEAR(frame->time, 2.2, 1e-6);
}

TEST_F(FFmpegPreviewBackendTest, GapsGiveBlackPicturesAndSilence)
{
    const PreviewComposition composition{{segment("clip.mov", 0, 1, 0), segment("clip.mov", 0, 1, 2)}};
    EXPECT_DOUBLE_EQ(composition.duration(), 3.0);

    auto video = backend_.openVideo(composition, 640, 360);
    video->seek(1.5);
    const auto gap = video->next();
    ASSERT_TRUE(gap.has_value());
    EXPECT_TRUE(gap->black);
    video->seek(2.0);
    const auto after = video->next();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->black);
    EXPECT_EQ(frameNumber(*after), 0);

    auto audio = backend_.openAudio(composition, 48000, 2);
    std::vector<float> sound(3 * 48000 * 2, 7.0f);
    audio->seek(0);
    std::size_t total = 0;
    while (const std::size_t got = audio->read(std::span(sound).subspan(total * 2))) {
        total += got;
    }
    ASSERT_EQ(total, 3u * 48000u);
    const auto peak = [&](double from, double to) {
        float result = 0;
        for (auto index = static_cast<std::size_t>(from * 48000) * 2; index < static_cast<std::size_t>(to * 48000) * 2; ++index) {
            result = std::max(result, std::fabs(sound[index]));
        }
        return result;
    };
    // A mono tone of 0.5 on both channels, 3 dB down.
    EXPECT_GT(peak(0.01, 0.99), 0.3f);
    EXPECT_EQ(peak(1.0, 2.0), 0.0f);
    EXPECT_GT(peak(2.01, 2.99), 0.3f);

    const auto points = backend_.waveform(composition, 30, {});
    ASSERT_EQ(points.size(), 30u);
    EXPECT_GT(points.front(), 0.4f);
    EXPECT_GT(points.back(), 0.4f);
    for (std::size_t index = 10; index < 20; ++index) EXPECT_EQ(points[index], 0.0f) << "the middle second is a gap: " << index;
}

// However many clips and buffers a timeline has, its waveform is the points
// the strip draws, each share of the timeline with its own loudest buffer.
TEST_F(FFmpegPreviewBackendTest, AWaveformOfManyClipsHoldsWhatTheStripDraws)
{
    // 2,000 quarter seconds of sound (some 24,000 buffers), a quarter second of gap after each.
    PreviewComposition composition;
    for (int index = 0; index < 2000; ++index) {
        composition.segments.push_back(PreviewSegment{path("sound.mov"), 0.25 * (index % 4), 0.25, 0.5 * index, 0, false, true});
    }
    const auto points = backend_.waveform(composition, 1000, {});
    ASSERT_EQ(points.size(), 1000u);
    for (std::size_t index = 0; index < points.size(); ++index) {
        // Each point is a share of about 1 s: two clips and their gaps.
        EXPECT_GT(points[index], 0.4f) << index;
    }
    EXPECT_EQ(backend_.waveform(composition, 1, {}).size(), 1u);
}

// A timeline cut from many files: the waveform keeps only a few of them open,
// and each clip still gets the peaks of its own range, whether its file is
// open from the clip before (a seek back) or opened again. Drawn in a child
// left 16 free descriptors, for 48 files.
TEST_F(FFmpegPreviewBackendTest, AWaveformOfManyFilesKeepsFewOpen)
{
    constexpr int files = 48;
    std::vector<PreviewSegment> clips;
    for (int index = 0; index < files; ++index) {
        const auto link = folder_->path() / ("sound-" + std::to_string(index) + ".mov");
        std::filesystem::create_symlink(path("sound.mov"), link);
        clips.push_back(PreviewSegment{link, 1.0, 0.5, 0, 0, true, true});
        clips.push_back(PreviewSegment{link, 0.0, 0.5, 0, 0, true, true});
    }
    for (int index = 0; index < files; ++index) clips.push_back(PreviewSegment{clips[2 * index].url, 0.5, 0.5, 0, 0, true, true});
    FFmpegPreviewBackend oneThread(1, 1);
    std::vector<float> expected;
    PreviewComposition composition;
    // Three points a clip: laid end to end, each clip's points are its own.
    for (PreviewSegment clip : clips) {
        const auto alone = oneThread.waveform(PreviewComposition{{clip}}, 3, {});
        ASSERT_FALSE(alone.empty());
        expected.insert(expected.end(), alone.begin(), alone.end());
        clip.timelineStart = composition.duration();
        composition.segments.push_back(clip);
    }

    const pid_t child = ::fork();
    if (child == 0) {
        // The limit bounds descriptor numbers: the lowest one that leaves 16 free below it.
        std::vector<int> open;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            open.push_back(std::stoi(entry.path().filename().string()));
        }
        int bound = 0;
        for (int free = 0; free < 16; ++bound) free += std::find(open.begin(), open.end(), bound) == open.end() ? 1 : 0;
        const rlimit limit{static_cast<rlim_t>(bound), static_cast<rlim_t>(bound)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        try {
            ::_exit(oneThread.waveform(composition, expected.size(), {}) == expected ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other peaks, 2: the files could not be opened, 3: no limit set";
}

// Counts with a standard layout and counts without one (9, 10, 12, 32, 64) alike play as
// stereo holding the sound of every channel but 5.1's and 7.1's low frequencies (channel 3;
// each channel's own tone on a side at no less than half of an even share, each side carrying
// the mix), and draw their waveform.
TEST_F(FFmpegPreviewBackendTest, AnyChannelCountPlaysAsStereo)
{
    constexpr double amplitude = 0.5;
    for (const int channels : {2, 6, 8, 9, 10, 12, 16, 24, 32, 64}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const auto source = folder_->path() / ("channels-" + std::to_string(channels) + ".wav");
        mediafixtures::writeMediaFile(
            source, mediafixtures::mediaFile(
                        "wav", {mediafixtures::audioTrack("pcm_s16le", 16000, channels, 0.5, mediafixtures::channelTones(amplitude))}));
        const PreviewComposition composition{{PreviewSegment{source, 0, 0.5, 0, 0, false, true}}};

        const auto sides = playedSides(composition);
        ASSERT_EQ(sides[0].size(), 24000u);
        const auto shares = mediafixtures::channelShares(sides, 48000, channels, amplitude, 0.1, 0.4);
        for (int c = 0; c < channels; ++c) {
            const double share = shares.perInput[static_cast<std::size_t>(c)];
            if ((channels == 6 || channels == 8) && c == 3) {
                EXPECT_LT(share, 0.01) << "channel " << c;
            } else {
                EXPECT_GE(share, 0.5) << "channel " << c;
            }
        }
        EXPECT_GE(shares.perOutput[0], 0.5) << "left";
        EXPECT_GE(shares.perOutput[1], 0.5) << "right";

        const auto peaks = backend_.waveform(composition, 50, {});
        ASSERT_FALSE(peaks.empty());
        EXPECT_GT(*std::max_element(peaks.begin(), peaks.end()), 0.2f);
    }
}

// Dialogue on one channel plays at its level, as its layout's standard mix or the engine's
// own channel sum keeps it.
TEST_F(FFmpegPreviewBackendTest, DialogueOnOneChannelKeepsItsLevel)
{
    constexpr double amplitude = 0.1;
    for (const auto& voice : testsupport::oneChannelVoices()) {
        SCOPED_TRACE(std::to_string(voice.channels) + " channels, tone on " + std::to_string(voice.channel));
        const auto source = folder_->path() / ("dialogue-" + voice.name() + ".wav");
        mediafixtures::writeMediaFile(
            source,
            mediafixtures::mediaFile("wav", {mediafixtures::audioTrack(
                                                "pcm_s16le", 16000, voice.channels, 0.5,
                                                mediafixtures::toneOn(voice.channel, testsupport::kOneChannelVoiceFrequency, amplitude))}));
        const auto sides = playedSides(PreviewComposition{{PreviewSegment{source, 0, 0.5, 0, 0, false, true}}});
        testsupport::expectHeardOnEachSide(sides, 48000, voice, amplitude);
    }
}

// libswresample converts at most 64 channels: wider files play as stereo too.
TEST_F(FFmpegPreviewBackendTest, FilesWiderThanLibswresampleTakesPlayAsStereo)
{
    for (const int channels : {65, 255}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const auto source = folder_->path() / ("wide-" + std::to_string(channels) + ".wav");
        mediafixtures::writeMediaFile(source, mediafixtures::mediaFile("wav", {mediafixtures::audioTrack("pcm_s16le", 16000, channels, 0.5,
                                                                                                         mediafixtures::tone(440, 0.25))}));
        const PreviewComposition composition{{PreviewSegment{source, 0, 0.5, 0, 0, false, true}}};
        const std::vector<float> sound = playedHalfSecond(composition);
        const std::size_t total = sound.size() / 2;
        ASSERT_EQ(total, 24000u);
        float left = 0;
        float right = 0;
        for (std::size_t frame = 4800; frame < 19200; ++frame) {
            left = std::max(left, std::fabs(sound[frame * 2]));
            right = std::max(right, std::fabs(sound[frame * 2 + 1]));
        }
        EXPECT_GT(left, 0.1f);
        EXPECT_GT(right, 0.1f);
    }
}

TEST_F(FFmpegPreviewBackendTest, EachSegmentKeepsItsOwnRotation)
{
    const auto turned = backend_.probe(path("turned.mov"));
    EXPECT_EQ(turned.rotation, 90);
    EXPECT_EQ(backend_.probe(path("clip.mov")).rotation, 0);

    // The turned clip last: its rotation must not reach the first clip.
    const PreviewComposition composition{{segment("clip.mov", 0, 1, 0), segment("turned.mov", 0, 1, 1, turned.rotation)}};
    auto reader = backend_.openVideo(composition, 640, 360);
    reader->seek(0.5 + 0.01);
    const auto upright = reader->next();
    ASSERT_TRUE(upright.has_value());
    EXPECT_GT(upright->width, upright->height);
    EXPECT_EQ(frameNumber(*upright), 12);
    reader->seek(1.5 + 0.01);
    const auto sideways = reader->next();
    ASSERT_TRUE(sideways.has_value());
    EXPECT_LT(sideways->width, sideways->height);
    EXPECT_EQ(frameNumber(*sideways, 90), 12);
}

TEST_F(FFmpegPreviewBackendTest, ProbeTellsTracksAndRefusesWhatIsNoMedia)
{
    const auto picture = backend_.probe(path("silent-picture.mov"));
    EXPECT_TRUE(picture.hasVideo);
    EXPECT_FALSE(picture.hasAudio);
    const auto sound = backend_.probe(path("sound.mov"));
    EXPECT_FALSE(sound.hasVideo);
    EXPECT_TRUE(sound.hasAudio);

    EXPECT_THROW((void)backend_.probe(path("missing.mov")), MediaError);
    const auto fifo = path("pipe.mov");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Refused before anything reads from it: no writer ever appears.
    EXPECT_THROW((void)backend_.probe(fifo), MediaError);
}

TEST_F(FFmpegPreviewBackendTest, ClipsWithoutPictureOrSoundPlayBlackOrSilent)
{
    const auto peaks = backend_.waveform(PreviewComposition{{{path("silent-picture.mov"), 0, 1, 0, 0, true, false}}}, 1400, {});
    EXPECT_TRUE(peaks.empty());
    auto video = backend_.openVideo(PreviewComposition{{{path("sound.mov"), 0, 1, 0, 0, false, true}}}, 64, 64);
    video->seek(0.5);
    const auto frame = video->next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->black);
}

TEST_F(FFmpegPreviewBackendTest, SeeksOutsideTheCompositionAreClamped)
{
    const PreviewComposition composition{{segment("clip.mov", 0, 2, 0)}};
    auto reader = backend_.openVideo(composition, 640, 360);
    reader->seek(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(frameNumber(*reader->next()), 0);
    reader->seek(-1);
    EXPECT_EQ(frameNumber(*reader->next()), 0);
    reader->seek(100);
    EXPECT_FALSE(reader->next().has_value());

    auto audio = backend_.openAudio(composition, 48000, 1);
    std::vector<float> sound(256);
    audio->seek(100);
    EXPECT_EQ(audio->read(sound), 0u);
    audio->seek(-1);
    EXPECT_EQ(audio->read(sound), 256u);
}

TEST_F(FFmpegPreviewBackendTest, SeekIsExactAtAVariableFrameRate)
{
    const ClipSpec spec{.variableRate = true};
    const PreviewComposition composition{{segment("variable.mov", 0, 2.4, 0)}};
    auto reader = backend_.openVideo(composition, 640, 360);
    for (const int wanted : {4, 5, 9, 10, 14, 30}) {
        // Just before the next picture, which is one or two ticks later.
        const double next = static_cast<double>(previewfixtures::pictureTicks(spec, wanted + 1)) / spec.fps;
        reader->seek(next - 0.005);
        const auto frame = reader->next();
        ASSERT_TRUE(frame.has_value()) << wanted;
        EXPECT_EQ(frameNumber(*frame), wanted);
    }
}

TEST_F(FFmpegPreviewBackendTest, AFileWithoutALeadingKeyFrameStillPlays)
{
    const PreviewComposition composition{{segment("headless.mov", 0, 2, 0)}};
    auto reader = backend_.openVideo(composition, 640, 360);
    reader->seek(0);
    int frames = 0;
    while (reader->next() && frames < 100) {
        ++frames;
    }
    EXPECT_GT(frames, 30) << "the pictures from the first key frame on";
    reader->seek(1.0 + 0.01);
    const auto frame = reader->next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frameNumber(*frame), 25);
}

// Ten shares of a 10 s timeline: a buffer counts in each share it sounds in,
// and only where it is the loudest.
TEST(WaveformReduction, KeepsTheLargestPeakOfEachShare)
{
    struct Case {
        double from;
        double to;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {2.2, 2.4, {0.1f, 0.1f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},
        {2.5, 4.0, {0.1f, 0.1f, 0.5f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},  // ends where the fifth share begins
        {4.0, 4.0, {0.1f, 0.1f, 0.1f, 0.1f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},  // no length: where it begins
        {9.9, 12.0, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.5f}}, // past the end: the last share
        {-1.0, 0.5, {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},
    };
    for (const auto& [from, to, expected] : cases) {
        std::vector<float> points(10, 0.1f);
        WaveformReduction::add(points, 10.0, from, to, 0.5f);
        WaveformReduction::add(points, 10.0, from, to, 0.05f);
        EXPECT_EQ(points, expected) << from << " to " << to;
    }
    std::vector<float> points{0.2f, 0.6f, 0.0f};
    WaveformReduction::merge(points, std::vector<float>{0.3f, 0.1f, 0.0f});
    EXPECT_EQ(points, (std::vector<float>{0.3f, 0.6f, 0.0f}));
}

} // namespace
} // namespace platform
