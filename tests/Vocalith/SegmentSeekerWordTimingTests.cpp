#include "Vocalith/SegmentSeeker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/FakeTokenizer.hpp"

namespace vocalith {
namespace {

using platform::coreml::Float16;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t endOfText = 50257;
constexpr std::int64_t startOfTranscript = 50258;
constexpr std::int64_t timeBegin = 50364;
constexpr std::int64_t the = 1, cat = 2, sat = 3, on = 4, mat = 5;
constexpr std::int64_t at(std::int64_t steps) { return timeBegin + steps; }

testsupport::FakeTokenizer tokenizer()
{
    return testsupport::FakeTokenizer({{the, " The"},
                                       {cat, " cat"},
                                       {sat, " sat"},
                                       {on, " on"},
                                       {mat, " mat"},
                                       {endOfText, "<|endoftext|>"},
                                       {startOfTranscript, "<|startoftranscript|>"},
                                       {at(0), "<|0.00|>"},
                                       {at(20), "<|0.40|>"},
                                       {at(50), "<|1.00|>"}});
}

TranscriptionSegment segmentOf(std::vector<std::int64_t> tokens, float start, float end, float logProb = std::log(0.8f))
{
    TranscriptionSegment segment;
    segment.start = start;
    segment.end = end;
    segment.seek = 16000;
    for (const auto id : tokens) segment.tokenLogProbs.push_back({{id, logProb}});
    segment.tokens = std::move(tokens);
    return segment;
}

// A window of two segments as the seeker cuts them: 10 decoded tokens.
std::vector<TranscriptionSegment> twoSegments()
{
    return {segmentOf({startOfTranscript, at(0), the, cat, at(20)}, 1.0f, 1.4f),
            segmentOf({at(20), sat, on, at(50), endOfText}, 1.4f, 2.0f)};
}

constexpr std::int64_t framesPerToken = 5;

// Decoder alignment weights, float16 [rows, columns]: the window's tokens from row
// `firstRow` on, token r weighted 1 on frames 5r ... 5r + 4; the rows before them
// (prompt positions) weighted on the last frames instead. Off-diagonal weights
// below zero leave exactly one best path.
MLMultiArray diagonalWeights(std::int64_t firstRow, std::int64_t tokens, std::int64_t rows = 224, std::int64_t columns = 60)
{
    MLMultiArray weights({rows, columns}, MLMultiArrayDataType::float16);
    Float16* values = weights.data<Float16>();
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t r = i - firstRow;
        for (std::int64_t j = 0; j < columns; ++j) {
            const bool on = r < 0 ? j >= columns - framesPerToken : r < tokens && j / framesPerToken == r;
            values[i * columns + j] = Float16::fromFloat(on ? 1.0f : -0.05f);
        }
    }
    return weights;
}

std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(const std::vector<TranscriptionSegment>& segments,
                                                                   const MLMultiArray& weights, const DecodingOptions& options = {},
                                                                   const WhisperTokenizer& words = tokenizer())
{
    return SegmentSeeker().addWordTimestamps(segments, weights, words, 16000, 480000, Constants::defaultPrependPunctuations,
                                             Constants::defaultAppendPunctuations, 1.0f, options, TranscriptionTimings());
}

void expectWord(const WordTiming& word, const std::string& text, std::int64_t token, float start, float end)
{
    EXPECT_EQ(word.word, text);
    EXPECT_EQ(word.tokens, std::vector<std::int64_t>{token});
    EXPECT_FLOAT_EQ(word.start, start);
    EXPECT_FLOAT_EQ(word.end, end);
    EXPECT_FLOAT_EQ(word.probability, 0.8f);
}

// Token r of the window spans frames 5r ... 5r + 5, that is 0.1 s from 0.1 r, plus the
// window's 1.0 s; each segment takes the words of its own text tokens and moves its
// boundaries to them.
void expectDiagonalWords(const std::optional<std::vector<TranscriptionSegment>>& timed)
{
    ASSERT_TRUE(timed);
    ASSERT_EQ(timed->size(), 2u);
    const auto& first = (*timed)[0];
    const auto& second = (*timed)[1];
    ASSERT_TRUE(first.words && second.words);
    ASSERT_EQ(first.words->size(), 2u);
    expectWord((*first.words)[0], " The", the, 1.2f, 1.3f);
    expectWord((*first.words)[1], " cat", cat, 1.3f, 1.4f);
    ASSERT_EQ(second.words->size(), 2u);
    expectWord((*second.words)[0], " sat", sat, 1.6f, 1.7f);
    expectWord((*second.words)[1], " on", on, 1.7f, 1.8f);
    EXPECT_FLOAT_EQ(first.start, 1.2f);
    EXPECT_FLOAT_EQ(first.end, 1.4f);
    EXPECT_FLOAT_EQ(second.start, 1.6f);
    EXPECT_FLOAT_EQ(second.end, 1.8f);
    EXPECT_EQ(second.tokens, twoSegments()[1].tokens);
}

TEST(WordTimestampsTest, ADiagonalAlignmentTimesEveryWordAtItsFrames)
{
    const testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    expectDiagonalWords(addWordTimestamps(twoSegments(), diagonalWeights(0, 10)));
    // The gathered rows: one per token of the window's segments.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Alignment weights shape: [10, 60]"});
}

// With prompt tokens the decoder's cache holds the start-of-previous token and the prompt
// before the start of transcript, and the alignment rows are cache positions: the
// window's first token is row 3 here, not row 0.
TEST(WordTimestampsTest, RowsFollowTheStartOfTranscriptAfterAPrompt)
{
    const DecodingOptions prompted({.promptTokens = std::vector<std::int64_t>{the, cat, endOfText + 40}});
    expectDiagonalWords(addWordTimestamps(twoSegments(), diagonalWeights(3, 10), prompted));

    // The decoder keeps the last 111 prompt tokens.
    const DecodingOptions longPrompt({.promptTokens = std::vector<std::int64_t>(150, the)});
    expectDiagonalWords(addWordTimestamps(twoSegments(), diagonalWeights(112, 10), longPrompt));
}

TEST(WordTimestampsTest, SegmentsWithoutWordsKeepTheirBoundaries)
{
    // One word only: nothing to align.
    const auto single = addWordTimestamps({segmentOf({the}, 1.0f, 2.0f)}, diagonalWeights(0, 1));
    ASSERT_TRUE(single);
    EXPECT_EQ((*single)[0].words, std::vector<WordTiming>{});
    EXPECT_EQ((*single)[0].start, 1.0f);
    EXPECT_EQ((*single)[0].end, 2.0f);

    // No tokens at all: no rows to gather.
    const auto empty = addWordTimestamps({segmentOf({}, 1.0f, 2.0f), segmentOf({}, 2.0f, 3.0f)}, diagonalWeights(0, 0));
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 2u);
    EXPECT_EQ((*empty)[1].words, std::vector<WordTiming>{});
    EXPECT_EQ((*empty)[1].start, 2.0f);
}

