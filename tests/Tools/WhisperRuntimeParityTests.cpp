// Runs generated tiny model folders through the model runtime and compares every output
// with the double-precision reference computed from the same weights.
//
// Tolerances, and why:
// - Weights are fp16 values in both computations, so they add no error.
// - fp32 compute: the runtime accumulates in fp32 (relative error ~1e-6 over these sums)
//   where the reference uses double; outputs the engine fixes to fp16 (features, encoder
//   embeddings, cache updates, alignment weights) are then rounded to fp16, which alone
//   costs up to half an fp16 ulp: 2^-11 relative (1e-3 absolute at 2..4). So fp16 outputs
//   are held to 1e-3 relative + 1e-3 absolute (the prefill table against the decoder's own
//   updates: both rounded, one ulp apart at most), fp32 logits to 5e-5 (seen: 3e-6).
// - fp16 compute (the converted-model form): every op result is rounded to fp16, about
//   2^-11 relative each, over some 40 ops in two layers; errors seen reach 4e-3 on the
//   encoder output and logits. Held to 1.5e-2 absolute + 1e-2 relative, still far below
//   what a wrong mask, head split, transpose or position gives (order 0.1 to 1).
// Each model gets the runtime's own outputs of the previous model as input, so errors do
// not compound across models.
#include "ToolsTestSupport.hpp"

#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "tools/WhisperReference.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace velmora::tools::testing {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

struct Tolerance {
    double absolute;
    double relative;
};

struct PrecisionCase {
    ComputePrecision precision;
    const char* name;
    Tolerance features;  // fp16 outputs of the mel program (always computed in fp32)
    Tolerance embeddings; // encoder output
    Tolerance logits;
    Tolerance cache;     // key/value updates and prefill
    Tolerance alignment;
};

void PrintTo(const PrecisionCase& c, std::ostream* out)
{
    *out << c.name;
}

const PrecisionCase precisionCases[] = {
    {ComputePrecision::float32, "fp32", {2e-3, 1e-3}, {1e-3, 1e-3}, {5e-5, 5e-5}, {1e-3, 1e-3}, {1e-6, 2e-3}},
    {ComputePrecision::float16, "fp16", {2e-3, 1e-3}, {1.5e-2, 1e-2}, {1.5e-2, 1e-2}, {1e-2, 5e-3}, {2e-5, 2e-2}},
};

// Fails on the first element outside the tolerance and reports the largest error.
void expectClose(std::span<const double> actual, std::span<const double> expected, Tolerance tolerance, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    double largest = 0.0;
    std::size_t firstBad = actual.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double error = std::fabs(actual[i] - expected[i]);
        largest = std::max(largest, error);
        if (firstBad == actual.size() && !(error <= tolerance.absolute + tolerance.relative * std::fabs(expected[i]))) firstBad = i;
    }
    if (std::getenv("VELMORA_PRINT_ERRORS")) std::printf("%s: largest error %.3g\n", what.c_str(), largest);
    EXPECT_EQ(firstBad, actual.size()) << what << ": element " << firstBad << " is " << (firstBad < actual.size() ? actual[firstBad] : 0.0)
                                       << ", reference " << (firstBad < actual.size() ? expected[firstBad] : 0.0) << "; largest error " << largest;
}

std::vector<double> values(const MLMultiArray& array)
{
    std::vector<double> out(array.count());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = array.value(i);
    return out;
}

MLMultiArray arrayOf(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type, std::span<const double> content)
{
    MLMultiArray array(shape, type);
    for (std::size_t i = 0; i < content.size(); ++i) array.setValue(i, content[i]);
    return array;
}

MLMultiArray intArray(const std::vector<std::int64_t>& shape, std::span<const std::int32_t> content)
{
    MLMultiArray array(shape, MLMultiArrayDataType::int32);
    std::copy(content.begin(), content.end(), array.data<std::int32_t>());
    return array;
}

MLMultiArray output(const std::shared_ptr<platform::coreml::MLFeatureProvider>& provider, const std::string& name)
{
    const auto value = provider->featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("prediction has no output " + name);
    return *value->multiArrayValue();
}

