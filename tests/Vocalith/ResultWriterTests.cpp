/*
 * Tests the SRT, VTT and JSON result writers by writing into a folder of each test's own and
 * comparing the file with exact text or decoding it again. A write gives back either a file URL or
 * an exception pointer; `written` unwraps the first and reports the second as a test failure,
 * while the failure tests look at the outcome directly. The expected times rest on
 * single-precision values cut to whole milliseconds, so some end one millisecond below the decimal
 * they were written as.
 */
#include "Vocalith/ResultWriter.hpp"
#include "Vocalith/TranscriptionResultCoding.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/Support/ReadFile.hpp"

namespace vocalith {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::readFile;

class ResultWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests that run at the same time in separate
        // processes out of each other's folder.
        dir_ = fs::temp_directory_path() / ("vocalith-writer-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run that had the same process id would upset the tests that
        // count or look for files.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Turns a failed write into a recorded, non-fatal failure with the exception's message and
    // returns an empty string, so the checks after it still run.
    static std::string written(const ResultWriteOutcome& outcome)
    {
        if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
            try {
                std::rethrow_exception(*error);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "write failed: " << e.what();
            }
            return {};
        }
        return std::get<std::string>(outcome);
    }

    // The example result: "Hi" from 0 to 2.5 s without words, then Good (2.5-3.1) and day (3.1-4).
    static TranscriptionResult exampleResult()
    {
        TranscriptionSegment hi;
        hi.start = 0;
        hi.end = 2.5f;
        hi.text = "Hi";
        TranscriptionSegment goodDay;
        goodDay.id = 1;
        goodDay.start = 2.5f;
        goodDay.end = 4.0f;
        goodDay.text = "Good day";
        // Each entry is word, tokens, start, end, probability. The words span exactly the
        // segment's 2.5 to 4.0 s, so word cues and segment cues cover the same time.
        goodDay.words = std::vector<WordTiming>{{"Good", {1}, 2.5f, 3.1f, 0.9f}, {"day", {2}, 3.1f, 4.0f, 0.8f}};
        return TranscriptionResult("Hi Good day", {hi, goodDay}, "en", TranscriptionTimings{});
    }

    fs::path dir_;
};