// Splits as the fake does, then adds a word of no tokens, or claims one token twice.
class MalformedWords : public testsupport::FakeTokenizer {
public:
    enum class Fault { emptyWord, extraToken };
    MalformedWords(Fault fault) : testsupport::FakeTokenizer(tokenizer()), fault_(fault) {}
    WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override
    {
        WordTokens split = FakeTokenizer::splitToWordTokens(tokenIds);
        if (fault_ == Fault::emptyWord) {
            split.words.insert(split.words.begin(), "");
            split.wordTokens.insert(split.wordTokens.begin(), std::vector<std::int64_t>{});
        } else {
            split.words.push_back(" extra");
            split.wordTokens.push_back({the});
        }
        return split;
    }

private:
    Fault fault_;
};

void expectSegmentingFailed(const std::function<void()>& body, const std::string& message = "")
{
    try {
        body();
        FAIL() << "expected segmentingFailed";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::segmentingFailed);
        if (!message.empty()) {
            EXPECT_EQ(error.message(), message);
        }
    }
}

// Inputs the decoder never produces fail with an error or give a sound result; nothing
// is read outside an array.
TEST(WordTimestampsTest, MalformedInputsFailOrStaySound)
{
    expectSegmentingFailed([] { (void)addWordTimestamps(twoSegments(), MLMultiArray({}, MLMultiArrayDataType::float16)); },
                           "Invalid shape in alignmentWeights");
    // Fewer rows than tokens.
    expectSegmentingFailed([] { (void)addWordTimestamps(twoSegments(), diagonalWeights(0, 9, 9)); });
    // A segment with fewer log-probabilities than tokens.
    auto shortLogProbs = twoSegments();
    shortLogProbs[1].tokenLogProbs.pop_back();
    expectSegmentingFailed([&] { (void)addWordTimestamps(shortLogProbs, diagonalWeights(0, 10)); });
    // Word groups that claim more tokens than were aligned.
    expectSegmentingFailed(
        [] { (void)addWordTimestamps(twoSegments(), diagonalWeights(0, 10), {}, MalformedWords(MalformedWords::Fault::extraToken)); });
    // No frames, in either element type the decoder gives.
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        expectSegmentingFailed([type] { (void)addWordTimestamps(twoSegments(), MLMultiArray({224, 0}, type)); },
                               "Invalid alignment matrix shape");
    }

    // A word of no tokens has no time span: it is left out.
    expectDiagonalWords(addWordTimestamps(twoSegments(), diagonalWeights(0, 10), {}, MalformedWords(MalformedWords::Fault::emptyWord)));

    // NaN weights: words still come, inside the window.
    MLMultiArray nanWeights({224, 60}, MLMultiArrayDataType::float32);
    std::fill_n(nanWeights.data<float>(), nanWeights.count(), std::nanf(""));
    const auto timed = addWordTimestamps(twoSegments(), nanWeights);
    ASSERT_TRUE(timed);
    for (const auto& segment : *timed) {
        ASSERT_TRUE(segment.words);
        for (const auto& word : *segment.words) {
            EXPECT_GE(word.start, 1.0f);
            EXPECT_LE(word.end, 1.0f + 60 * 0.02f);
            EXPECT_LE(word.start, word.end);
        }
    }
}