std::shared_ptr<MLModel> loadModel(const std::filesystem::path& folder)
{
    try {
        return MLModel::load(folder);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "loading " << folder.filename() << " failed: " << error.what();
        return nullptr;
    }
}

class WhisperRuntimeParityTest : public ::testing::TestWithParam<PrecisionCase> {
protected:
    const GeneratedModel& model() const { return generatedTinyModel(GetParam().precision); }
    std::filesystem::path folder(const char* name) const { return model().folder.path() / name; }

    // The runtime's mel and encoder outputs for the test audio (shared by the decoder tests).
    MLMultiArray runtimeMel(const MLModel& mel) const
    {
        const auto audio = testAudio();
        MLMultiArray input({WhisperModelConfig::windowSamples}, MLMultiArrayDataType::float32);
        std::copy(audio.begin(), audio.end(), input.data<float>());
        return output(mel.prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", input}})),
                      "melspectrogram_features");
    }
};

TEST_P(WhisperRuntimeParityTest, MelSpectrogramMatchesReference)
{
    const auto mel = loadModel(folder(WhisperModelGenerator::melSpectrogramName));
    ASSERT_TRUE(mel);
    const MLMultiArray features = runtimeMel(*mel);
    EXPECT_EQ(features.shape(), (std::vector<std::int64_t>{1, 80, 1, 3000}));
    EXPECT_EQ(features.dataType(), MLMultiArrayDataType::float16);
    const auto audio = testAudio();
    expectClose(values(features), WhisperReference::logMelSpectrogram(model().weights, audio), GetParam().features, "melspectrogram_features");
}

TEST_P(WhisperRuntimeParityTest, AudioEncoderMatchesReference)
{
    const auto mel = loadModel(folder(WhisperModelGenerator::melSpectrogramName));
    const auto encoder = loadModel(folder(WhisperModelGenerator::audioEncoderName));
    ASSERT_TRUE(mel && encoder);
    const MLMultiArray features = runtimeMel(*mel);
    const MLMultiArray embeds = output(
        encoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"melspectrogram_features", features}})),
        "encoder_output_embeds");
    EXPECT_EQ(embeds.shape(), (std::vector<std::int64_t>{1, 64, 1, 1500}));
    EXPECT_EQ(embeds.dataType(), MLMultiArrayDataType::float16);
    const auto melValues = values(features);
    expectClose(values(embeds), WhisperReference::encode(model().weights, melValues), GetParam().embeddings, "encoder_output_embeds");
}

