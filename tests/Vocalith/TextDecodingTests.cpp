/*
 * Checks how the decoder's inputs are built and changed, using a scripted decoder with a
 * 32-position cache. The usual path is prepareDecoderInputs for empty caches and start masks, then
 * prefillDecoderInputs, which rewrites the prompt from the options and may copy ready-made cache
 * entries into the same record. Cache length and both masks must agree on the next position, so
 * they are checked together. The last two tests call the cache and alignment copies directly on
 * small arrays.
 */
#include "Vocalith/TextDecoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "ScriptedDecoding.hpp"
#include "Vocalith/TextDecoderContextPrefill.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testing::ScriptedTextDecoder;

std::vector<double> numbers(const MLMultiArray& array)
{
    std::vector<double> values(array.count());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = array.value(i);
    return values;
}

// 0 at positions 0 ... last, -10000 after, over `length`.
std::vector<double> padding(std::size_t last, std::size_t length)
{
    // Starts fully masked, then opens the first positions. `last` is included, so padding(0, 32)
    // leaves position 0 open and 31 masked; it must be below `length`, as nothing checks the
    // index.
    std::vector<double> values(length, -10000.0);
    for (std::size_t i = 0; i <= last; ++i) values[i] = 0.0;
    return values;
}

std::vector<double> oneHot(std::size_t at, std::size_t length)
{
    std::vector<double> values(length, 0.0);
    values[at] = 1.0;
    return values;
}

TEST(TextDecodingTest, PreparedInputsHaveTheModelsShapesAndStartMasks)
{
    ScriptedTextDecoder decoder;
    const auto inputs = decoder.prepareDecoderInputs({11});
    EXPECT_EQ(inputs->initialPrompt, std::vector<std::int64_t>{11});
    EXPECT_EQ(inputs->keyCache.shape(), (std::vector<std::int64_t>{1, 4, 1, 32}));
    EXPECT_EQ(inputs->keyCache.dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(inputs->alignmentWeights.shape(), (std::vector<std::int64_t>{32, 6}));
    EXPECT_EQ(inputs->kvCacheUpdateMask.dataType(), MLMultiArrayDataType::int32);
    // With an empty cache the update mask selects position 0, and the padding mask opens that same
    // position for the first step.
    EXPECT_EQ(numbers(inputs->kvCacheUpdateMask), oneHot(0, 32));
    EXPECT_EQ(numbers(inputs->decoderKeyPaddingMask), padding(0, 32));
}

TEST(TextDecodingTest, MissingModelDimensionsAreNamed)
{
    class NoCache : public ScriptedTextDecoder {
        std::optional<std::int64_t> kvCacheMaxSequenceLength() const override { return std::nullopt; }
    } decoder;
    // A try block instead of EXPECT_THROW lets both the kind and the message be checked; FAIL()
    // catches a call that returns normally.
    try {
        (void)decoder.prepareDecoderInputs({11});
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::prepareDecoderInputsFailed);
        EXPECT_EQ(error.message(), "Unable to determine kvCacheMaxSequenceLength");
    }
}

