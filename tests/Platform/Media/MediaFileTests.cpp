/*
 * Opens generated and deliberately unsuitable paths with MediaFile and checks the tracks and
 * duration it reports or the MediaError it throws. One temporary folder, filled before the first
 * test, serves the whole suite, so tests that add entries to it remove them at their end. A
 * separate test needs no files and checks how seconds become ticks of a timescale.
 */
#include "Platform/Media/MediaFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/MediaTime.hpp"
#include "tests/Support/MediaFixtures.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using mediafixtures::audioTrack;
using mediafixtures::mediaFile;
using mediafixtures::tone;

class MediaFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = mediafixtures::makeTemporaryFolder("platform-media-file");
        mediafixtures::writeMediaFile(folder_ / "stereo.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 2, 2.0, tone(440))}));
        mediafixtures::writeMediaFile(
            folder_ / "two-tracks-and-video.mp4",
            mediaFile("mp4", {audioTrack("aac", 44100, 1, 1.0, tone(440)), audioTrack("aac", 48000, 2, 1.0, tone(880))}, 25));
        mediafixtures::writeMediaFile(folder_ / "video.mp4", mediaFile("mp4", {}, 5));
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test opens it.
        std::ofstream(folder_ / "text.wav") << "not media";
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // teardown.
        fs::remove_all(folder_, ignored);
    }
    static fs::path folder_;
};

fs::path MediaFileTest::folder_;

TEST_F(MediaFileTest, ListsAudioTracksAndDuration)
{
    struct Case {
        std::string file;
        std::vector<MediaAudioTrack> tracks;
        double duration;
    };
    // Tracks are numbered from 0 in the order they were written, and video adds no entry. The
    // picture counts give the lengths at 25 a second: 5 pictures last 0.2 s.
    const std::vector<Case> cases = {
        {"stereo.wav", {{0, 2, 48000}}, 2.0},
        {"two-tracks-and-video.mp4", {{0, 1, 44100}, {1, 2, 48000}}, 1.0},
        {"video.mp4", {}, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = MediaFile::open(folder_ / c.file);
        EXPECT_EQ(file.url(), folder_ / c.file);
        EXPECT_EQ(file.audioTracks(), c.tracks);
        // AAC is stored in frames of 1024 samples, about 23 ms at 44.1 kHz, so a length rounded up
        // to a whole frame stays within the tolerance.
        EXPECT_NEAR(file.duration(), c.duration, 0.03);
    }
}

TEST_F(MediaFileTest, FilesThatCannotBeReadAsMediaFail)
{
    for (const auto& name : {"missing.wav", "text.wav"}) {
        SCOPED_TRACE(name);
        try {
            MediaFile::open(folder_ / name);
            // Reached only when nothing was thrown. It doesn't end the test, so the next name is
            // still tried.
            ADD_FAILURE() << "opened";
        } catch (const MediaError& error) {
            EXPECT_LT(error.code(), 0);
            EXPECT_NE(error.description().find((folder_ / name).string()), std::string::npos) << error.description();
        }
    }
}

// A named pipe blocked the open inside FFmpeg until a writer came; a device
// or a folder is no media either. Each is refused before anything opens it.
TEST_F(MediaFileTest, PathsThatAreNotRegularFilesAreRefusedWithoutBlocking)
{
    const fs::path pipe = folder_ / "pipe.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder_ / "folder.wav");
    fs::create_symlink(pipe, folder_ / "link-to-pipe.wav");
    struct Case {
        fs::path path;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {pipe, "a named pipe"},
        {folder_ / "link-to-pipe.wav", "a named pipe"},
        {folder_ / "folder.wav", "a folder"},
        {"/dev/null", "a device"},
        {"/dev/zero", "a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The lambda names its return type because its two returns, a literal and the error's
        // description, could otherwise deduce different types. A successful open yields "opened",
        // which fails the comparison below.
        const auto [blocked, description] = mediafixtures::callReleasingPipe(pipe, [&]() -> std::string {
            try {
                MediaFile::open(c.path);
                return "opened";
            } catch (const MediaError& error) {
                EXPECT_LT(error.code(), 0);
                return error.description();
            }
        });
        EXPECT_FALSE(blocked) << "the open waited for a writer";
        // The message names the path as given but the kind of what it leads to: the link is
        // reported under its own name as a named pipe.
        EXPECT_EQ(description, "Cannot open " + c.path.string() + ": " + c.kind + " is not a media file");
    }
    fs::remove(pipe);
    fs::remove(folder_ / "link-to-pipe.wav");
    fs::remove(folder_ / "folder.wav");
}

// FFmpeg reads a path such as "data:,x" as a URL of its data protocol; a
// path names a file.
TEST_F(MediaFileTest, ARelativePathWithAColonNamesAFile)
{
    fs::copy_file(folder_ / "stereo.wav", folder_ / "data:,stereo.wav");
    {
        // Only a relative path can begin with "data:"; joined to the folder, as in the other
        // tests, it would begin with the folder's path.
        const mediafixtures::WorkingFolder working(folder_);
        const auto file = MediaFile::open("data:,stereo.wav");
        EXPECT_EQ(file.audioTracks(), (std::vector<MediaAudioTrack>{{0, 2, 48000}}));
        EXPECT_NEAR(file.duration(), 2.0, 0.03);
    }
    fs::remove(folder_ / "data:,stereo.wav");
}

TEST(MediaTimeTest, SecondsRoundToTheNearestTick)
{
    struct Case {
        double seconds;
        std::int64_t value;
    };
    // At 48000 ticks a second, 1.00001 s is 48000.48 ticks and rounds down, 1001/30000 s is 1601.6
    // and rounds up to 1602, and 1/96000 s is half a tick and becomes 1.
    const std::vector<Case> cases = {
        {8.0, 384000}, {1.00001, 48000}, {1.0 / 96000.0, 1}, {-0.5, -24000}, {1001.0 / 30000.0, 1602},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto time = MediaTime::fromSeconds(c.seconds, 48000);
        EXPECT_TRUE(time.valid);
        EXPECT_EQ(time.value, c.value);
        EXPECT_EQ(time.timescale, 48000);
    }
    // NaN and infinity have no nearest tick, so the result is marked invalid.
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 48000).valid);
    EXPECT_FALSE(MediaTime::fromSeconds(INFINITY, 48000).valid);
}

} // namespace
} // namespace platform