// Drives the decoder the way the engine's loop does: one token per step, this step's key
// and value written into the caches at the step's position, masks moved along.
TEST_P(WhisperRuntimeParityTest, TextDecoderStepsMatchReference)
{
    const auto mel = loadModel(folder(WhisperModelGenerator::melSpectrogramName));
    const auto encoder = loadModel(folder(WhisperModelGenerator::audioEncoderName));
    const auto decoder = loadModel(folder(WhisperModelGenerator::textDecoderName));
    ASSERT_TRUE(mel && encoder && decoder);
    const auto& weights = model().weights;
    const int rows = weights.config.kvCacheEmbedDim();
    const int length = weights.config.textContext;
    const MLMultiArray embeds = output(encoder->prediction(MLDictionaryFeatureProvider(
                                           std::map<std::string, MLMultiArray>{{"melspectrogram_features", runtimeMel(*mel)}})),
                                       "encoder_output_embeds");
    const auto encoderValues = values(embeds);

    std::vector<double> keyCache(static_cast<std::size_t>(rows) * length, 0.0), valueCache(keyCache.size(), 0.0);
    const std::int32_t tokens[] = {50258, 50259, 50359, 50364, 1000, 40000, 50257};
    for (int step = 0; step < static_cast<int>(std::size(tokens)); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<std::int32_t> updateMask(length, 0);
        updateMask[step] = 1;
        std::vector<double> paddingMask(length, -10000.0);
        std::fill(paddingMask.begin(), paddingMask.begin() + step + 1, 0.0);
        const std::int32_t token[] = {tokens[step]};
        const std::int32_t position[] = {step};

        const auto result = decoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
            {"input_ids", intArray({1}, token)},
            {"cache_length", intArray({1}, position)},
            {"key_cache", arrayOf({1, rows, 1, length}, MLMultiArrayDataType::float16, keyCache)},
            {"value_cache", arrayOf({1, rows, 1, length}, MLMultiArrayDataType::float16, valueCache)},
            {"kv_cache_update_mask", intArray({1, length}, updateMask)},
            {"encoder_output_embeds", embeds},
            {"decoder_key_padding_mask", arrayOf({1, length}, MLMultiArrayDataType::float16, paddingMask)}}));
        const MLMultiArray logits = output(result, "logits");
        const MLMultiArray keyUpdates = output(result, "key_cache_updates");
        const MLMultiArray valueUpdates = output(result, "value_cache_updates");
        const MLMultiArray alignment = output(result, "alignment_heads_weights");
        EXPECT_EQ(logits.shape(), (std::vector<std::int64_t>{1, 1, 51865}));
        EXPECT_EQ(keyUpdates.shape(), (std::vector<std::int64_t>{1, rows, 1, 1}));
        EXPECT_EQ(keyUpdates.dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(alignment.shape(), (std::vector<std::int64_t>{1, 1500}));
        EXPECT_EQ(alignment.dataType(), MLMultiArrayDataType::float16);

        WhisperReference::DecoderStepInput input;
        input.token = tokens[step];
        input.cacheLength = step;
        input.keyCache = keyCache;
        input.valueCache = valueCache;
        input.updateMask = updateMask;
        input.encoderOutput = encoderValues;
        input.paddingMask = paddingMask;
        const auto expected = WhisperReference::decodeStep(weights, input);
        expectClose(values(logits), expected.logits, GetParam().logits, "logits");
        expectClose(values(keyUpdates), expected.keyUpdates, GetParam().cache, "key_cache_updates");
        expectClose(values(valueUpdates), expected.valueUpdates, GetParam().cache, "value_cache_updates");
        expectClose(values(alignment), expected.alignment, GetParam().alignment, "alignment_heads_weights");
        if (HasFatalFailure()) return;

        // The engine copies the runtime's updates into its caches at the step's position.
        for (int r = 0; r < rows; ++r) {
            keyCache[static_cast<std::size_t>(r) * length + step] = keyUpdates.value(static_cast<std::size_t>(r));
            valueCache[static_cast<std::size_t>(r) * length + step] = valueUpdates.value(static_cast<std::size_t>(r));
        }
    }
}