struct PromptCase {
    std::string name;
    // Holds the arguments, not built options, so a row names just the fields it changes.
    // Designated initializers must follow the declaration order of the fields.
    DecodingOptions::Arguments options;
    bool multilingual;
    std::vector<std::int64_t> prompt;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the object's bytes.
void PrintTo(const PromptCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::int64_t> longPrompt()
{
    std::vector<std::int64_t> tokens;
    for (std::int64_t i = 0; i < 150; ++i) tokens.push_back(i % 12); // 10 and 11 are special
    return tokens;
}

// The 111 last of longPrompt(), text tokens only.
std::vector<std::int64_t> keptPrompt()
{
    // 17 goes first to mark previous text. The cut to 111 comes before the filter: indices 39 to
    // 149 begin with token 3 (39 % 12) and contain 18 special tokens, so 93 text tokens remain.
    // Filtering first would keep 111 text tokens.
    std::vector<std::int64_t> kept{17};
    for (std::int64_t i = 150 - 111; i < 150; ++i)
        if (i % 12 < 10) kept.push_back(i % 12);
    return kept;
}

std::vector<std::int64_t> concat(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Small vocabulary: start 11, en 12, de 13, translate 15, transcribe 16, previous 17,
// no timestamps 19, first time token 20.
const PromptCase promptCases[] = {
    {"GermanWithTimestamps", {.language = "de"}, true, {11, 13, 16, 20}},
    {"NoLanguageMeansEnglish", {}, true, {11, 12, 16, 20}},
    {"UnknownLanguageCodeFallsBackToEnglish", {.language = "xx"}, true, {11, 12, 16, 20}},
    {"Translate", {.task = DecodingTask::translate, .language = "de"}, true, {11, 13, 15, 20}},
    {"WithoutTimestamps", {.withoutTimestamps = true}, true, {11, 12, 16, 19}},
    {"EnglishOnlyModel", {.language = "de"}, false, {11, 20}},
    {"PreviousTextLast111TextTokens", {.promptTokens = longPrompt()}, true, concat(keptPrompt(), {11, 12, 16, 20})},
    {"PrefixTokensAppended", {.prefixTokens = std::vector<std::int64_t>{4, 10, 5}}, true, {11, 12, 16, 20, 4, 5}},
};

class PromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptTest, BuildsTheInitialPrompt)
{
    ScriptedTextDecoder decoder;
    // Set before the prefill, because the English-only row expects language and task tokens to be
    // left out although its options name German.
    decoder.isModelMultilingual = GetParam().multilingual;
    const auto inputs = decoder.prepareDecoderInputs({11});
    decoder.prefillDecoderInputs(*inputs, DecodingOptions(GetParam().options));
    EXPECT_EQ(inputs->initialPrompt, GetParam().prompt);
    // No prefill data is set, and the forced prompt tokens alone must not count as cached
    // positions.
    EXPECT_EQ(inputs->cacheLength.value(0), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Prompts, PromptTest, ::testing::ValuesIn(promptCases), [](const auto& info) { return info.param.name; });

TEST(TextDecodingTest, WithoutOptionsThePromptIsStartOfTranscriptAndNothingIsPrefilled)
{
    ScriptedTextDecoder decoder;
    // Prefill data and an answer are both available, so the empty request list comes from the
    // missing options.
    decoder.prefillData = std::make_shared<TextDecoderContextPrefill>();
    decoder.prefillAnswer = ScriptedTextDecoder::prefillOf(3);
    const auto inputs = decoder.prepareDecoderInputs({11});
    decoder.prefillDecoderInputs(*inputs, std::nullopt);
    EXPECT_EQ(inputs->initialPrompt, std::vector<std::int64_t>{11});
    EXPECT_TRUE(decoder.prefillRequests.empty());
    EXPECT_EQ(numbers(inputs->kvCacheUpdateMask), oneHot(0, 32));
}

TEST(TextDecodingTest, PrefillFillsTheFirstPositionsAndMovesTheMasksPastThem)
{
    ScriptedTextDecoder decoder;
    decoder.prefillData = std::make_shared<TextDecoderContextPrefill>();
    decoder.prefillAnswer = ScriptedTextDecoder::prefillOf(3);
    const auto inputs = decoder.prepareDecoderInputs({11});
    decoder.prefillDecoderInputs(*inputs, DecodingOptions({.task = DecodingTask::translate, .language = "de"}));

    // The request carries the translate task as 1 and the language as its token, 13.
    EXPECT_EQ(decoder.prefillRequests, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 13}}));
    EXPECT_EQ(inputs->cacheLength.value(0), 3.0);
    // Positions 0 to 2 are filled, so the next write goes to 3. The padding mask opens 3 as well,
    // for the step that writes it.
    EXPECT_EQ(numbers(inputs->kvCacheUpdateMask), oneHot(3, 32));
    EXPECT_EQ(numbers(inputs->decoderKeyPaddingMask), padding(3, 32));
    for (std::int64_t row = 0; row < 4; ++row) {
        // Runs one position past the three prefilled ones to show that position 3 is still zero.
        // Keys are 100, 101, 102 and values their negatives, so swapped caches or shifted
        // positions would show.
        for (std::int64_t position = 0; position < 4; ++position) {
            const std::vector<std::int64_t> at{0, row, 0, position};
            EXPECT_EQ(inputs->keyCache.value(at), position < 3 ? 100.0 + static_cast<double>(position) : 0.0);
            EXPECT_EQ(inputs->valueCache.value(at), position < 3 ? -100.0 - static_cast<double>(position) : 0.0);
        }
    }
}

TEST(TextDecodingTest, APreviousTextPromptSkipsThePrefill)
{
    ScriptedTextDecoder decoder;
    decoder.prefillData = std::make_shared<TextDecoderContextPrefill>();
    decoder.prefillAnswer = ScriptedTextDecoder::prefillOf(3);
    const auto inputs = decoder.prepareDecoderInputs({11});
    // Previous text puts 17 and the text tokens ahead of the start token, so entries prefilled
    // from position 0 would not match this prompt.
    decoder.prefillDecoderInputs(*inputs, DecodingOptions({.promptTokens = std::vector<std::int64_t>{4, 5}}));
    EXPECT_TRUE(decoder.prefillRequests.empty());
    EXPECT_EQ(inputs->cacheLength.value(0), 0.0);
}