TEST(WordTimestampsTest, DurationConstraintsUseTheCappedUpperMedian)
{
    struct Case {
        std::vector<float> durations;
        WordDurationConstraints expected;
    };
    const std::vector<Case> cases{{{0.1f, 0.3f, 0.5f, 0.0f}, {0.3f, 0.6f}},
                                  {{1.0f, 2.0f}, {0.7f, 1.4f}},
                                  {{0.2f, 0.4f}, {0.4f, 0.8f}},
                                  {{0.0f, -1.0f}, {0.0f, 0.0f}},
                                  {{}, {0.0f, 0.0f}}};
    for (const auto& c : cases) {
        std::vector<WordTiming> words;
        for (const float d : c.durations) words.push_back({" w", {the}, 1.0f, 1.0f + d, 0.5f});
        const auto constraints = SegmentSeeker().calculateWordDurationConstraints(words);
        EXPECT_FLOAT_EQ(constraints.median, c.expected.median) << c.durations.size();
        EXPECT_FLOAT_EQ(constraints.max, c.expected.max) << c.durations.size();
    }
}

TEST(WordTimestampsTest, LongWordsAreCutAtSentenceEnds)
{
    const std::vector<WordTiming> words{{"!", {the}, 0.0f, 2.0f, 1},
                                        {".", {cat}, 2.0f, 4.0f, 1},
                                        {" Next", {sat}, 4.0f, 6.0f, 1},
                                        {" long", {on}, 6.0f, 8.0f, 1},
                                        {"?", {mat}, 8.0f, 8.5f, 1}};
    const auto cut = SegmentSeeker().truncateLongWordsAtSentenceBoundaries(words, 0.6f);
    ASSERT_EQ(cut.size(), 5u);
    EXPECT_EQ(cut[0], words[0]); // the first word is never cut
    EXPECT_FLOAT_EQ(cut[1].start, 2.0f);
    EXPECT_FLOAT_EQ(cut[1].end, 2.6f);
    EXPECT_FLOAT_EQ(cut[2].start, 5.4f);
    EXPECT_FLOAT_EQ(cut[2].end, 6.0f);
    EXPECT_EQ(cut[3], words[3]); // long, but not beside a sentence end
    EXPECT_EQ(cut[4], words[4]); // a sentence end within the limit
    EXPECT_EQ(SegmentSeeker().truncateLongWordsAtSentenceBoundaries({words[1]}, 0.6f), std::vector<WordTiming>{words[1]});
}

