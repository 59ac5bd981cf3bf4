#include "Platform/Media/AudioExportJob.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "tests/Platform/Media/OneChannelVoice.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/RussianLocale.hpp"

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
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::readFile;

// The job's error after a failed run, or "completed".
std::string runToFailure(AudioExportJob& job)
{
    if (job.run() == AudioExportStatus::completed) {
        return "completed";
    }
    EXPECT_EQ(job.status(), AudioExportStatus::failed);
    return job.error().value_or("failed without an error");
}

constexpr double kToneRMS = 0.5 / std::numbers::sqrt2;

class AudioExportJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        media_ = mediafixtures::makeTemporaryFolder("platform-export-media");
        // 5.1 with the tone on every channel.
        mediafixtures::writeMediaFile(media_ / "surround.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 6, 1.0, tone(440, 0.25))}));
        // Tracks at different rates taking turns: 44.1 kHz mono first, then 48 kHz stereo.
        mediafixtures::writeMediaFile(media_ / "mixed-rates.mp4",
                                      mediaFile("mp4", {audioTrack("aac", 44100, 1, 2.0, tone(440, 0.5, 0.0, 1.0)),
                                                        audioTrack("aac", 48000, 2, 2.0, tone(660, 0.5, 1.0))}));
        std::ofstream(media_ / "text.wav") << "not media";
        using mediafixtures::writePCMWav;
        // 131 KB at 1 Hz in blocks of 65535 bytes: 18 hours of audio, each
        // packet 32767 samples that become 240 million at 7350 Hz.
        writePCMWav(media_ / "1hz-big-blocks.wav", 1, 1, 65535, tone(0.1), 16, 65535);
        writePCMWav(media_ / "1hz.wav", 1, 2, 1024, tone(0.1));
        writePCMWav(media_ / "3999hz.wav", 3999, 1, 2, tone(500));
        writePCMWav(media_ / "768001hz.wav", 768001, 1, 0.5, tone(500));
        // The edges of the accepted rates; 4 kHz in 8-bit blocks of 65535
        // bytes (16 s each) with a tone from 20 s, converted in pieces.
        writePCMWav(media_ / "4000hz-big-blocks.wav", 4000, 1, 40, tone(500, 0.5, 20), 8, 65535);
        writePCMWav(media_ / "768000hz.wav", 768000, 1, 2, tone(500, 0.5, 1));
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

// Counts with a standard layout and counts without one (9, 10, 12, 32, 64) alike become
// stereo holding the sound of every channel but 5.1's and 7.1's low frequencies (channel 3):
// each channel's own tone is on a side at no less than half of an even share, and each side
// carries the mix.
TEST_F(AudioExportJobTest, AnyChannelCountIsMixedToStereo)
{
    constexpr double amplitude = 0.5;
    for (const int channels : {2, 6, 8, 9, 10, 12, 16, 24, 32, 64}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const fs::path source = output_ / ("channels-" + std::to_string(channels) + ".wav");
        mediafixtures::writeMediaFile(
            source, mediaFile("wav", {audioTrack("pcm_s16le", 16000, channels, 0.5, mediafixtures::channelTones(amplitude))}));
        auto job = AudioExportJob::makeM4A(source);
        ASSERT_NE(job, nullptr);
        job->setOutputURL(output_ / ("channels-" + std::to_string(channels) + ".m4a"));
        ASSERT_EQ(job->run(), AudioExportStatus::completed) << job->error().value_or("");
        const auto audio = mediafixtures::decodeAudio(output_ / ("channels-" + std::to_string(channels) + ".m4a"));
        ASSERT_EQ(audio.channels.size(), 2u);
        EXPECT_NEAR(audio.seconds(), 0.5, 1024.0 / 16000);
        const auto shares = mediafixtures::channelShares(audio.channels, audio.sampleRate, channels, amplitude, 0.1, 0.4);
        for (int c = 0; c < channels; ++c) {
            const double share = shares.perInput[static_cast<std::size_t>(c)];
            if ((channels == 6 || channels == 8) && c == 3) {
                EXPECT_LT(share, 0.02) << "channel " << c;
            } else {
                EXPECT_GE(share, 0.5) << "channel " << c;
            }
        }
        EXPECT_GE(shares.perOutput[0], 0.5) << "left";
        EXPECT_GE(shares.perOutput[1], 0.5) << "right";
    }
}

// Dialogue on one channel reaches the export at its level, as its layout's standard mix or
// the engine's own channel sum keeps it.
TEST_F(AudioExportJobTest, DialogueOnOneChannelKeepsItsLevel)
{
    constexpr double amplitude = 0.1; // -20 dB
    for (const auto& voice : testsupport::oneChannelVoices()) {
        SCOPED_TRACE(std::to_string(voice.channels) + " channels, tone on " + std::to_string(voice.channel));
        const fs::path source = output_ / (voice.name() + ".wav");
        mediafixtures::writeMediaFile(
            source,
            mediaFile("wav", {audioTrack("pcm_s16le", 48000, voice.channels, 0.5,
                                         mediafixtures::toneOn(voice.channel, testsupport::kOneChannelVoiceFrequency, amplitude))}));
        auto job = AudioExportJob::makeM4A(source);
        ASSERT_NE(job, nullptr);
        job->setOutputURL(output_ / (voice.name() + ".m4a"));
        ASSERT_EQ(job->run(), AudioExportStatus::completed) << job->error().value_or("");
        const auto audio = mediafixtures::decodeAudio(output_ / (voice.name() + ".m4a"));
        testsupport::expectHeardOnEachSide(audio.channels, audio.sampleRate, voice, amplitude);
    }
}

// libswresample converts at most 64 channels ("Cannot set up the audio
// conversion: Invalid argument"): wider files are mixed to stereo too.
TEST_F(AudioExportJobTest, FilesWiderThanLibswresampleTakesAreMixedToStereo)
{
    for (const int channels : {65, 255}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const fs::path source = output_ / ("wide-" + std::to_string(channels) + ".wav");
        mediafixtures::writeMediaFile(source, mediaFile("wav", {audioTrack("pcm_s16le", 16000, channels, 0.5, tone(440, 0.25))}));
        auto job = AudioExportJob::makeM4A(source);
        ASSERT_NE(job, nullptr);
        job->setOutputURL(output_ / ("wide-" + std::to_string(channels) + ".m4a"));
        ASSERT_EQ(job->run(), AudioExportStatus::completed) << job->error().value_or("");
        const auto audio = mediafixtures::decodeAudio(output_ / ("wide-" + std::to_string(channels) + ".m4a"));
        EXPECT_EQ(audio.channels.size(), 2u);
        EXPECT_NEAR(audio.seconds(), 0.5, 1024.0 / 16000);
        EXPECT_GT(audio.rms(0.1, 0.4), 0.1);
    }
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

TEST_F(AudioExportJobTest, SourcesThatAreNotRegularFilesAreRefusedWithoutBlocking)
{
    const fs::path pipe = output_ / "pipe.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(output_ / "folder.wav");
    struct Case {
        fs::path source;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {pipe, "a named pipe"},
        {output_ / "folder.wav", "a folder"},
        {"/dev/null", "a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.string());
        auto job = AudioExportJob::makeM4A(c.source);
        ASSERT_NE(job, nullptr);
        job->setOutputURL(output_ / "out.m4a");
        const auto [blocked, error] = mediafixtures::callReleasingPipe(pipe, [&] { return runToFailure(*job); });
        EXPECT_FALSE(blocked) << "the job waited for a writer";
        EXPECT_EQ(error, "Cannot open " + c.source.string() + ": " + c.kind + " is not a media file");
        EXPECT_EQ(folderListing(output_), (std::vector<fs::path>{"folder.wav", "pipe.wav"}));
    }
}

// Renaming the finished file over the output would replace the source.
TEST_F(AudioExportJobTest, AnOutputThatIsTheSourceOrAFolderIsRefused)
{
    const fs::path source = output_ / "source.wav";
    fs::copy_file(media_ / "surround.wav", source);
    const std::string original = readFile(source);
    fs::create_directory(output_ / "sub");
    fs::create_hard_link(source, output_ / "hard-link.wav");
    fs::create_symlink(source, output_ / "link.wav");
    fs::create_directory(output_ / "folder.m4a");
    const auto listing = folderListing(output_);

    struct Case {
        fs::path output;
        std::string error;
    };
    const auto same = [&](const fs::path& output) {
        return Case{output, "Cannot write " + output.string() + ": the output path is the source file " + source.string()};
    };
    const std::vector<Case> cases = {
        same(source),
        same(output_ / "." / "sub" / ".." / "source.wav"),
        same(output_ / "hard-link.wav"),
        same(output_ / "link.wav"),
        {output_ / "folder.m4a", "Cannot write " + (output_ / "folder.m4a").string() + ": the output path is a folder"},
        {output_ / "sub" / "", "Cannot write " + (output_ / "sub" / "").string() + ": the output path is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.string());
        auto job = AudioExportJob::makeM4A(source);
        ASSERT_NE(job, nullptr);
        job->setOutputURL(c.output);
        EXPECT_EQ(runToFailure(*job), c.error);
        EXPECT_TRUE(readFile(source) == original) << "source changed";
        EXPECT_EQ(folderListing(output_), listing);
        EXPECT_TRUE(fs::is_empty(output_ / "folder.m4a"));
    }
}

TEST_F(AudioExportJobTest, SampleRatesOutsideTheAcceptedRangeAreRefused)
{
    struct Case {
        std::string file;
        int rate;
    };
    const std::vector<Case> cases = {
        {"1hz-big-blocks.wav", 1},
        {"1hz.wav", 1},
        {"3999hz.wav", 3999},
        {"768001hz.wav", 768001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto job = AudioExportJob::makeM4A(media_ / c.file);
        ASSERT_NE(job, nullptr);
        job->setOutputURL(output_ / "out.m4a");
        // A range of one second: the refusal does not depend on the length.
        job->setTimeRange({MediaTime::fromSeconds(0, 48000), MediaTime::fromSeconds(1, 48000)});
        EXPECT_EQ(runToFailure(*job), "Cannot export the audio of " + (media_ / c.file).string() + ": its sample rate of " +
                                          std::to_string(c.rate) + " Hz is outside 4000-768000 Hz");
        EXPECT_TRUE(folderListing(output_).empty());
    }
}

TEST_F(AudioExportJobTest, RatesAtTheEdgesOfTheAcceptedRangeAreConverted)
{
    struct Case {
        std::string file;
        double start;
        double duration;
        double onset;
        int outputRate;
    };
    const std::vector<Case> cases = {
        // Across a block boundary (at 16.38 s) to the tone at 20 s.
        {"4000hz-big-blocks.wav", 10, 15, 10, 7350},
        {"768000hz.wav", 0.5, 1, 0.5, 96000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto job = AudioExportJob::makeM4A(media_ / c.file);
        ASSERT_NE(job, nullptr);
        job->setOutputURL(output_ / "out.m4a");
        job->setTimeRange({MediaTime::fromSeconds(c.start, 48000), MediaTime::fromSeconds(c.duration, 48000)});
        ASSERT_EQ(runToFailure(*job), "completed");

        const auto audio = mediafixtures::decodeAudio(output_ / "out.m4a");
        EXPECT_EQ(audio.sampleRate, c.outputRate);
        EXPECT_NEAR(audio.seconds(), c.duration, 1024.0 / c.outputRate);
        const auto onset = audio.onset(kToneRMS / 2);
        ASSERT_TRUE(onset.has_value());
        EXPECT_NEAR(*onset, c.onset, 0.005);
        EXPECT_LT(audio.rms(0, c.onset - 0.05), 0.02);
        // Whole pieces, none lost or repeated: the tone runs on evenly.
        for (double t = c.onset + 0.05; t + 0.5 < audio.seconds(); t += 0.5) {
            EXPECT_NEAR(audio.rms(t, t + 0.5), kToneRMS, 0.03) << "at " << t << " s";
        }
    }
}

// Caller-supplied ranges of any 64-bit tick counts: no arithmetic on them
// overflows (the sanitizer build checks), and a range reaching further than
// the job can count is refused.
TEST_F(AudioExportJobTest, TimeRangesBeyondWhatCanBeCountedAreRefused)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string name;
        MediaTime start;
        MediaTime duration;
    };
    const std::vector<Case> cases = {
        // 1e14 s from 1e14 s, as AudioRangeExporter makes it from a plan.
        {"1e14 s for 1e14 s", MediaTime::fromSeconds(1e14, 48000), MediaTime::fromSeconds(1e14, 48000)},
        {"1.5e14 s for 1 s", MediaTime::fromSeconds(1.5e14, 48000), MediaTime::fromSeconds(1, 48000)},
        {"the largest ticks", MediaTime{kMax, 1, true}, MediaTime{kMax, 1, true}},
        {"the most negative ticks", MediaTime{-kMax, 1, true}, MediaTime{-kMax, 1, true}},
        {"1 s for the largest ticks", MediaTime{1, 1, true}, MediaTime{kMax, 1, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = AudioExportJob::makeM4A(media_ / "surround.wav");
        ASSERT_NE(job, nullptr);
        job->setOutputURL(output_ / "out.m4a");
        job->setTimeRange({c.start, c.duration});
        const std::string error = runToFailure(*job);
        EXPECT_EQ(error.rfind("Cannot export the time range from ", 0), 0u) << error;
        EXPECT_NE(error.find("from the file's start"), std::string::npos) << error;
        EXPECT_TRUE(folderListing(output_).empty());
    }
    {
        // A Russian desktop's locale (Qt sets the process's from the environment) wrote "1,5e+14 s".
        const testsupport::RussianLocale russian;
        auto job = AudioExportJob::makeM4A(media_ / "surround.wav");
        job->setOutputURL(output_ / "out.m4a");
        job->setTimeRange({cases[1].start, cases[1].duration});
        const std::string error = runToFailure(*job);
        EXPECT_EQ(error.rfind("Cannot export the time range from 1.5e+14 s for 1 s: it reaches beyond 9e+12 s", 0), 0u) << error;
    }
    // A long range within what can be counted runs to the file's end.
    auto job = AudioExportJob::makeM4A(media_ / "surround.wav");
    job->setOutputURL(output_ / "out.m4a");
    job->setTimeRange({MediaTime::fromSeconds(0.5, 48000), MediaTime{8'000'000'000'000, 1, true}});
    ASSERT_EQ(runToFailure(*job), "completed");
    EXPECT_NEAR(mediafixtures::decodeAudio(output_ / "out.m4a").seconds(), 0.5, 1024.0 / 48000);
}

// FFmpeg reads "data:,x" or "md5:x" as URLs of other protocols; the job's
// paths are files.
TEST_F(AudioExportJobTest, RelativePathsWithAColonNameFiles)
{
    fs::copy_file(media_ / "surround.wav", output_ / "data:,surround.wav");
    const mediafixtures::WorkingFolder working(output_);
    auto job = AudioExportJob::makeM4A("data:,surround.wav");
    ASSERT_NE(job, nullptr);
    job->setOutputURL("md5:surround.m4a");
    ASSERT_EQ(runToFailure(*job), "completed");
    EXPECT_EQ(folderListing(output_), (std::vector<fs::path>{"data:,surround.wav", "md5:surround.m4a"}));
    EXPECT_NEAR(mediafixtures::decodeAudio(output_ / "md5:surround.m4a").seconds(), 1.0, 1024.0 / 48000);
}

} // namespace
} // namespace platform
