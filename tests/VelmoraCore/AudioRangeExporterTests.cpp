/*
 * Runs AudioRangeExporter on media files written for the suite: planning a slice's range, cutting
 * and mixing it into an M4A file, and refusing what cannot be exported. The source files are made
 * once and shared, while each test gets its own output folder, so a folder listing shows exactly
 * what an export left behind. Successful exports are mostly checked by decoding the result and
 * measuring where the tone starts and how loud it is. Failed ones are checked by the error's kind
 * and text, and by the output path being as it was before.
 */
#include "VelmoraCore/AudioRangeExporter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Media/MediaError.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/ReadFile.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// One AAC frame at 48 kHz: the tolerance of a duration read back.
constexpr double kAACFrame = 1024.0 / 48000.0;
// The loud part of the fixtures: a 0.5 sine, RMS about 0.354.
constexpr double kToneRMS = 0.5 / std::numbers::sqrt2;
// At 48 kHz this is sample 312000, which is not a multiple of the 1024-sample AAC frame.
constexpr double kToneStart = 6.5;

// Builds a slice whose asset starts at timecode 3600 s, so the source timecode and the position in
// the file differ: an offset of 8 s has timecode 3608 s. Code that took the timecode for a file
// position would land far outside these short files. The file is not opened here, so the path may
// be one that does not exist.
TimelineMediaSlice sliceOf(const fs::path& file, RationalTime offset, RationalTime duration)
{
    MediaAsset asset;
    asset.id = "r2";
    asset.name = file.stem().string();
    asset.url = file;
    asset.start = RationalTime(3600, 1);
    return TimelineMediaSlice{
        .asset = asset,
        .clipName = file.stem().string(),
        .timelineStart = RationalTime(0, 1),
        .sourceTimecode = RationalTime(3600, 1) + offset,
        .mediaOffset = offset,
        .duration = duration,
        .role = std::nullopt,
    };
}

// Gives the bare names in one folder, without descending into subfolders. Hidden files are listed
// too, so a leftover temporary file would show up. The names are sorted because directory
// iteration has no fixed order, and the tests compare whole lists.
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

// The exportFailed message of an export that must fail that way.
std::string exportFailure(const TimelineMediaSlice& slice, const fs::path& output, const std::optional<AudioRangePlan>& plan = std::nullopt)
{
    try {
        AudioRangeExporter::exportRange(slice, output, plan);
    } catch (const AudioExportError& error) {
        // A wrong kind is recorded without ending the function, which must still return a string
        // for the caller to compare.
        EXPECT_EQ(error.kind(), AudioExportError::Case::exportFailed) << error.description();
        // The description is a fixed prefix plus the message, so callers need to compare only the
        // message.
        EXPECT_EQ(error.description(), "Не удалось извлечь звук: " + error.message());
        return error.message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return std::string("another error: ") + error.what();
    }
    // Reached only when the export did not throw; the returned text then also fails a caller that
    // expects a certain message.
    ADD_FAILURE() << "exported";
    return "exported";
}

class AudioRangeExporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        media_ = mediafixtures::makeTemporaryFolder("velmora-exporter-media");
        using mediafixtures::audioTrack;
        using mediafixtures::mediaFile;
        using mediafixtures::tone;
        using mediafixtures::writeMediaFile;
        // 10 s of stereo silence with a 1 kHz tone from 6.5 s, as PCM and as AAC.
        writeMediaFile(media_ / "late-tone.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 2, 10.0, tone(1000, 0.5, kToneStart))}));
        // The same signal in compressed packets, so that a range can start in the middle of one.
        writeMediaFile(media_ / "late-tone.m4a", mediaFile("mp4", {audioTrack("aac", 48000, 2, 10.0, tone(1000, 0.5, kToneStart))}));
        // The empty track list makes a file that opens as media but has no sound.
        writeMediaFile(media_ / "video-only.mp4", mediaFile("mp4", {}, 5));
        // Two mono tracks taking turns: a tone on the first for 2 s, then on the second.
        writeMediaFile(
            media_ / "two-tracks.mp4",
            mediaFile("mp4", {audioTrack("aac", 48000, 1, 4.0, tone(700, 0.5, 0, 2)), audioTrack("aac", 48000, 1, 4.0, tone(900, 0.5, 2))},
                      100));
        // 0.03 s is 1440 samples, less than one and a half AAC frames.
        writeMediaFile(media_ / "short.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 2, 0.03, tone(440))}));
        // Differs from the other sources in rate, channel count and a name outside ASCII; its tone
        // starts at 1.0 s.
        writeMediaFile(media_ / "Запись интервью.wav", mediaFile("wav", {audioTrack("pcm_s16le", 44100, 1, 2.0, tone(500, 0.5, 1.0))}));
        // A file written as a live stream states no duration.
        writeMediaFile(media_ / "no-duration.mkv",
                       mediaFile("matroska", {audioTrack("aac", 48000, 2, 1.0, tone(440))}, 0, {{"live", "1"}}));
        // The extension promises audio and the content is text, so only opening the file can tell.
        std::ofstream(media_ / "not-media.wav") << "This is a text file, not audio.\n";
        // 131 KB at 1 Hz in blocks of 65535 bytes (each packet 32767
        // samples, 240 million at 7350 Hz), and a plain 1 Hz file.
        mediafixtures::writePCMWav(media_ / "1hz-big-blocks.wav", 1, 1, 65535, tone(0.1), 16, 65535);
        mediafixtures::writePCMWav(media_ / "1hz.wav", 1, 2, 1024, tone(0.1));
    }

    static void TearDownTestSuite()
    {
        // The error_code overload does not throw, so a folder that cannot be removed does not fail
        // the suite.
        std::error_code ignored;
        fs::remove_all(media_, ignored);
    }

    // A new folder for each test: several tests require the listing to be empty or to hold just
    // one name.
    void SetUp() override { output_ = mediafixtures::makeTemporaryFolder("velmora-exporter-out"); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(output_, ignored);
    }

    // Shared by the whole suite, so a test that deletes or links a source first copies it into
    // output_.
    static fs::path media_;
    fs::path output_;
};

fs::path AudioRangeExporterTest::media_;

