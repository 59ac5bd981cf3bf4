/*
 * Checks how transcription results become one flat list of spoken words. The helpers wrap bare
 * segments into engine results and hand them to TranscriptionWords::spokenWords; the expected
 * lists then pin down the trimming, the dropped blanks and the choice between word timings and
 * segment text.
 */
#include "VelmoraSpeech/TranscriptionWords.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::speech {
namespace {

vocalith::TranscriptionSegment segment(float start, float end, std::string text,
                                       std::optional<std::vector<vocalith::WordTiming>> words = std::nullopt)
{
    vocalith::TranscriptionSegment made;
    made.start = start;
    made.end = end;
    made.text = std::move(text);
    made.words = std::move(words);
    return made;
}

// Each inner list becomes one result whose own text is empty, so the words can only come from the
// segments.
std::vector<SpokenWord> wordsOf(std::vector<std::vector<vocalith::TranscriptionSegment>> resultSegments)
{
    std::vector<std::shared_ptr<vocalith::TranscriptionResult>> results;
    for (auto& segments : resultSegments) {
        results.push_back(std::make_shared<vocalith::TranscriptionResult>("", std::move(segments), "ru", vocalith::TranscriptionTimings{}));
    }
    return TranscriptionWords::spokenWords(results);
}

TEST(TranscriptionWordsTest, StripsEverySpecialToken)
{
    // A token's body may be empty but may not hold a bar: `<||>` goes, `<|a|b|>` stays whole.
    // Spaces around a token are kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<|ru|> привет<|1.20|>", " привет"},
        {"<|startoftranscript|><|en|><|transcribe|><|0.00|>", ""},
        {"a <| b", "a <| b"},
        {"<|a|b|>", "<|a|b|>"},
        {"x<||>y", "xy"},
    };
    for (const auto& [text, stripped] : cases) EXPECT_EQ(TranscriptionWords::strippingSpecialTokens(text), stripped) << text;
}

TEST(TranscriptionWordsTest, SegmentWithoutTimingsGivesItsTextAsOneWord)
{
    const std::vector<SpokenWord> words = wordsOf({{segment(1.5f, 2.25f, "<|ru|> слово<|2.25|>"), segment(3.0f, 4.0f, "<|ru|><|3.00|>"),
                                                    segment(4.0f, 5.0f, "<|4.00|> два", std::vector<vocalith::WordTiming>{})}});
    // The second segment is blank once its tokens go, so it gives no word. The third has an empty
    // timing list and is treated as having none.
    EXPECT_EQ(words, (std::vector<SpokenWord>{SpokenWord("слово", 1.5, 2.25), SpokenWord("два", 4.0, 5.0)}));
}

TEST(TranscriptionWordsTest, WordTimingsGiveTrimmedWordsAndBlankOnesAreDropped)
{
    const std::vector<vocalith::WordTiming> timings = {
        {.word = " Добрый", .start = 0.0f, .end = 0.5f, .probability = 0.9f},
        {.word = "  ", .start = 0.5f, .end = 0.6f, .probability = 0.1f},
        {.word = " день\n", .start = 0.6f, .end = 1.0f, .probability = 0.8f},
    };
    const std::vector<SpokenWord> words = wordsOf({{segment(0.0f, 1.0f, "ignored text", timings)}, {segment(7.0f, 8.0f, "ещё")}});
    // Where timings exist the segment text is not used. 0.6 has no exact binary form, so it is
    // written as the same float literal as in the timing.
    EXPECT_EQ(words, (std::vector<SpokenWord>{SpokenWord("Добрый", 0.0, 0.5, 0.9f), SpokenWord("день", 0.6f, 1.0, 0.8f),
                                              SpokenWord("ещё", 7.0, 8.0)}));
}

} // namespace
} // namespace velmora::speech