struct MergeCase {
    std::string name;
    std::vector<std::string> words;
    // Expected words, each with the indexes of the input words whose tokens it joins and
    // the index of the word whose times it keeps.
    std::vector<std::tuple<std::string, std::vector<std::size_t>, std::size_t>> expected;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergePunctuationsTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergePunctuationsTest, JoinsMarksToTheirWords)
{
    const MergeCase& c = GetParam();
    std::vector<WordTiming> input;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
        const auto k = static_cast<float>(i);
        input.push_back({c.words[i], {static_cast<std::int64_t>(i + 1)}, k, k + 0.5f, 0.1f * (k + 1)});
    }
    const auto merged =
        SegmentSeeker().mergePunctuations(input, Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations);
    ASSERT_EQ(merged.size(), c.expected.size());
    for (std::size_t k = 0; k < merged.size(); ++k) {
        const auto& [text, sources, timesFrom] = c.expected[k];
        std::vector<std::int64_t> tokens;
        for (const auto s : sources) tokens.push_back(static_cast<std::int64_t>(s + 1));
        EXPECT_EQ(merged[k].word, text);
        EXPECT_EQ(merged[k].tokens, tokens);
        EXPECT_EQ(merged[k].start, input[timesFrom].start);
        EXPECT_EQ(merged[k].end, input[timesFrom].end);
        EXPECT_EQ(merged[k].probability, input[timesFrom].probability);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, MergePunctuationsTest,
    ::testing::Values(MergeCase{"parentheses", {" (", " word", ")", " next"}, {{" ( word)", {0, 1, 2}, 1}, {" next", {3}, 3}}},
                      MergeCase{"trailingMarks", {" Hello", ",", " world", "."}, {{" Hello,", {0, 1}, 0}, {" world.", {2, 3}, 2}}},
                      MergeCase{"quotes", {" \"", "Hi", "\""}, {{" \"Hi\"", {0, 1, 2}, 1}}},
                      // Spaces of category Zs and tabs count as whitespace; a line feed does not.
                      MergeCase{"ideographicSpace", {"\u3000(", "x"}, {{"\u3000(x", {0, 1}, 1}}},
                      MergeCase{"tab", {"\t\u00bf", "Qu\u00e9"}, {{"\t\u00bfQu\u00e9", {0, 1}, 1}}},
                      MergeCase{"lineFeed", {"\n(", "x"}, {{"\n(", {0}, 0}, {"x", {1}, 1}}},
                      // A word ending in a space takes no trailing mark; the mark alone is dropped.
                      MergeCase{"spaceBeforeMark", {" Hello ", ","}, {{" Hello ", {0}, 0}}},
                      // A first mark without a space before it is neither kept nor glued to the next word.
                      MergeCase{"leadingMarkWithoutSpace", {"(", " x"}, {{" x", {1}, 1}}},
                      // Only a run of the set's characters is contained in it.
                      MergeCase{"runOfMarks", {" a", "!?", " b", ".\u3002"}, {{" a", {0}, 0}, {"!?", {1}, 1}, {" b.\u3002", {2, 3}, 2}}},
                      MergeCase{"emptyWord", {" a", ""}, {{" a", {0}, 0}}},
                      // A single leading mark leaves nothing to start the second pass from.
                      MergeCase{"loneLeadingMark", {" ("}, {}}),
    [](const auto& info) { return info.param.name; });

struct Span {
    float start, end;
};

// The last speech before the segment, the median word duration and the longest allowed.
struct Limits {
    float lastSpeech, median, max;
};

struct UpdateCase {
    std::string name;
    std::vector<WordTiming> alignment;
    Span segment;
    Limits limits;
    std::vector<Span> words;
    Span expected;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdateSegmentsTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateSegmentsTest, MovesWordsAndBoundaries)
{
    const UpdateCase& c = GetParam();
    const TranscriptionSegment segment = segmentOf({at(0), the, cat, at(50)}, c.segment.start, c.segment.end);
    const auto updated = SegmentSeeker().updateSegmentsWithWordTimings({segment}, c.alignment, 0, c.limits.lastSpeech, c.limits.median,
                                                                       c.limits.max, tokenizer());
    ASSERT_EQ(updated.size(), 1u);
    ASSERT_TRUE(updated[0].words);
    ASSERT_EQ(updated[0].words->size(), c.words.size());
    for (std::size_t k = 0; k < c.words.size(); ++k) {
        EXPECT_FLOAT_EQ((*updated[0].words)[k].start, c.words[k].start) << k;
        EXPECT_FLOAT_EQ((*updated[0].words)[k].end, c.words[k].end) << k;
    }
    EXPECT_FLOAT_EQ(updated[0].start, c.expected.start);
    EXPECT_FLOAT_EQ(updated[0].end, c.expected.end);
}