TEST_F(AudioRangeExporterTest, PlanTakesTheSliceRangeAndCutsItAtTheFileEnd)
{
    struct Case {
        std::string file;
        RationalTime offset;
        RationalTime duration;
        AudioRangePlan expected;
    };
    // The planned duration is the smaller of the requested one and what is left after the offset:
    // 5 s asked for at 8 s in a 10 s file gives 2 s. The offset itself is kept, also when it is no
    // round decimal, as with 1001/3000 s.
    const std::vector<Case> cases = {
        {"late-tone.wav", RationalTime(8, 1), RationalTime(5, 1), {8.0, 2.0, 10.0}},
        {"late-tone.wav", RationalTime(0, 1), RationalTime(10, 1), {0.0, 10.0, 10.0}},
        {"late-tone.wav", RationalTime(1001, 3000), RationalTime(1, 2), {1001.0 / 3000.0, 0.5, 10.0}},
        {"late-tone.m4a", RationalTime(8, 1), RationalTime(5, 1), {8.0, 2.0, 10.0}},
        {"Запись интервью.wav", RationalTime(1, 1), RationalTime(30, 1), {1.0, 1.0, 2.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " from " + c.offset.fcpxmlString() + " for " + c.duration.fcpxmlString());
        const auto plan = AudioRangeExporter::plan(sliceOf(media_ / c.file, c.offset, c.duration));
        // The offset comes straight from the slice and must match to double precision; both
        // durations depend on what the file states, so they get a millisecond of tolerance.
        EXPECT_DOUBLE_EQ(plan.offset, c.expected.offset);
        EXPECT_NEAR(plan.duration, c.expected.duration, 1e-3);
        EXPECT_NEAR(plan.mediaDuration, c.expected.mediaDuration, 1e-3);
    }
}

TEST_F(AudioRangeExporterTest, RangesOutsideTheFileAreInvalid)
{
    struct Case {
        RationalTime offset;
        RationalTime duration;
        std::string description;
    };
    // The limits are strict: a range that starts exactly at the end of the file, at 10 s, is
    // already outside, and so is one with a negative offset or with a zero or negative duration.
    // None of these is shortened or moved into the file.
    const std::vector<Case> cases = {
        {RationalTime(10, 1), RationalTime(5, 1), "Аудиодиапазон вне файла: offset 10.000 с, duration 5.000 с, файл 10.000 с"},
        {RationalTime(25, 2), RationalTime(1, 3), "Аудиодиапазон вне файла: offset 12.500 с, duration 0.333 с, файл 10.000 с"},
        {RationalTime(-1, 2), RationalTime(1, 1), "Аудиодиапазон вне файла: offset -0.500 с, duration 1.000 с, файл 10.000 с"},
        {RationalTime(1, 1), RationalTime(0, 1), "Аудиодиапазон вне файла: offset 1.000 с, duration 0.000 с, файл 10.000 с"},
        {RationalTime(1, 1), RationalTime(-2, 1), "Аудиодиапазон вне файла: offset 1.000 с, duration -2.000 с, файл 10.000 с"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        try {
            AudioRangeExporter::plan(sliceOf(media_ / "late-tone.wav", c.offset, c.duration));
            ADD_FAILURE() << "planned";
        } catch (const AudioExportError& error) {
            EXPECT_EQ(error.kind(), AudioExportError::Case::invalidRange);
            EXPECT_EQ(error.description(), c.description);
            // The numbers are carried unrounded beside the text, which shows three decimals: a
            // duration of 1/3 s reads 0.333 there.
            EXPECT_DOUBLE_EQ(error.offset(), c.offset.seconds());
            // The requested duration, not a shortened one.
            EXPECT_DOUBLE_EQ(error.duration(), c.duration.seconds());
            EXPECT_NEAR(error.mediaDuration(), 10.0, 1e-9);
        }
    }
}

TEST_F(AudioRangeExporterTest, AFileWithoutADurationCannotBePlanned)
{
    try {
        AudioRangeExporter::plan(sliceOf(media_ / "no-duration.mkv", RationalTime(0, 1), RationalTime(1, 2)));
        ADD_FAILURE() << "planned";
    } catch (const AudioExportError& error) {
        EXPECT_EQ(error.kind(), AudioExportError::Case::invalidRange);
        // An unknown duration is carried as NaN, which compares unequal even to itself, so it
        // takes isnan to recognise it.
        EXPECT_TRUE(std::isnan(error.mediaDuration()));
    }
}

TEST_F(AudioRangeExporterTest, MissingMediaAndMediaWithoutSoundAreReportedWithTheirPath)
{
    // The parent folder does not exist either; the path still has to appear whole in the error.
    const fs::path moved = media_ / "moved away" / "Интервью.mov";
    const fs::path silentVideo = media_ / "video-only.mp4";
    struct Case {
        fs::path file;
        AudioExportError::Case kind;
        std::string description;
    };
    const std::vector<Case> cases = {
        {moved, AudioExportError::Case::mediaUnavailable, "Исходный файл недоступен: " + moved.string()},
        {silentVideo, AudioExportError::Case::noAudioTrack, "В медиафайле нет звуковой дорожки: " + silentVideo.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto slice = sliceOf(c.file, RationalTime(0, 1), RationalTime(1, 1));
        // Exporting without a plan plans first and fails the same way.
        for (const bool exporting : {false, true}) {
            try {
                if (exporting) {
                    AudioRangeExporter::exportRange(slice, output_ / "out.m4a");
                } else {
                    AudioRangeExporter::plan(slice);
                }
                ADD_FAILURE() << "succeeded";
            } catch (const AudioExportError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                // For these two kinds the error names the source file, not the output path.
                EXPECT_EQ(error.url(), c.file);
                EXPECT_EQ(error.description(), c.description);
            }
        }
        // Neither planning nor the failed export may create anything in the output folder.
        EXPECT_TRUE(folderListing(output_).empty());
    }
}

TEST_F(AudioRangeExporterTest, AFileThatIsNotMediaFailsWithTheMediaLibrarysOwnError)
{
    // plan() lets the MediaError through instead of wrapping it in an AudioExportError, so its
    // callers have two error types to handle.
    EXPECT_THROW(AudioRangeExporter::plan(sliceOf(media_ / "not-media.wav", RationalTime(0, 1), RationalTime(1, 1))), platform::MediaError);
}

// The range is cut to the sample, also inside AAC packets: the tone that
// starts at 6.5 s in the source starts at 6.5 s minus the offset in the result.
TEST_F(AudioRangeExporterTest, ExportCutsTheRangeToTheSample)
{
    struct Case {
        std::string file;
        RationalTime offset;
        RationalTime duration;
    };
    // The expected onsets are 1.5 s, 1.25 s, 0.2629 s and 6.5 s. The offset 6.2371 s is 299380.8
    // samples at 48 kHz, so it falls between two samples and well inside an AAC packet.
    const std::vector<Case> cases = {
        {"late-tone.wav", RationalTime(5, 1), RationalTime(3, 1)},
        {"late-tone.m4a", RationalTime(21, 4), RationalTime(3, 1)},
        {"late-tone.m4a", RationalTime(62371, 10000), RationalTime(2, 1)},
        // From the start: no seeking, the source's own priming is dropped.
        {"late-tone.m4a", RationalTime(0, 1), RationalTime(7, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " from " + c.offset.fcpxmlString() + " for " + c.duration.fcpxmlString());
        const fs::path output = output_ / "range.m4a";
        const auto result = AudioRangeExporter::exportRange(sliceOf(media_ / c.file, c.offset, c.duration), output);

        // AAC is coded in frames of 1024 samples, so the length read back may differ from the
        // request by up to one frame, about 21 ms.
        EXPECT_NEAR(result.duration, c.duration.seconds(), kAACFrame);
        EXPECT_EQ(result.fileSize, static_cast<std::int64_t>(fs::file_size(output)));
        // Each round writes to the same path, so this also shows that the earlier result was
        // replaced and no working file was left beside it.
        EXPECT_EQ(folderListing(output_), std::vector<fs::path>{"range.m4a"});

        const auto audio = mediafixtures::decodeAudio(output);
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels.size(), 2u);
        EXPECT_NEAR(audio.seconds(), c.duration.seconds(), kAACFrame);

        const double expectedOnset = kToneStart - c.offset.seconds();
        // Half the tone's level, about 0.177, lies far above the 0.01 allowed for silence and
        // clearly below the tone.
        const auto onset = audio.onset(kToneRMS / 2);
        ASSERT_TRUE(onset.has_value());
        // The 3 ms are much tighter than a frame. With packets starting at multiples of 1024
        // samples, a cut moved back to the packet before 6.2371 s would be about 373 samples, or
        // 7.8 ms, off and fail.
        EXPECT_NEAR(*onset, expectedOnset, 0.003);
        // The 30 ms left out on both sides of the onset, and at the end, keep the codec's blurring
        // of edges out of the two level measurements.
        EXPECT_LT(audio.rms(0, expectedOnset - 0.03), 0.01);
        EXPECT_NEAR(audio.rms(expectedOnset + 0.03, audio.seconds() - 0.03), kToneRMS, 0.03);
    }
}

TEST_F(AudioRangeExporterTest, AGivenPlanIsExportedAsItIs)
{
    // The slice asks for the start of the file; the plan for 6 s to 7 s.
    const auto slice = sliceOf(media_ / "late-tone.wav", RationalTime(0, 1), RationalTime(3, 1));
    // A given plan replaces planning altogether: its offset and duration count, and the slice only
    // says which file to read.
    const auto result = AudioRangeExporter::exportRange(slice, output_ / "planned.m4a",
                                                        AudioRangePlan{.offset = 6.0, .duration = 1.0, .mediaDuration = 10.0});
    EXPECT_NEAR(result.duration, 1.0, kAACFrame);
    const auto onset = mediafixtures::decodeAudio(output_ / "planned.m4a").onset(kToneRMS / 2);
    // The slice's own range, 0 s to 3 s, is silent, so an export that followed it would have no
    // onset at all.
    ASSERT_TRUE(onset.has_value());
    EXPECT_NEAR(*onset, 0.5, 0.003);
}

TEST_F(AudioRangeExporterTest, AllAudioTracksAreMixedIntoOne)
{
    // The range from 1 s to 3 s spans the change of tracks at 2 s: the first second of the result
    // comes from the first track, the second from the other.
    const auto result =
        AudioRangeExporter::exportRange(sliceOf(media_ / "two-tracks.mp4", RationalTime(1, 1), RationalTime(2, 1)), output_ / "mixed.m4a");
    EXPECT_NEAR(result.duration, 2.0, kAACFrame);
    const auto audio = mediafixtures::decodeAudio(output_ / "mixed.m4a");
    // Mono sources give a mono result; each track is heard in its own second.
    EXPECT_EQ(audio.channels.size(), 1u);
    // The full level is expected although the other track is silent: tracks are added up, not
    // averaged, which would halve it to about 0.177. Leaving out 50 ms at each end keeps the
    // change of tracks out of the measurement.
    EXPECT_NEAR(audio.rms(0.05, 0.95), kToneRMS, 0.03);
    EXPECT_NEAR(audio.rms(1.05, 1.95), kToneRMS, 0.03);
}

TEST_F(AudioRangeExporterTest, KeepsTheSourceRateAndHandlesCyrillicNames)
{
    const auto slice = sliceOf(media_ / "Запись интервью.wav", RationalTime(1, 2), RationalTime(1, 1));
    const fs::path output = output_ / "Клип 1.m4a";
    const auto result = AudioRangeExporter::exportRange(slice, output);
    // One AAC frame at this file's 44.1 kHz lasts about 23 ms, longer than the 48 kHz frame in
    // kAACFrame.
    EXPECT_NEAR(result.duration, 1.0, 1024.0 / 44100.0);
    const auto audio = mediafixtures::decodeAudio(output);
    // The source's rate is kept, not raised to the 48 kHz of the other files.
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(audio.channels.size(), 1u);
    const auto onset = audio.onset(kToneRMS / 2);
    ASSERT_TRUE(onset.has_value());
    // The tone starts at 1.0 s in the source and the range at 0.5 s.
    EXPECT_NEAR(*onset, 0.5, 0.003);
}

TEST_F(AudioRangeExporterTest, ExportReplacesAnExistingFile)
{
    const fs::path output = output_ / "clip.m4a";
    // Larger than one second of encoded audio, so if the new file were written over the old bytes
    // without cutting the rest off, the size check below would fail.
    std::ofstream(output, std::ios::binary) << std::string(100000, 'x');
    const auto result = AudioRangeExporter::exportRange(sliceOf(media_ / "late-tone.wav", RationalTime(7, 1), RationalTime(1, 1)), output);
    EXPECT_EQ(result.fileSize, static_cast<std::int64_t>(fs::file_size(output)));
    EXPECT_LT(result.fileSize, 100000);
    EXPECT_NEAR(mediafixtures::decodeAudio(output).seconds(), 1.0, kAACFrame);
}

// A stop asked for before or while the export runs ends it as cancelled, and
// the file already at the output path stays as it was, with nothing beside it.
TEST_F(AudioRangeExporterTest, AStoppedExportIsCancelledAndLeavesTheOutputAsItWas)
{
    const fs::path output = output_ / "clip.m4a";
    std::ofstream(output, std::ios::binary) << "earlier";
    std::stop_source stop;
    // The stop is requested before the call, so the result does not depend on how fast the export
    // runs.
    stop.request_stop();
    // Cancellation has its own exception type and does not arrive as an AudioExportError.
    EXPECT_THROW(AudioRangeExporter::exportRange(sliceOf(media_ / "late-tone.wav", RationalTime(0, 1), RationalTime(10, 1)), output,
                                                 std::nullopt, stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(readFile(output), "earlier");
    EXPECT_EQ(folderListing(output_), std::vector<fs::path>{"clip.m4a"});
}

TEST_F(AudioRangeExporterTest, WritesAnM4AFile)
{
    const fs::path output = output_ / "brand.m4a";
    AudioRangeExporter::exportRange(sliceOf(media_ / "late-tone.wav", RationalTime(0, 1), RationalTime(1, 1)), output);
    std::ifstream file(output, std::ios::binary);
    // Filled with zeros, so that a file shorter than 12 bytes fails the comparison below.
    std::string head(12, '\0');
    file.read(head.data(), 12);
    // An MP4 file opens with a box: four bytes of size, the type "ftyp", then the major brand. The
    // brand is four characters long, hence the space after "M4A".
    EXPECT_EQ(head.substr(4, 8), "ftypM4A ");
}

// Too short to hold usable audio: refused, and nothing is left that could be
// read as this result; the previous file at that path stays as it was.
TEST_F(AudioRangeExporterTest, AnEmptyResultFailsAndLeavesTheOutputAsItWas)
{
    struct Case {
        std::string name;
        TimelineMediaSlice slice;
        std::optional<AudioRangePlan> plan;
    };
    // Two ways to end up with too little sound. The first slice asks for 1 s and is cut to the
    // 0.03 s the file has. The second is given a plan starting at 20 s, past the end of a 10 s
    // file; as plans are taken as they are, this ends as an empty output, not as an invalid range.
    const std::vector<Case> cases = {
        {"a 30 ms file", sliceOf(media_ / "short.wav", RationalTime(0, 1), RationalTime(1, 1)), std::nullopt},
        {"a plan past the end", sliceOf(media_ / "late-tone.wav", RationalTime(0, 1), RationalTime(1, 1)),
         AudioRangePlan{.offset = 20.0, .duration = 1.0, .mediaDuration = 10.0}},
    };
    for (const auto& c : cases) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(c.name + (earlier ? " over an earlier file" : ""));
            const fs::path output = output_ / "empty.m4a";
            if (earlier) {
                std::ofstream(output, std::ios::binary) << std::string(5000, 'x');
            }
            try {
                AudioRangeExporter::exportRange(c.slice, output, c.plan);
                ADD_FAILURE() << "exported";
            } catch (const AudioExportError& error) {
                EXPECT_EQ(error.kind(), AudioExportError::Case::emptyOutput);
                // Here the error names the output path, unlike the errors about the source file,
                // and its description shows only the file name.
                EXPECT_EQ(error.url(), output);
                EXPECT_EQ(error.description(), "Экспортированный аудиофайл пуст: empty.m4a");
            }
            if (earlier) {
                EXPECT_EQ(folderListing(output_), std::vector<fs::path>{"empty.m4a"});
                // Comparing inside EXPECT_TRUE keeps 5000 bytes of content out of the failure
                // message.
                EXPECT_TRUE(readFile(output) == std::string(5000, 'x')) << "output changed";
                // The next case starts with the round that expects an empty folder.
                fs::remove(output);
            } else {
                EXPECT_TRUE(folderListing(output_).empty());
            }
        }
    }
}

// Nothing is removed before the new file is complete: a failed export
// leaves the output path as it was, an earlier file included.
TEST_F(AudioRangeExporterTest, AFailedExportIsReportedAndLeavesTheOutputAsItWas)
{
    const fs::path gone = output_ / "gone.wav";
    fs::copy_file(media_ / "late-tone.wav", gone);
    const auto goneSlice = sliceOf(gone, RationalTime(0, 1), RationalTime(1, 1));
    // The plan has to be made while the file still exists. Handing it to the export later skips
    // planning, so the missing file is met by the export itself and reported as exportFailed;
    // without a plan it would be mediaUnavailable.
    const auto plan = AudioRangeExporter::plan(goneSlice);
    fs::remove(gone);

    struct Case {
        std::string name;
        TimelineMediaSlice slice;
        fs::path output;
    };
    // One plan, 0 s to 1 s, serves both cases, as both slices ask for that range of the same
    // audio.
    const std::vector<Case> cases = {
        {"the output folder is missing", sliceOf(media_ / "late-tone.wav", RationalTime(0, 1), RationalTime(1, 1)),
         output_ / "missing" / "out.m4a"},
        {"the media went away after planning", goneSlice, output_ / "out.m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(exportFailure(c.slice, c.output, plan).empty());
        // For the first case this also shows that the missing output folder was not created.
        EXPECT_TRUE(folderListing(output_).empty());
    }

    const fs::path earlier = output_ / "out.m4a";
    std::ofstream(earlier, std::ios::binary) << std::string(5000, 'x');
    // The message must carry the reason from opening the file, not just a status number.
    EXPECT_NE(exportFailure(goneSlice, earlier, plan).find("Cannot open"), std::string::npos);
    EXPECT_EQ(folderListing(output_), std::vector<fs::path>{"out.m4a"});
    EXPECT_TRUE(readFile(earlier) == std::string(5000, 'x')) << "earlier changed";
}

// Removing the output first deleted the source when both were one file, and
// replaced a folder at the output path with the file.
TEST_F(AudioRangeExporterTest, AnOutputThatIsTheSourceOrAFolderIsRefusedAndKept)
{
    // The source is copied into the output folder so that other paths to it can be set up without
    // touching the shared file.
    const fs::path source = output_ / "source.wav";
    fs::copy_file(media_ / "late-tone.wav", source);
    const std::string original = readFile(source);
    // Needed for the path through "dir/..", which resolves only when "dir" exists.
    fs::create_directory(output_ / "dir");
    // A second name for the same file: comparing paths, even normalised ones, would not find the
    // match; only the identity of the file does.
    fs::create_hard_link(source, output_ / "hard-link.wav");
    fs::create_directory(output_ / "folder.m4a");
    // Taken after the setup is complete, so every later difference comes from an export.
    const auto listing = folderListing(output_);
    const auto slice = sliceOf(source, RationalTime(6, 1), RationalTime(2, 1));

    struct Case {
        fs::path output;
        std::string message;
    };
    // The message repeats the output path as the caller spelled it, with "." and ".." left in.
    const auto same = [](const fs::path& output) { return Case{output, "The output path is the source media file: " + output.string()}; };
    const std::vector<Case> cases = {
        same(source),
        same(output_ / "." / "dir" / ".." / "source.wav"),
        same(output_ / "hard-link.wav"),
        {output_ / "folder.m4a", "The output path is a folder: " + (output_ / "folder.m4a").string()},
    };
    for (const auto& c : cases) {
        for (const bool planned : {false, true}) {
            SCOPED_TRACE(c.output.string() + (planned ? " with a plan" : ""));
            // Planning succeeds here, since plan() is never told the output path; the refusal has
            // to come from exportRange(), whether or not it gets a plan.
            const auto plan = planned ? std::optional(AudioRangeExporter::plan(slice)) : std::nullopt;
            EXPECT_EQ(exportFailure(slice, c.output, plan), c.message);
            EXPECT_TRUE(readFile(source) == original) << "source changed";
            EXPECT_EQ(folderListing(output_), listing);
            EXPECT_TRUE(fs::is_directory(output_ / "folder.m4a"));
            // A listing of output_ does not look into the folder, so this check shows that nothing
            // was written inside it.
            EXPECT_TRUE(fs::is_empty(output_ / "folder.m4a"));
        }
    }
}

// A 131 KB file at 1 Hz took gigabytes (its packets resampled whole to
// 7350 Hz); rates below 4 kHz are refused before anything is converted.
TEST_F(AudioRangeExporterTest, MediaAtAnUnusableSampleRateIsRefused)
{
    for (const std::string name : {"1hz-big-blocks.wav", "1hz.wav"}) {
        SCOPED_TRACE(name);
        const auto slice = sliceOf(media_ / name, RationalTime(0, 1), RationalTime(10, 1));
        const fs::path output = output_ / "clip.m4a";
        // Written anew in each round, so both files meet the same earlier output.
        std::ofstream(output, std::ios::binary) << std::string(5000, 'x');
        // No plan is passed, and the failure must still be an exportFailed that names the file,
        // its rate and the accepted range.
        EXPECT_EQ(exportFailure(slice, output),
                  "Cannot export the audio of " + (media_ / name).string() + ": its sample rate of 1 Hz is outside 4000-768000 Hz");
        EXPECT_EQ(folderListing(output_), std::vector<fs::path>{"clip.m4a"});
        EXPECT_TRUE(readFile(output) == std::string(5000, 'x')) << "output changed";
    }
}

// A plan keeping the rules (finite, offset >= 0, 0 < duration <=
// mediaDuration - offset) with values too large to count in samples or
// microseconds is refused, not overflowed.
TEST_F(AudioRangeExporterTest, APlanBeyondWhatCanBeCountedIsRefused)
{
    const auto slice = sliceOf(media_ / "late-tone.wav", RationalTime(0, 1), RationalTime(1, 1));
    // A signed 64-bit count ends near 9.22e18. The first plan ends at 2e14 s, which is 9.6e18
    // samples at 48 kHz. The second starts at 7.2e18 samples, which fits, but at 1.5e20
    // microseconds, which does not. The third starts at 9.1e18 microseconds, just under the limit,
    // and must be refused as well.
    const std::vector<AudioRangePlan> plans = {
        {.offset = 1e14, .duration = 1e14, .mediaDuration = 3e14},
        {.offset = 1.5e14, .duration = 1, .mediaDuration = 1.6e14},
        {.offset = 9.1e12, .duration = 1, .mediaDuration = 1e13},
    };
    for (const auto& plan : plans) {
        SCOPED_TRACE(std::to_string(plan.offset) + " s for " + std::to_string(plan.duration) + " s");
        const std::string message = exportFailure(slice, output_ / "clip.m4a", plan);
        // rfind with position 0 can match only at the start, so this tests the prefix; the numbers
        // after it are left open.
        EXPECT_EQ(message.rfind("Cannot export the time range from ", 0), 0u) << message;
        EXPECT_TRUE(folderListing(output_).empty());
    }
}

TEST_F(AudioRangeExporterTest, ANamedPipeAsMediaIsRefusedWithoutBlocking)
{
    const fs::path pipe = output_ / "pipe.wav";
    // Without the pipe the calls below would meet a missing file, which is a different failure.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto slice = sliceOf(pipe, RationalTime(0, 1), RationalTime(1, 1));
    const std::string expected = "Cannot open " + pipe.string() + ": a named pipe is not a media file";

    // Opening a pipe for reading normally waits until someone opens it for writing, which would
    // hang the test. The helper gives back whether the call was blocked along with the call's own
    // result.
    const auto [planBlocked, planError] = mediafixtures::callReleasingPipe(pipe, [&]() -> std::string {
        try {
            AudioRangeExporter::plan(slice);
            return "planned";
        } catch (const platform::MediaError& error) {
            // Planning throws the MediaError itself; the export below delivers the same text as
            // the message of an exportFailed.
            return error.description();
        }
    });
    EXPECT_FALSE(planBlocked) << "planning waited for a writer";
    EXPECT_EQ(planError, expected);

    // With a plan given, the export cannot fail in planning and has to deal with the pipe on its
    // own.
    const AudioRangePlan plan{.offset = 0, .duration = 1, .mediaDuration = 10};
    const auto [exportBlocked, exportError] =
        mediafixtures::callReleasingPipe(pipe, [&] { return exportFailure(slice, output_ / "clip.m4a", plan); });
    EXPECT_FALSE(exportBlocked) << "the export waited for a writer";
    EXPECT_EQ(exportError, expected);
    // The pipe is still there and no output was started.
    EXPECT_EQ(folderListing(output_), std::vector<fs::path>{"pipe.wav"});
}

TEST(AudioRangeExporterFailureTest, AJobWithoutAnErrorIsDescribedByItsStatus)
{
    using platform::AudioExportStatus;
    // The status number appears only when the job left no error text: 4 for failed, 5 for
    // cancelled. An error text is passed on unchanged, without the status.
    EXPECT_EQ(AudioRangeExporter::detail::failureMessage(AudioExportStatus::failed, std::nullopt), "статус 4");
    EXPECT_EQ(AudioRangeExporter::detail::failureMessage(AudioExportStatus::cancelled, std::nullopt), "статус 5");
    EXPECT_EQ(AudioRangeExporter::detail::failureMessage(AudioExportStatus::failed, "Cannot open x: No such file"),
              "Cannot open x: No such file");
    EXPECT_EQ(AudioExportError::exportFailed("статус 4").description(), "Не удалось извлечь звук: статус 4");
}

TEST(AudioExportErrorTest, DescriptionsAreTheUserFacingTexts)
{
    struct Case {
        AudioExportError error;
        AudioExportError::Case kind;
        std::string description;
    };
    // Times are rounded to three decimals: 1.23456 reads 1.235, and 0.0005, stored as a double
    // slightly above that value, reads 0.001. Errors about the source show the full path, while
    // emptyOutput shows only "clip 3.m4a".
    const std::vector<Case> cases = {
        {AudioExportError::mediaUnavailable("/Видео/Интервью 1.mov"), AudioExportError::Case::mediaUnavailable,
         "Исходный файл недоступен: /Видео/Интервью 1.mov"},
        {AudioExportError::noAudioTrack("/v/b-roll.mp4"), AudioExportError::Case::noAudioTrack,
         "В медиафайле нет звуковой дорожки: /v/b-roll.mp4"},
        {AudioExportError::invalidRange(1.23456, 0.0005, 3600), AudioExportError::Case::invalidRange,
         "Аудиодиапазон вне файла: offset 1.235 с, duration 0.001 с, файл 3600.000 с"},
        {AudioExportError::exportFailed("Invalid argument"), AudioExportError::Case::exportFailed,
         "Не удалось извлечь звук: Invalid argument"},
        {AudioExportError::emptyOutput("/tmp/work/clip 3.m4a"), AudioExportError::Case::emptyOutput,
         "Экспортированный аудиофайл пуст: clip 3.m4a"},
        {AudioExportError::cannotCreateExporter(), AudioExportError::Case::cannotCreateExporter,
         "AVFoundation не смог создать аудиоэкспортёр"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.kind(), c.kind);
        // what() and description() must agree, so code that catches a plain std::exception shows
        // the same text.
        EXPECT_EQ(std::string(c.error.what()), c.description);
        EXPECT_EQ(c.error.description(), c.description);
    }
}

} // namespace
} // namespace velmora
