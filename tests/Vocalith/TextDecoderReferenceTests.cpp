// The text decoder on a generated tiny model against the tools' independent
// double-precision greedy decode of the same weights.
//
// Tolerance: the reference keeps its key/value cache at the models' fp16 storage
// like the engine, so both decode from the same cache up to an occasional one-ulp
// difference where an fp32 and a double value round to different halves; together
// with fp32 accumulation (the runtime parity tests hold these logits to 5e-5) the
// engine's logits stay within about 1e-4 of the reference's. Tokens are compared up
// to the first step whose two best reference logits lie closer than 2e-3, twenty
// times that: from there on either choice is right.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/CoreML/MLModel.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/TextDecoder.hpp"
#include "Vocalith/TextDecoderContextPrefill.hpp"
#include "tests/Support/GeneratedVocabularyTokenizer.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperModelGenerator.hpp"
#include "tools/WhisperReference.hpp"

namespace vocalith {
namespace {

namespace tools = velmora::tools;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr double closeLogits = 2e-3;

struct TinyModel {
    testsupport::TemporaryFolder folder;
    tools::WhisperWeights weights;
};

const TinyModel& tinyModel()
{
    static const auto model = [] {
        auto made = std::make_unique<TinyModel>();
        made->weights = tools::WhisperModelGenerator::writeModelFolder(made->folder.path(), tools::WhisperModelConfig::tiny());
        return made;
    }();
    return *model;
}

// Seeded encoder embeddings [1, d, 1, 1500] in fp16, and the same values for the reference.
struct EncoderOutput {
    MLMultiArray array;
    std::vector<double> values;
};

EncoderOutput encoderOutput(int modelDim)
{
    EncoderOutput output{MLMultiArray({1, modelDim, 1, tools::WhisperModelConfig::audioContext}, MLMultiArrayDataType::float16), {}};
    std::mt19937_64 engine(12);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::size_t i = 0; i < output.array.count(); ++i) {
        output.array.setValue(i, normal(engine));
        output.values.push_back(output.array.value(i));
    }
    return output;
}

class TextDecoderReferenceTest : public ::testing::TestWithParam<bool> {};

TEST_P(TextDecoderReferenceTest, GreedyTokensMatchTheReferenceDecode)
{
    const bool withPrefill = GetParam();
    const auto& model = tinyModel();
    const auto& config = model.weights.config;
    const tools::SpecialTokenIds ids = config.tokens();

    TextDecoder decoder;
    decoder.model = MLModel::load(model.folder.path() / tools::WhisperModelGenerator::textDecoderName);
    decoder.tokenizer = testsupport::generatedVocabularyTokenizer();
    decoder.isModelMultilingual = true;
    if (withPrefill) {
        auto prefill = std::make_shared<TextDecoderContextPrefill>();
        prefill->model = MLModel::load(model.folder.path() / tools::WhisperModelGenerator::contextPrefillName);
        decoder.prefillData = prefill;
    }
    const std::vector<std::int64_t> suppressed{440, 1169, 13};
    const DecodingOptions options({.language = "en",
                                   .sampleLength = 40,
                                   .withoutTimestamps = true,
                                   .suppressBlank = true,
                                   .supressTokens = suppressed,
                                   .firstTokenLogProbThreshold = std::nullopt});
    const auto inputs = decoder.prepareDecoderInputs({ids.startOfTranscript});
    decoder.prefillDecoderInputs(*inputs, options);
    ASSERT_EQ(inputs->cacheLength.value(0), withPrefill ? 3.0 : 0.0);
    const auto embeds = encoderOutput(config.modelDim);
    GreedyTokenSampler sampler(0.0f, ids.endOfText, options, 1);
    const DecodingResult result = decoder.decodeText(embeds.array, *inputs, sampler, options);

    tools::WhisperReference::GreedyDecodeOptions reference;
    reference.prompt = {ids.startOfTranscript, ids.firstLanguage, ids.transcribe, ids.noTimestamps};
    reference.prefill = withPrefill;
    reference.languageToken = ids.firstLanguage;
    reference.sampleLength = 40;
    reference.suppressTokens = {440, 1169, 13};
    reference.suppressBlank = true;
    const auto expected = tools::WhisperReference::greedyDecode(model.weights, embeds.values, reference);

    ASSERT_EQ(std::vector<std::int64_t>(result.tokens.begin(), result.tokens.begin() + 4),
              std::vector<std::int64_t>(reference.prompt.begin(), reference.prompt.end()));
    std::size_t compared = 0;
    for (const auto& step : expected.steps) {
        if (step.best - step.runnerUp < closeLogits) break;
        const std::size_t at = 4 + compared;
        ASSERT_LT(at, result.tokens.size());
        EXPECT_EQ(result.tokens[at], step.token) << "sampled token " << compared;
        if (result.tokens[at] != step.token) break;
        ++compared;
    }
    if (std::getenv("VELMORA_PRINT_ERRORS")) std::printf("compared %zu of %zu steps\n", compared, expected.steps.size());
    // The comparison must reach far enough to mean something.
    EXPECT_GE(compared, 20u);
    if (compared == expected.steps.size()) {
        EXPECT_EQ(result.tokens.size(), expected.tokens.size() + 1);
    }
}

TEST(TextDecoderModelTest, ARequestedStopCancelsBeforeAPrediction)
{
    const auto& model = tinyModel();
    const tools::SpecialTokenIds ids = model.weights.config.tokens();
    TextDecoder decoder;
    decoder.model = MLModel::load(model.folder.path() / tools::WhisperModelGenerator::textDecoderName);
    decoder.tokenizer = testsupport::generatedVocabularyTokenizer();
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    prefill->model = MLModel::load(model.folder.path() / tools::WhisperModelGenerator::contextPrefillName);
    decoder.prefillData = prefill;
    EXPECT_EQ(decoder.logitsSize(), 51865);
    EXPECT_EQ(decoder.kvCacheEmbedDim(), model.weights.config.kvCacheEmbedDim());
    EXPECT_TRUE(decoder.supportsWordTimestamps());

    std::stop_source stop;
    stop.request_stop();
    const auto inputs = decoder.prepareDecoderInputs({ids.startOfTranscript});
    const auto expectCancelled = [](const auto& run) { EXPECT_THROW(run(), platform::CancellationError); };
    const DecodingOptions options;
    expectCancelled([&] { decoder.prefillDecoderInputs(*inputs, options, stop.get_token()); });
    GreedyTokenSampler sampler(0.0f, ids.endOfText, options, 1);
    const auto embeds = encoderOutput(model.weights.config.modelDim);
    expectCancelled([&] { (void)decoder.decodeText(embeds.array, *inputs, sampler, options, {}, stop.get_token()); });
    EXPECT_EQ(decoder.earlyStopActor.count(), 0u); // a failed window takes its flag out too
}

INSTANTIATE_TEST_SUITE_P(Prefill, TextDecoderReferenceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithPrefillModel" : "WithoutPrefillModel"; });

} // namespace
} // namespace vocalith