INSTANTIATE_TEST_SUITE_P(Words, UpdateSegmentsTest,
                         ::testing::Values(UpdateCase{"roundedToHundredths",
                                                      {{" The", {the}, 0.123f, 0.456f, 0.876f}, {" cat", {cat}, 0.5f, 0.9f, 1}},
                                                      {0, 2},
                                                      {0.4f, 0.1f, 0.2f},
                                                      {{0.12f, 0.46f}, {0.5f, 0.9f}},
                                                      {0.12f, 0.9f}},
                                           // A word shorter than a quarter of the median is stretched back towards the last one.
                                           UpdateCase{"shortWordStretched",
                                                      {{" The", {the}, 0.0f, 0.5f, 1}, {" cat", {cat}, 1.5f, 1.55f, 1}},
                                                      {0, 2},
                                                      {0, 0.4f, 0.8f},
                                                      {{0.0f, 0.5f}, {1.3f, 1.55f}},
                                                      {0.0f, 1.55f}},
                                           // Long first words far after the last speech are cut to the longest duration.
                                           UpdateCase{"firstWordLimits",
                                                      {{" The", {the}, 1.0f, 2.0f, 1}, {" cat", {cat}, 2.0f, 3.0f, 1}},
                                                      {1, 3},
                                                      {0, 0.2f, 0.4f},
                                                      {{2.2f, 2.6f}, {2.6f, 3.0f}},
                                                      {2.2f, 3.0f}},
                                           // Words more than 0.5 s outside the segment give way to its boundaries.
                                           UpdateCase{"segmentKeepsItsBoundaries",
                                                      {{" The", {the}, 0.2f, 1.2f, 1}, {" cat", {cat}, 1.5f, 3.0f, 1}},
                                                      {1, 2},
                                                      {10, 0.2f, 0.4f},
                                                      {{1.0f, 1.2f}, {1.5f, 2.0f}},
                                                      {1.0f, 2.0f}},
                                           // Entries of time tokens only make no word but are used up.
                                           UpdateCase{"specialEntriesSkipped",
                                                      {{"<|0.00|>", {at(0)}, 0.0f, 0.1f, 1},
                                                       {"<|0.00|> The", {at(0), the}, 0.1f, 0.3f, 1},
                                                       {" cat", {cat}, 0.3f, 0.6f, 1}},
                                                      {0, 1},
                                                      {0, 0.1f, 0.2f},
                                                      {{0.1f, 0.3f}, {0.3f, 0.6f}},
                                                      {0.1f, 0.6f}}),
                         [](const auto& info) { return info.param.name; });

TEST(WordTimestampsTest, SegmentsTakeWordsUntilTheirTextTokensAreCovered)
{
    const std::vector<WordTiming> alignment{{"<|0.00|>", {at(0)}, 0.0f, 0.1f, 0.5f},
                                            {"<|0.00|> The", {at(0), the}, 0.1f, 0.3f, 0.5f},
                                            {" cat", {cat}, 0.3f, 0.6f, 0.5f},
                                            {" sat", {sat}, 0.6f, 0.9f, 0.5f}};
    const std::vector<TranscriptionSegment> segments{segmentOf({at(0), the, cat}, 0, 1), segmentOf({sat, at(50)}, 1, 2)};
    const auto updated = SegmentSeeker().updateSegmentsWithWordTimings(segments, alignment, 32000, 2.0f, 0.2f, 0.4f, tokenizer());
    ASSERT_EQ(updated.size(), 2u);
    ASSERT_EQ(updated[0].words->size(), 2u);
    // Special tokens are removed from a word and its text decoded again.
    EXPECT_EQ((*updated[0].words)[0].word, " The");
    EXPECT_EQ((*updated[0].words)[0].tokens, std::vector<std::int64_t>{the});
    EXPECT_FLOAT_EQ((*updated[0].words)[0].start, 2.1f);
    EXPECT_FLOAT_EQ((*updated[0].words)[0].probability, 0.5f);
    ASSERT_EQ(updated[1].words->size(), 1u);
    EXPECT_EQ((*updated[1].words)[0].word, " sat");
    EXPECT_FLOAT_EQ(updated[1].start, 2.6f);
    EXPECT_FLOAT_EQ(updated[1].end, 2.9f);
}

} // namespace
} // namespace vocalith
