/*
 * Checks how transcription segments, words and results are coded to JSON and read back, compared,
 * hashed, logged and shared between threads. Most coding tests parse a literal into a JSON
 * document, decode it to a struct, encode that again and compare it with the document, then erase
 * keys from copies to see which ones the decoder insists on. Tests on a whole result build it from
 * segments and read it through its accessors, which the last result test does while two other
 * threads change it. Log output is examined through a capture object that lives for one block, so
 * every level gets its own message list.
 */
#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionResultCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "LogCapture.hpp"
#include "Vocalith/TranscriptionProgress.hpp"
#include "Vocalith/TranscriptionState.hpp"

namespace vocalith {
namespace {

using nlohmann::json;
using testing::LogCapture;

// A coded segment as the engine writes it: words present, one log-probability map per token.
const char* const segmentJSON = R"({
  "id": 3, "seek": 480000, "start": 30.0, "end": 32.5, "text": " Good day",
  "tokens": [50364, 2205, 786], "tokenLogProbs": [{"50364": -0.01}, {"2205": -0.25}, {"786": -1.5}],
  "temperature": 0.2, "avgLogprob": -0.35, "compressionRatio": 1.25, "noSpeechProb": 0.0,
  "words": [
    {"word": " Good", "tokens": [2205], "start": 30.0, "end": 31.1, "probability": 0.9},
    {"word": " day", "tokens": [786], "start": 31.1, "end": 32.5, "probability": 0.75}
  ]
})";

// Lays the words end to end, one second each from 0, so {"a", "b"} gives a at 0 to 1 and b at 1 to
// 2. The segment's own start and end are not derived from them and keep their defaults.
TranscriptionSegment segmentWithWords(std::int64_t id, std::vector<std::string> words)
{
    TranscriptionSegment segment;
    segment.id = id;
    std::vector<WordTiming> timings;
    float time = 0;
    for (auto& word : words) {
        timings.push_back(WordTiming{word, {1}, time, time + 1, 0.5f});
        time += 1;
    }
    segment.words = timings;
    return segment;
}

TEST(TranscriptionSegmentTest, CodedFormRoundTrips)
{
    const auto document = json::parse(segmentJSON);
    const auto segment = document.get<TranscriptionSegment>();
    EXPECT_EQ(segment.seek, 480000);
    // JSON object keys are strings, so "2205" has to be turned into an integer token for this
    // lookup. -0.25 is exact in binary, which is why plain equality is enough here.
    EXPECT_EQ(segment.tokenLogProbs[1].at(2205), -0.25f);
    ASSERT_TRUE(segment.words);
    EXPECT_EQ(segment.words->at(1).word, " day");
    EXPECT_FLOAT_EQ(segment.duration(), 2.5f);
    EXPECT_EQ(json(segment), document);

    // An absent "words" key and an empty array are different states. The first decodes to an empty
    // optional and is left out again when written; the second decodes to a present, empty vector
    // and is written back as [].
    auto withoutWords = document;
    withoutWords.erase("words");
    const auto bare = withoutWords.get<TranscriptionSegment>();
    EXPECT_FALSE(bare.words);
    EXPECT_FALSE(json(bare).contains("words"));

    auto emptyWords = document;
    emptyWords["words"] = json::array();
    const auto empty = emptyWords.get<TranscriptionSegment>();
    ASSERT_TRUE(empty.words);
    EXPECT_TRUE(empty.words->empty());
    EXPECT_EQ(json(empty).at("words"), json::array());

    // noSpeechProb is 0.0 in the document yet still has to be there: a missing key is an error and
    // is not filled with a default.
    for (const char* key : {"noSpeechProb", "id", "tokenLogProbs", "text"}) {
        SCOPED_TRACE(key);
        auto incomplete = document;
        incomplete.erase(key);
        EXPECT_THROW(incomplete.get<TranscriptionSegment>(), json::exception);
    }
    auto badKey = document;
    // A key that is no integer must surface as a json exception. A std::invalid_argument escaping
    // from a number conversion would fail this check.
    badKey["tokenLogProbs"][0] = json{{"abc", -0.1}};
    EXPECT_THROW(badKey.get<TranscriptionSegment>(), json::exception);
}

