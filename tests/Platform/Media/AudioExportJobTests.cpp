#include "Platform/Media/AudioExportJob.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/Support/MediaFixtures.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using mediafixtures::audioTrack;
using mediafixtures::mediaFile;
using mediafixtures::tone;

std::vector<fs::path> folderListing(const fs::path& folder)
{
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

class AudioExportJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        media_ = mediafixtures::makeTemporaryFolder("platform-export-media");
        // 5.1 with the tone on every channel.
        mediafixtures::writeMediaFile(media_ / "surround.wav",
                                      mediaFile("wav", {audioTrack("pcm_s16le", 48000, 6, 1.0, tone(440, 0.25))}));
        // Tracks at different rates taking turns: 44.1 kHz mono first, then 48 kHz stereo.
        mediafixtures::writeMediaFile(media_ / "mixed-rates.mp4",
                                      mediaFile("mp4",
                                                {audioTrack("aac", 44100, 1, 2.0, tone(440, 0.5, 0.0, 1.0)),
                                                 audioTrack("aac", 48000, 2, 2.0, tone(660, 0.5, 1.0))}));
        std::ofstream(media_ / "text.wav") << "not media";
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(media_, ignored);
    }
    void SetUp() override { output_ = mediafixtures::makeTemporaryFolder("platform-export-out"); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(output_, ignored);
    }

    static fs::path media_;
    fs::path output_;
};

fs::path AudioExportJobTest::media_;

TEST_F(AudioExportJobTest, WithoutATimeRangeTheWholeFileIsMixedToStereo)
{
    auto job = AudioExportJob::makeM4A(media_ / "surround.wav");
    ASSERT_NE(job, nullptr);
    job->setOutputURL(output_ / "surround.m4a");
    EXPECT_EQ(job->run(), AudioExportStatus::completed);
    EXPECT_EQ(job->status(), AudioExportStatus::completed);
    EXPECT_FALSE(job->error().has_value());
    // Only the finished file is in the folder, no temporary.
    EXPECT_EQ(folderListing(output_), std::vector<fs::path>{"surround.m4a"});

    const auto audio = mediafixtures::decodeAudio(output_ / "surround.m4a");
    EXPECT_EQ(audio.channels.size(), 2u);
    EXPECT_NEAR(audio.seconds(), 1.0, 1024.0 / 48000);
    EXPECT_GT(audio.rms(0.1, 0.9), 0.1);
}

TEST_F(AudioExportJobTest, TracksAtDifferentRatesAreResampledToTheHighest)
{
    auto job = AudioExportJob::makeM4A(media_ / "mixed-rates.mp4");
    ASSERT_NE(job, nullptr);
    job->setOutputURL(output_ / "mixed.m4a");
    job->setTimeRange({MediaTime::fromSeconds(0.5, 48000), MediaTime::fromSeconds(1.0, 48000)});
    ASSERT_EQ(job->run(), AudioExportStatus::completed) << job->error().value_or("");

    const auto audio = mediafixtures::decodeAudio(output_ / "mixed.m4a");
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels.size(), 2u);
    EXPECT_NEAR(audio.seconds(), 1.0, 1024.0 / 48000);
    // The first track is heard until 1.0 s of the source, the second after it.
    EXPECT_GT(audio.rms(0.05, 0.45), 0.1);
    EXPECT_GT(audio.rms(0.55, 0.95), 0.1);
}

TEST_F(AudioExportJobTest, AFailedRunReportsWhyAndLeavesNoFile)
{
    auto job = AudioExportJob::makeM4A(media_ / "text.wav");
    ASSERT_NE(job, nullptr);
    job->setOutputURL(output_ / "out.m4a");
    EXPECT_EQ(job->run(), AudioExportStatus::failed);
    EXPECT_EQ(static_cast<int>(job->status()), 4);
    ASSERT_TRUE(job->error().has_value());
    EXPECT_NE(job->error()->find("text.wav"), std::string::npos) << *job->error();
    EXPECT_TRUE(folderListing(output_).empty());
}

} // namespace
} // namespace platform