TEST_P(WhisperRuntimeParityTest, ContextPrefillMatchesReferenceAndDecoder)
{
    const auto prefill = loadModel(folder(WhisperModelGenerator::contextPrefillName));
    const auto decoder = loadModel(folder(WhisperModelGenerator::textDecoderName));
    ASSERT_TRUE(prefill && decoder);
    const auto& weights = model().weights;
    const int rows = weights.config.kvCacheEmbedDim();
    const int length = weights.config.textContext;
    constexpr int steps = WhisperModelConfig::prefillLength;

    struct Case {
        int task;
        int language;
    };
    for (const Case c : {Case{0, 50259}, Case{1, 50263}, Case{0, 50357}}) {
        SCOPED_TRACE("task " + std::to_string(c.task) + ", language " + std::to_string(c.language));
        const std::int32_t task[] = {c.task};
        const std::int32_t language[] = {c.language};
        const auto result = prefill->prediction(MLDictionaryFeatureProvider(
            std::map<std::string, MLMultiArray>{{"task", intArray({1}, task)}, {"language", intArray({1}, language)}}));
        const MLMultiArray keys = output(result, "key_cache_prefill");
        const MLMultiArray valuesOut = output(result, "value_cache_prefill");
        EXPECT_EQ(keys.shape(), (std::vector<std::int64_t>{1, rows, 1, steps}));
        EXPECT_EQ(keys.dataType(), MLMultiArrayDataType::float16);
        const auto expected = WhisperReference::prefill(weights, c.task, c.language);
        expectClose(values(keys), expected.keys, GetParam().cache, "key_cache_prefill");
        expectClose(values(valuesOut), expected.values, GetParam().cache, "value_cache_prefill");

        // The table must be what the decoder program itself writes for these three tokens
        // when it hears silence (zero encoder output).
        const std::int32_t tokens[steps] = {50258, c.language, c.task == 0 ? 50359 : 50358};
        const std::vector<double> silence(static_cast<std::size_t>(weights.config.modelDim) * WhisperModelConfig::audioContext, 0.0);
        std::vector<double> keyCache(static_cast<std::size_t>(rows) * length, 0.0), valueCache(keyCache.size(), 0.0);
        for (int step = 0; step < steps; ++step) {
            std::vector<std::int32_t> updateMask(length, 0);
            updateMask[step] = 1;
            std::vector<double> paddingMask(length, -10000.0);
            std::fill(paddingMask.begin(), paddingMask.begin() + step + 1, 0.0);
            const std::int32_t token[] = {tokens[step]};
            const std::int32_t position[] = {step};
            const auto stepResult = decoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
                {"input_ids", intArray({1}, token)},
                {"cache_length", intArray({1}, position)},
                {"key_cache", arrayOf({1, rows, 1, length}, MLMultiArrayDataType::float16, keyCache)},
                {"value_cache", arrayOf({1, rows, 1, length}, MLMultiArrayDataType::float16, valueCache)},
                {"kv_cache_update_mask", intArray({1, length}, updateMask)},
                {"encoder_output_embeds", arrayOf({1, weights.config.modelDim, 1, 1500}, MLMultiArrayDataType::float16, silence)},
                {"decoder_key_padding_mask", arrayOf({1, length}, MLMultiArrayDataType::float16, paddingMask)}}));
            const MLMultiArray keyUpdates = output(stepResult, "key_cache_updates");
            const MLMultiArray valueUpdates = output(stepResult, "value_cache_updates");
            for (int r = 0; r < rows; ++r) {
                keyCache[static_cast<std::size_t>(r) * length + step] = keyUpdates.value(static_cast<std::size_t>(r));
                valueCache[static_cast<std::size_t>(r) * length + step] = valueUpdates.value(static_cast<std::size_t>(r));
            }
        }
        std::vector<double> decodedKeys(static_cast<std::size_t>(rows) * steps), decodedValues(decodedKeys.size());
        for (int r = 0; r < rows; ++r)
            for (int s = 0; s < steps; ++s) {
                decodedKeys[static_cast<std::size_t>(r) * steps + s] = keyCache[static_cast<std::size_t>(r) * length + s];
                decodedValues[static_cast<std::size_t>(r) * steps + s] = valueCache[static_cast<std::size_t>(r) * length + s];
            }
        expectClose(values(keys), decodedKeys, GetParam().cache, "key_cache_prefill vs decoder");
        expectClose(values(valuesOut), decodedValues, GetParam().cache, "value_cache_prefill vs decoder");
    }
}

// Ids outside the language tokens, and tasks other than 0 and 1, clamp into the table
// instead of reading past it.
TEST_P(WhisperRuntimeParityTest, ContextPrefillClampsOutOfRangeInputs)
{
    const auto prefill = loadModel(folder(WhisperModelGenerator::contextPrefillName));
    ASSERT_TRUE(prefill);
    auto keys = [&](std::int32_t task, std::int32_t language) {
        const std::int32_t taskValue[] = {task};
        const std::int32_t languageValue[] = {language};
        return values(output(prefill->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
                                 {"task", intArray({1}, taskValue)}, {"language", intArray({1}, languageValue)}})),
                             "key_cache_prefill"));
    };
    EXPECT_EQ(keys(0, 0), keys(0, 50259));
    EXPECT_EQ(keys(1, 51864), keys(1, 50357));
    EXPECT_EQ(keys(-3, 50263), keys(0, 50263));
    EXPECT_EQ(keys(7, 50263), keys(1, 50263));
    EXPECT_NE(keys(0, 50263), keys(1, 50263));
}

INSTANTIATE_TEST_SUITE_P(Precisions, WhisperRuntimeParityTest, ::testing::ValuesIn(precisionCases),
                         [](const ::testing::TestParamInfo<PrecisionCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::tools::testing