TEST_F(ResultWriterTest, FormatTimeCutsEachPartTowardZero)
{
    const WriteSRT writer(dir_.string());
    struct Case {
        float seconds;
        bool hours;
        const char* marker;
        const char* expected;
    };
    // 2.3f is stored as about 2.29999995, so cutting gives 299 ms where rounding would give 300;
    // 3.1f gives 099 in the same way. 3600 s shows hours although the flag is false, and 100 hours
    // widens the field beyond two digits.
    const std::vector<Case> cases = {
        {3725.5f, true, ",", "01:02:05,500"}, {61.25f, false, ".", "01:01.250"},
        {2.3f, true, ",", "00:00:02,299"},    {2.5f, true, ",", "00:00:02,500"},
        {3600.0f, false, ".", "01:00:00.000"}, {3599.5f, false, ".", "59:59.500"},
        {0.0f, true, ",", "00:00:00,000"},    {3.1f, false, ".", "00:03.099"},
        {360000.0f, true, ",", "100:00:00,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(writer.formatTime(c.seconds, c.hours, c.marker), c.expected);
    }
    // NaN, infinity and a finite value too large to split into whole parts are each refused with
    // std::invalid_argument.
    EXPECT_THROW((void)writer.formatTime(std::numeric_limits<float>::quiet_NaN(), true, ","), std::invalid_argument);
    EXPECT_THROW((void)writer.formatTime(std::numeric_limits<float>::infinity(), true, ","), std::invalid_argument);
    EXPECT_THROW((void)writer.formatTime(3.0e38f, true, ","), std::invalid_argument);

    // An SRT cue is the number, the time line and the text, closed by a blank line. The VTT-style
    // cue below has no number, uses a dot and drops hours while they are zero.
    EXPECT_EQ(writer.formatSegment(4, 2.5f, 3.1f, "Good"), "4\n00:00:02,500 --> 00:00:03,099\nGood\n\n");
    EXPECT_EQ(writer.formatTiming(2.5f, 3.1f, "Good"), "00:02.500 --> 00:03.099\nGood\n\n");

    // The cue helpers go through the writer's own time format.
    struct WholeSeconds : WriteVTT {
        using WriteVTT::WriteVTT;
        // Ignores the hour flag and the marker, so the expected "2s --> 3s" can only appear if
        // formatTiming calls the virtual function.
        std::string formatTime(float seconds, bool, const std::string&) const override
        {
            return std::to_string(static_cast<int>(seconds)) + "s";
        }
    };
    const WholeSeconds custom(dir_.string());
    EXPECT_EQ(custom.formatTiming(2.5f, 3.1f, "Good"), "2s --> 3s\nGood\n\n");
}

TEST_F(ResultWriterTest, SRTAndVTTOfTheExampleResult)
{
    const auto result = exampleResult();
    WriteSRT srt(dir_.string());
    const auto srtURL = written(srt.write(result, "example"));
    EXPECT_EQ(srtURL, "file://" + (dir_ / "example.srt").string());
    // A segment without words becomes one cue and a segment with words becomes one cue per word,
    // so two segments give three cues under one running number.
    EXPECT_EQ(readFile(dir_ / "example.srt"), "1\n00:00:00,000 --> 00:00:02,500\nHi\n\n"
                                              "2\n00:00:02,500 --> 00:00:03,099\nGood\n\n"
                                              "3\n00:00:03,099 --> 00:00:04,000\nday\n\n");

    WriteVTT vtt(dir_.string());
    // The option leaves these short cues as they would be without it.
    written(vtt.write(result, "example", std::map<std::string, std::any>{{"maxLineWidth", 42}}));
    EXPECT_EQ(readFile(dir_ / "example.vtt"), "WEBVTT\n\n"
                                              "00:00.000 --> 00:02.500\nHi\n\n"
                                              "00:02.500 --> 00:03.099\nGood\n\n"
                                              "00:03.099 --> 00:04.000\nday\n\n");
}

TEST_F(ResultWriterTest, EmptyResultsEmptyWordListsAndHourLongTimes)
{
    WriteSRT srt(dir_.string());
    WriteVTT vtt(dir_.string());
    // With no segments, SRT has nothing to write and the file is still created with zero bytes,
    // while VTT keeps its header.
    const TranscriptionResult empty("", {}, "en", {});
    written(srt.write(empty, "empty"));
    written(vtt.write(empty, "empty"));
    EXPECT_EQ(fs::file_size(dir_ / "empty.srt"), 0u);
    EXPECT_EQ(readFile(dir_ / "empty.vtt"), "WEBVTT\n\n");

    // Present but empty words: one cue with the segment's text. Numbers keep
    // rising from one segment to the next.
    TranscriptionSegment threeWords;
    // Start and end follow the token list, so these are three one-second words. The segment's own
    // text stays empty and the cues must come from the words.
    threeWords.words = std::vector<WordTiming>{{"a", {}, 0, 1, 1}, {"b", {}, 1, 2, 1}, {"c", {}, 2, 3, 1}};
    TranscriptionSegment late;
    late.start = 3599.5f;
    late.end = 3725.5f;
    late.text = "late";
    late.words = std::vector<WordTiming>{};
    const TranscriptionResult result("", {threeWords, late}, "en", {});
    written(srt.write(result, "cues"));
    // "late" is cue 4, after three word cues from the first segment; numbering by segment would
    // have made it 2. The time 3725.5 s is 1 h, 2 min and 5.5 s.
    EXPECT_EQ(readFile(dir_ / "cues.srt"), "1\n00:00:00,000 --> 00:00:01,000\na\n\n"
                                           "2\n00:00:01,000 --> 00:00:02,000\nb\n\n"
                                           "3\n00:00:02,000 --> 00:00:03,000\nc\n\n"
                                           "4\n00:59:59,500 --> 01:02:05,500\nlate\n\n");
    written(vtt.write(result, "cues"));
    // Within one cue the start has no hours and the end does, because each time is formatted on
    // its own.
    EXPECT_EQ(readFile(dir_ / "cues.vtt"), "WEBVTT\n\n"
                                           "00:00.000 --> 00:01.000\na\n\n"
                                           "00:01.000 --> 00:02.000\nb\n\n"
                                           "00:02.000 --> 00:03.000\nc\n\n"
                                           "59:59.500 --> 01:02:05.500\nlate\n\n");
}

TEST_F(ResultWriterTest, JSONHoldsTheCodedResult)
{
    const auto result = exampleResult();
    WriteJSON writer(dir_.string());
    const auto url = written(writer.write(result, "result"));
    EXPECT_EQ(url, "file://" + (dir_ / "result.json").string());
    // Reading the file back compares values rather than JSON layout, so key order and spacing are
    // free to change.
    const auto decoded = json::parse(readFile(dir_ / "result.json")).get<TranscriptionResult>();
    EXPECT_EQ(decoded.segments(), result.segments());
    EXPECT_EQ(decoded.text(), "Hi Good day");
}

TEST_F(ResultWriterTest, FailuresAreReturnedAndLeaveNothingBehind)
{
    // A folder that does not exist is not created.
    WriteSRT missing((dir_ / "missing").string());
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(missing.write(exampleResult(), "x")));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    // A value JSON cannot hold fails the encoding; the old file stays as it was.
    {
        // The temporary stream is closed at the end of this statement, so "old" is on disk before
        // the writer runs.
        std::ofstream(dir_ / "bad.json") << "old";
    }
    TranscriptionSegment broken;
    broken.avgLogprob = std::numeric_limits<float>::quiet_NaN();
    WriteJSON writer(dir_.string());
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(writer.write(TranscriptionResult("", {broken}, "en", {}), "bad")));
    EXPECT_EQ(readFile(dir_ / "bad.json"), "old");

    // A time without text form fails the subtitle writers instead of crashing.
    TranscriptionSegment endless;
    // The start stays finite, so the failure comes from formatting the end time, and no partial
    // file may remain.
    endless.end = std::numeric_limits<float>::infinity();
    WriteVTT vtt(dir_.string());
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(vtt.write(TranscriptionResult("", {endless}, "en", {}), "endless")));
    EXPECT_FALSE(fs::exists(dir_ / "endless.vtt"));

    // Nothing but the written files is left in the folder.
    std::size_t entries = 0;
    // Only bad.json should be found, which also rules out leftover temporary files and the failed
    // endless.vtt.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(ResultWriterTest, ReplacesAnExistingFileAndEscapesTheURL)
{
    const fs::path folder = dir_ / "a b";
    fs::create_directories(folder);
    {
        // The new content is empty, so a writer that only overwrote the beginning would leave old
        // bytes behind and miss the expected size of 0.
        std::ofstream(folder / "out.srt") << "previous content that is longer than the new one";
    }
    WriteSRT writer(folder.string());
    const auto url = written(writer.write(TranscriptionResult("", {}, "en", {}), "out"));
    // The space becomes %20 while the slashes stay. The temporary folder's path is used as it is,
    // so the comparison holds only where that path itself needs no escaping.
    EXPECT_EQ(url, "file://" + dir_.string() + "/a%20b/out.srt");
    EXPECT_EQ(fs::file_size(folder / "out.srt"), 0u);
}

} // namespace
} // namespace vocalith