TEST(WordTimingTest, CodedFormRoundTripsAndNeedsEveryKey)
{
    const auto document = json::parse(R"({"word": " Hello", "tokens": [15947], "start": 0.0, "end": 0.48, "probability": 0.97})");
    const auto word = document.get<WordTiming>();
    EXPECT_EQ(word.start, 0.0f);
    EXPECT_EQ(word.end, 0.48f);
    // The document holds doubles while the fields are floats. Widening 0.48f directly gives about
    // 0.47999999, which is unequal to 0.48, so the encoder has to write the short decimal value
    // for this to hold.
    EXPECT_EQ(json(word), document);
    for (const auto& [key, value] : document.items()) {
        SCOPED_TRACE(key);
        // The key is erased from a copy because erasing from document would disturb the loop that
        // is walking it.
        auto incomplete = document;
        incomplete.erase(key);
        EXPECT_THROW(incomplete.get<WordTiming>(), json::out_of_range);
    }
}

TEST(WordTimingTest, EqualityAndHashingTreatFloatsNumerically)
{
    const WordTiming word{"a", {1, 2}, 1.0f, 2.0f, 0.5f};
    // -0.0f and 0.0f compare equal but differ in their sign bit. Equal values must hash alike or
    // unordered containers would miss them, so a hash over the raw bytes would not do.
    WordTiming negativeZero = word;
    negativeZero.start = -0.0f;
    WordTiming positiveZero = word;
    positiveZero.start = 0.0f;
    EXPECT_EQ(negativeZero, positiveZero);
    EXPECT_EQ(std::hash<WordTiming>{}(negativeZero), std::hash<WordTiming>{}(positiveZero));

    WordTiming notANumber = word;
    notANumber.start = std::numeric_limits<float>::quiet_NaN();
    const WordTiming copy = notANumber;
    // NaN is unequal even to itself, so a word holding one differs from its own copy. A bytewise
    // comparison would call them equal.
    EXPECT_FALSE(notANumber == copy);

    std::unordered_set<WordTiming> set{word, word, positiveZero};
    // The repeated word collapses into one entry, and positiveZero stays separate because its
    // start is 0 and not 1.
    EXPECT_EQ(set.size(), 2u);

    TranscriptionSegment a;
    a.tokenLogProbs = {{{1, -0.5f}}};
    TranscriptionSegment b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TranscriptionSegment>{}(a), std::hash<TranscriptionSegment>{}(b));
    b.tokenLogProbs[0][1] = -0.25f;
    EXPECT_NE(a, b);
    TranscriptionSegment c = a;
    // A present but empty word list makes the segment unequal to one with no list, matching the
    // distinction kept in the coded form.
    c.words = std::vector<WordTiming>{};
    EXPECT_NE(a, c);
}

TEST(TranscriptionResultTest, CodedFormWritesSeekTimeAsNull)
{
    const TranscriptionResult result(" Good day", {json::parse(segmentJSON).get<TranscriptionSegment>()}, "en",
                                     TranscriptionTimings{});
    const json coded = result;
    ASSERT_TRUE(coded.contains("seekTime"));
    EXPECT_TRUE(coded.at("seekTime").is_null());
    // The null seekTime counts among the five keys; leaving it out would give four.
    EXPECT_EQ(coded.size(), 5u);

    // Going through dump and parse shows that the values survive as text, not just as an in-memory
    // JSON tree.
    const auto decoded = json::parse(coded.dump()).get<TranscriptionResult>();
    EXPECT_EQ(decoded.text(), " Good day");
    EXPECT_EQ(decoded.segments(), result.segments());
    EXPECT_FALSE(decoded.seekTime());
    EXPECT_EQ(json(decoded), coded);

    auto withSeek = coded;
    withSeek["seekTime"] = 12.5;
    EXPECT_EQ(withSeek.get<TranscriptionResult>().seekTime(), 12.5f);

    auto withoutSeek = coded;
    withoutSeek.erase("seekTime");
    // Null is accepted for seekTime but a missing key is not, so a writer must always emit it for
    // this type.
    EXPECT_THROW(withoutSeek.get<TranscriptionResult>(), json::out_of_range);

    // The plain twin leaves an absent seek time out and reads it as optional.
    const auto twin = withoutSeek.get<TranscriptionResultStruct>();
    EXPECT_FALSE(twin.seekTime);
    EXPECT_FALSE(json(twin).contains("seekTime"));
    EXPECT_EQ(json(twin), withoutSeek);
}