TEST(TextDecodingTest, AnUnloadedPrefillModelLogsAndKeepsThePrompt)
{
    // The expected list holds exactly one message: the failure is reported once, as an error, and
    // does not throw.
    testing::LogCapture log(kestrow::Logging::LogLevel::error);
    ScriptedTextDecoder decoder;
    decoder.prefillData = std::make_shared<TextDecoderContextPrefill>();
    const auto inputs = decoder.prepareDecoderInputs({11});
    decoder.prefillDecoderInputs(*inputs, DecodingOptions());
    EXPECT_EQ(inputs->initialPrompt, (std::vector<std::int64_t>{11, 12, 16, 20}));
    EXPECT_EQ(inputs->cacheLength.value(0), 0.0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Unable to prefill cache"});
}

TEST(TextDecodingTest, PrefillNeedsATokenizerAndTheConcreteRecord)
{
    // Derives from the same base without being the record that prepareDecoderInputs makes, which
    // the prefill has to reject.
    class OtherInputs : public DecodingInputsType {
    public:
        OtherInputs()
            : DecodingInputsType({}, MLMultiArray({1}, MLMultiArrayDataType::int32), MLMultiArray({1}, MLMultiArrayDataType::int32))
        {
        }
        void reset(std::int64_t, std::int64_t) override {}
    } other;
    ScriptedTextDecoder decoder;
    // Runs while the tokenizer is still set, so a missing tokenizer cannot be the cause of this
    // error.
    EXPECT_THROW(decoder.prefillDecoderInputs(other, DecodingOptions()), WhisperError);
    decoder.tokenizer.reset();
    try {
        decoder.prefillDecoderInputs(*decoder.prepareDecoderInputs({11}), DecodingOptions());
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::tokenizerUnavailable);
    }
}

TEST(TextDecodingTest, CacheSliceCopyWritesOnlyItsPositionsEachSliceReadWithItsOwnStrides)
{
    MLMultiArray keys({1, 3, 1, 8}, MLMultiArrayDataType::float16);
    MLMultiArray values({1, 3, 1, 8}, MLMultiArrayDataType::float16);
    MLMultiArray keySlice({1, 3, 1, 1}, MLMultiArrayDataType::float16);
    // Two positions per row: its strides differ from the key slice's.
    MLMultiArray valueSlice({1, 3, 1, 2}, MLMultiArrayDataType::float16);
    for (std::size_t row = 0; row < 3; ++row) {
        keySlice.setValue(row, 1.0 + static_cast<double>(row));
        // Elements 2 * row and 2 * row + 1 are the row's two positions. Row 1 holds 20 and 21 in
        // elements 2 and 3; read with the key slice's row step of one, it would start at element
        // 1, which holds 11.
        valueSlice.setValue(row * 2, 10.0 * static_cast<double>(row + 1));
        valueSlice.setValue(row * 2 + 1, 10.0 * static_cast<double>(row + 1) + 1.0);
    }
    TextDecoding::updateKVCache(keys, keySlice, values, valueSlice, 5);
    for (std::int64_t row = 0; row < 3; ++row) {
        for (std::int64_t position = 0; position < 8; ++position) {
            const std::vector<std::int64_t> at{0, row, 0, position};
            const double base = 10.0 * static_cast<double>(row + 1);
            EXPECT_EQ(keys.value(at), position == 5 ? 1.0 + static_cast<double>(row) : 0.0) << row << "," << position;
            EXPECT_EQ(values.value(at), position == 5 ? base : position == 6 ? base + 1.0 : 0.0) << row << "," << position;
        }
    }
}

TEST(TextDecodingTest, AlignmentRowGoesToTheRowAfterTheIndex)
{
    MLMultiArray weights({8, 4}, MLMultiArrayDataType::float16);
    MLMultiArray row({1, 4}, MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < 4; ++i) row.setValue(i, 0.25 * static_cast<double>(i + 1));
    // Index 5 writes row 6. Multiples of 0.25 up to 1 are exact in half precision, so the values
    // are compared without a tolerance.
    TextDecoding::updateAlignmentWeights(weights, row, 5);
    for (std::int64_t r = 0; r < 8; ++r) {
        for (std::int64_t c = 0; c < 4; ++c) {
            EXPECT_EQ(weights.value(std::vector<std::int64_t>{r, c}), r == 6 ? 0.25 * static_cast<double>(c + 1) : 0.0);
        }
    }
    TextDecoding::updateAlignmentWeights(weights, row, 7); // past the last row: nothing
}

} // namespace
} // namespace vocalith