// Segments without words add nothing and do not break the order: a and b from the first segment
// are followed directly by c from the third.
TEST(TranscriptionResultTest, AllWordsJoinsTheSegmentsWords)
{
    TranscriptionSegment noWords;
    const TranscriptionResult none("", {noWords, noWords}, "en", {});
    EXPECT_TRUE(none.allWords().empty());

    const TranscriptionResult result("", {segmentWithWords(0, {"a", "b"}), noWords, segmentWithWords(1, {"c"})}, "en", {});
    const auto words = result.allWords();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "a");
    EXPECT_EQ(words[2].word, "c");
}

// The ids 7 and 9 never show up in the log; the lines are numbered 0 and 1 by position. 4.125 lies
// exactly between two hundredths and prints as 4.12, as ties go to the even digit. The second line
// has two spaces because the text brings its own leading one.
TEST(TranscriptionResultTest, LogSegmentsNumbersByPosition)
{
    TranscriptionSegment first;
    first.id = 7;
    first.start = 0;
    first.end = 2.5f;
    first.text = "Hello";
    TranscriptionSegment second = first;
    second.id = 9;
    second.start = 2.5f;
    second.end = 4.125f;
    second.text = " there";
    const TranscriptionResult result("", {first, second}, "en", {});
    {
        LogCapture log(kestrow::Logging::LogLevel::debug);
        result.logSegments();
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"[Segment 0] [0.00 --> 2.50] Hello",
                                                            "[Segment 1] [2.50 --> 4.12]  there"}));
        // A result without segments logs nothing, so the count stays at the two lines from before.
        TranscriptionResult("", {}, "en", {}).logSegments();
        EXPECT_EQ(log.messages().size(), 2u);
    }
    {
        // Segment lines are written at debug level, so a capture at info receives none of them.
        LogCapture log(kestrow::Logging::LogLevel::info);
        result.logSegments();
        EXPECT_TRUE(log.messages().empty());
    }
}

// Each record carries the same number in both fields, so a reader that saw 1 beside 2 would have
// caught a half-written value. The appends check the other risk: two unsynchronised steps of read
// and write could lose one. The result is declared before the threads, so it outlives them even if
// the assertion leaves early, since jthread joins on destruction.
TEST(TranscriptionResultTest, FieldsAreReplacedWholeUnderConcurrentUse)
{
    TranscriptionResult result("", {}, "en", {});
    TranscriptionTimings a;
    a.audioLoading = 1;
    a.fullPipeline = 1;
    TranscriptionTimings b;
    b.audioLoading = 2;
    b.fullPipeline = 2;
    std::jthread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            result.setTimings(i % 2 ? a : b);
        }
    });
    std::jthread changer([&] {
        for (int i = 0; i < 20000; ++i) {
            result.modifySegments([](std::vector<TranscriptionSegment>& segments) { segments.emplace_back(); });
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // Both fields must come from one snapshot. Two separate calls to timings() could fall on
        // either side of a write and differ legitimately.
        const auto t = result.timings();
        ASSERT_EQ(t.audioLoading, t.fullPipeline);
    }
    // The count is final only once both threads have ended; without the joins the size could be
    // read midway.
    writer.join();
    changer.join();
    EXPECT_EQ(result.segments().size(), 20000u);
}

TEST(TranscriptionStateTest, Descriptions)
{
    EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
    EXPECT_EQ(description(TranscriptionState::transcribing), "Transcribing");
    EXPECT_EQ(description(TranscriptionState::finished), "Finished");

    // Only the first three members are given, so the checks below see the defaults: window 0 and
    // no temperature.
    const TranscriptionProgress progress{TranscriptionTimings{}, "so far", {1, 2}};
    EXPECT_EQ(progress.windowId, 0);
    EXPECT_FALSE(progress.temperature);
}

} // namespace
} // namespace vocalith
