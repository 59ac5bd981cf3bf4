// Runs generated model folders through the model runtime and compares every output with the
// double-precision reference computed from the same weights.
//
// Tolerances, and why:
// - Weights hold values of their storage type in both computations, so they add no error.
// - fp32 compute, fp16 storage: the runtime accumulates in fp32 (relative error ~1e-6 over
//   these sums) where the reference uses double; outputs the engine fixes to fp16 (features,
//   encoder embeddings, cache updates, alignment weights) are then rounded to fp16, which
//   alone costs up to half an fp16 ulp: 2^-11 relative (1e-3 absolute at 2..4). So fp16
//   outputs are held to 1e-3 relative + 1e-3 absolute (the prefill table against the
//   decoder's own updates: both rounded, one ulp apart at most), fp32 logits to 5e-5 (seen:
//   3e-6).
// - fp16 compute (the converted-model form): every op result is rounded to fp16, about
//   2^-11 relative each, over some 40 ops in two layers; errors seen reach 4e-3 on the
//   encoder output and logits. Held to 1.5e-2 absolute + 1e-2 relative, still far below
//   what a wrong mask, head split, transpose or position gives (order 0.1 to 1).
// - fp32 throughout (fp32 weights, compute and edges): see float32Tolerance below; it is
//   tight enough that dropping any single operation of the network fails these tests.
// Each model gets the runtime's own outputs of the previous model as input, so errors do
// not compound across models.
#include "ToolsTestSupport.hpp"

#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/CoreML/Runtime/MILParser.hpp"
#include "tests/Support/MultiArrayFixtures.hpp"
#include "tests/Support/RuntimePasses.hpp"
#include "tools/WhisperReference.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace velmora::tools::testing {
namespace {

using namespace platform::coreml;
using testsupport::arrayOf;
using testsupport::intArray;
using testsupport::output;
using testsupport::valuesOf;

// An element passes when |actual - expected| <= absolute + relative * (|expected| + s),
// where s is the root mean square of all expected values when `rmsFloor` is set (so that
// elements near zero are held to the output's own scale, not to nothing), else 0.
struct Tolerance {
    double absolute;
    double relative;
    bool rmsFloor = false;
};

// fp32 throughout. The runtime rounds every result to fp32, u = 2^-24 = 6e-8 relative,
// while the reference computes in double from the same values. A sum of n terms carries
// at most n*u relative to the sum of the terms' magnitudes; the longest sums here are the
// 1500 audio frames of attention and the 400 samples of an STFT frame, 1e-4 at worst, and
// rounding errors add up like a random walk, sqrt(n)*u = 2e-6, in practice. The layers
// pass them on without much growth: layer norms rescale, softmax and gelu are well
// conditioned at these magnitudes (scores of a few units). Near zero (a logit near 0) an
// output's error is that of its terms, of the output's own scale, hence the rms floor.
// Largest error seen: 1.3e-6 of |value| + rms (VELMORA_PRINT_ERRORS=1 prints them). Held
// to 2e-5, fifteen times that; the weakest dropped operation below (a query bias, which
// only shifts attention scores) still misses by 150 times this tolerance.
constexpr Tolerance float32Tolerance{0.0, 2e-5, true};
// The log-mel features inherit the STFT's cancellation: a bin far from the signal's tones
// (the DC bin of a window of tones above all) sums 400 terms of up to 0.5 to an amplitude
// of 1e-3 or less, a condition of 1e4 and more, so its energy carries relative errors of
// up to about 1e-3, which log10 and the / 4 turn into 1e-4 absolute (seen: 1.3e-4 of
// |value| + rms). Held to 1e-3; the weakest dropped front-end operation below misses by
// 750 times this.
constexpr Tolerance float32FeatureTolerance{0.0, 1e-3, true};
// Mutations tried on the generated fp32 programs, one at a time (each operation replaced by
// its input, or its bias argument removed, then restored); each failed these tests by 150
// to 4e5 times the tolerance:
// - log-mel: the imaginary term of the power spectrum, the 1/ln 10 and 1/4 scales, the +4
//   shift, the floor at peak - 8;
// - encoder: the convolutions' biases and gelus, the positional embedding, the final layer
//   norm; in each layer both layer norms, the query, value, output, fc1 and fc2 biases, the
//   1/sqrt(head size) scale, both residuals, the gelu;
// - decoder: the position embedding, the final layer norm, the alignment layers' sum and
//   1/2 mean; in each layer the three layer norms, self- and cross-attention query, value
//   and output biases, both attention scales, the padding mask, the keep and update masks of
//   both cache merges (the update mask replaced by ones), fc1 and fc2 biases, the three
//   residuals, the gelu.
// The 1e-10 clamp before the log is the one operation whose loss changes nothing: the floor
// at peak - 8 covers the silence it guards.

struct PrecisionCase {
    WhisperModelConfig config;
    const char* name;
    Tolerance features;   // outputs of the mel program (always computed in fp32)
    Tolerance embeddings; // encoder output
    Tolerance logits;
    Tolerance cache; // key/value updates and prefill
    Tolerance alignment;
};

void PrintTo(const PrecisionCase& c, std::ostream* out) { *out << c.name; }

const PrecisionCase precisionCases[] = {
    {tinyConfig(ComputePrecision::float32), "fp32", {2e-3, 1e-3}, {1e-3, 1e-3}, {5e-5, 5e-5}, {1e-3, 1e-3}, {1e-6, 2e-3}},
    {tinyConfig(ComputePrecision::float16), "fp16", {2e-3, 1e-3}, {1.5e-2, 1e-2}, {1.5e-2, 1e-2}, {1e-2, 5e-3}, {2e-5, 2e-2}},
    {float32Config(), "fp32Throughout", float32FeatureTolerance, float32Tolerance, float32Tolerance, float32Tolerance, float32Tolerance},
};

// Fails on the first element outside the tolerance and reports the largest error.
void expectClose(std::span<const double> actual, std::span<const double> expected, Tolerance tolerance, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    double squares = 0.0;
    for (const double e : expected) squares += e * e;
    const double floor = tolerance.rmsFloor && !expected.empty() ? std::sqrt(squares / static_cast<double>(expected.size())) : 0.0;
    double largest = 0.0;
    double largestShare = 0.0; // of the allowed error
    std::size_t firstBad = actual.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double error = std::fabs(actual[i] - expected[i]);
        const double allowed = tolerance.absolute + tolerance.relative * (std::fabs(expected[i]) + floor);
        largest = std::max(largest, error);
        largestShare = std::max(largestShare, error / allowed);
        if (firstBad == actual.size() && !(error <= allowed)) firstBad = i;
    }
    if (std::getenv("VELMORA_PRINT_ERRORS"))
        std::printf("%s: largest error %.3g, %.3g of the tolerance\n", what.c_str(), largest, largestShare);
    EXPECT_EQ(firstBad, actual.size()) << what << ": element " << firstBad << " is " << (firstBad < actual.size() ? actual[firstBad] : 0.0)
                                       << ", reference " << (firstBad < actual.size() ? expected[firstBad] : 0.0) << "; largest error "
                                       << largest;
}

// The type of the models' float inputs and outputs other than the audio and the logits.
MLMultiArrayDataType edgeType(const WhisperModelConfig& config)
{
    return config.storage == StoragePrecision::float16 ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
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

// One prediction of the decoder program for `step` over the encoder output `embeds`.
std::shared_ptr<MLFeatureProvider> predictStep(const MLModel& decoder, const WhisperModelConfig& config, const DecoderStep& step,
                                               const MLMultiArray& embeds)
{
    const std::int64_t rows = config.kvCacheEmbedDim();
    const std::int64_t length = config.textContext;
    const MLMultiArrayDataType type = edgeType(config);
    return decoder.prediction(MLDictionaryFeatureProvider(
        std::map<std::string, MLMultiArray>{{"input_ids", intArray({1}, {step.token})},
                                            {"cache_length", intArray({1}, {step.position})},
                                            {"key_cache", arrayOf({1, rows, 1, length}, type, step.keyCache)},
                                            {"value_cache", arrayOf({1, rows, 1, length}, type, step.valueCache)},
                                            {"kv_cache_update_mask", intArray({1, length}, step.updateMask)},
                                            {"encoder_output_embeds", embeds},
                                            {"decoder_key_padding_mask", arrayOf({1, length}, type, step.paddingMask)}}));
}

// The engine copies a step's updates [1, rows, 1, 1] into its cache [rows, length] at the
// step's position.
void storeUpdates(std::vector<double>& cache, const MLMultiArray& updates, int position, int length)
{
    for (std::size_t r = 0; r < updates.count(); ++r)
        cache[r * static_cast<std::size_t>(length) + static_cast<std::size_t>(position)] = updates.value(r);
}

class WhisperRuntimeParityTest : public ::testing::TestWithParam<PrecisionCase> {
protected:
    const GeneratedModel& model() const { return generatedModel(GetParam().config); }
    const WhisperModelConfig& config() const { return GetParam().config; }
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
    MLMultiArray runtimeEmbeds(const MLModel& mel, const MLModel& encoder) const
    {
        return output(encoder.prediction(
                          MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"melspectrogram_features", runtimeMel(mel)}})),
                      "encoder_output_embeds");
    }
};

TEST_P(WhisperRuntimeParityTest, MelSpectrogramMatchesReference)
{
    const auto mel = loadModel(folder(WhisperModelGenerator::melSpectrogramName));
    ASSERT_TRUE(mel);
    const MLMultiArray features = runtimeMel(*mel);
    EXPECT_EQ(features.shape(), (std::vector<std::int64_t>{1, config().melCount, 1, 3000}));
    EXPECT_EQ(features.dataType(), edgeType(config()));
    const auto audio = testAudio();
    expectClose(valuesOf(features), WhisperReference::logMelSpectrogram(model().weights, audio), GetParam().features,
                "melspectrogram_features");
}

TEST_P(WhisperRuntimeParityTest, AudioEncoderMatchesReference)
{
    const auto mel = loadModel(folder(WhisperModelGenerator::melSpectrogramName));
    const auto encoder = loadModel(folder(WhisperModelGenerator::audioEncoderName));
    ASSERT_TRUE(mel && encoder);
    const MLMultiArray features = runtimeMel(*mel);
    const MLMultiArray embeds =
        output(encoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"melspectrogram_features", features}})),
               "encoder_output_embeds");
    EXPECT_EQ(embeds.shape(), (std::vector<std::int64_t>{1, config().modelDim, 1, 1500}));
    EXPECT_EQ(embeds.dataType(), edgeType(config()));
    const auto melValues = valuesOf(features);
    expectClose(valuesOf(embeds), WhisperReference::encode(model().weights, melValues), GetParam().embeddings, "encoder_output_embeds");
}

// Drives the decoder the way the engine's loop does: one token per step, this step's key
// and value written into the caches at the step's position, masks moved along. The caches
// start empty, or hold what an earlier window left (seeded values, in the storage type):
// then the padding mask must hide the positions after the step, and the update mask must
// replace, not add to, what the step's own position held.
TEST_P(WhisperRuntimeParityTest, TextDecoderStepsMatchReference)
{
    const auto mel = loadModel(folder(WhisperModelGenerator::melSpectrogramName));
    const auto encoder = loadModel(folder(WhisperModelGenerator::audioEncoderName));
    const auto decoder = loadModel(folder(WhisperModelGenerator::textDecoderName));
    ASSERT_TRUE(mel && encoder && decoder);
    const auto& weights = model().weights;
    const int rows = config().kvCacheEmbedDim();
    const int length = config().textContext;
    const MLMultiArray embeds = runtimeEmbeds(*mel, *encoder);
    const auto encoderValues = valuesOf(embeds);

    std::vector<double> stale(static_cast<std::size_t>(rows) * length);
    std::mt19937_64 engine(11);
    std::normal_distribution<double> normal;
    for (auto& v : stale) v = storedValue(config().storage, normal(engine));
    const std::pair<const char*, std::vector<double>> fillings[] = {{"empty caches", std::vector<double>(stale.size(), 0.0)},
                                                                    {"stale caches", stale}};
    for (const auto& [filling, initial] : fillings) {
        SCOPED_TRACE(filling);
        std::vector<double> keyCache = initial, valueCache = initial;
        const std::int32_t tokens[] = {50258, 50259, 50359, 50364, 1000, 40000, 50257};
        for (int position = 0; position < static_cast<int>(std::size(tokens)); ++position) {
            SCOPED_TRACE("step " + std::to_string(position));
            const DecoderStep step = decoderStep(tokens[position], position, keyCache, valueCache, length);
            const auto result = predictStep(*decoder, config(), step, embeds);
            const MLMultiArray logits = output(result, "logits");
            const MLMultiArray keyUpdates = output(result, "key_cache_updates");
            const MLMultiArray valueUpdates = output(result, "value_cache_updates");
            const MLMultiArray alignment = output(result, "alignment_heads_weights");
            EXPECT_EQ(logits.shape(), (std::vector<std::int64_t>{1, 1, 51865}));
            EXPECT_EQ(keyUpdates.shape(), (std::vector<std::int64_t>{1, rows, 1, 1}));
            EXPECT_EQ(keyUpdates.dataType(), edgeType(config()));
            EXPECT_EQ(alignment.shape(), (std::vector<std::int64_t>{1, 1500}));
            EXPECT_EQ(alignment.dataType(), edgeType(config()));

            const auto expected = WhisperReference::decodeStep(weights, referenceInput(step, encoderValues));
            expectClose(valuesOf(logits), expected.logits, GetParam().logits, "logits");
            expectClose(valuesOf(keyUpdates), expected.keyUpdates, GetParam().cache, "key_cache_updates");
            expectClose(valuesOf(valueUpdates), expected.valueUpdates, GetParam().cache, "value_cache_updates");
            expectClose(valuesOf(alignment), expected.alignment, GetParam().alignment, "alignment_heads_weights");
            if (HasFatalFailure()) return;
            storeUpdates(keyCache, keyUpdates, position, length);
            storeUpdates(valueCache, valueUpdates, position, length);
        }
    }
}

TEST_P(WhisperRuntimeParityTest, ContextPrefillMatchesReferenceAndDecoder)
{
    const auto prefill = loadModel(folder(WhisperModelGenerator::contextPrefillName));
    const auto decoder = loadModel(folder(WhisperModelGenerator::textDecoderName));
    ASSERT_TRUE(prefill && decoder);
    const auto& weights = model().weights;
    const int rows = config().kvCacheEmbedDim();
    const int length = config().textContext;
    constexpr int steps = WhisperModelConfig::prefillLength;
    const std::vector<double> silence(static_cast<std::size_t>(config().modelDim) * WhisperModelConfig::audioContext, 0.0);
    const MLMultiArray silentEmbeds = arrayOf({1, config().modelDim, 1, WhisperModelConfig::audioContext}, edgeType(config()), silence);

    struct Case {
        int task;
        int language;
    };
    for (const Case c : {Case{0, 50259}, Case{1, 50263}, Case{0, 50357}}) {
        SCOPED_TRACE("task " + std::to_string(c.task) + ", language " + std::to_string(c.language));
        const auto result = prefill->prediction(MLDictionaryFeatureProvider(
            std::map<std::string, MLMultiArray>{{"task", intArray({1}, {c.task})}, {"language", intArray({1}, {c.language})}}));
        const MLMultiArray keys = output(result, "key_cache_prefill");
        const MLMultiArray valuesOut = output(result, "value_cache_prefill");
        EXPECT_EQ(keys.shape(), (std::vector<std::int64_t>{1, rows, 1, steps}));
        EXPECT_EQ(keys.dataType(), edgeType(config()));
        const auto expected = WhisperReference::prefill(weights, c.task, c.language);
        expectClose(valuesOf(keys), expected.keys, GetParam().cache, "key_cache_prefill");
        expectClose(valuesOf(valuesOut), expected.values, GetParam().cache, "value_cache_prefill");

        // The table must be what the decoder program itself writes for these three tokens
        // when it hears silence (zero encoder output).
        const std::int32_t tokens[steps] = {50258, c.language, c.task == 0 ? 50359 : 50358};
        std::vector<double> keyCache(static_cast<std::size_t>(rows) * length, 0.0), valueCache(keyCache.size(), 0.0);
        for (int position = 0; position < steps; ++position) {
            const DecoderStep step = decoderStep(tokens[position], position, keyCache, valueCache, length);
            const auto stepResult = predictStep(*decoder, config(), step, silentEmbeds);
            storeUpdates(keyCache, output(stepResult, "key_cache_updates"), position, length);
            storeUpdates(valueCache, output(stepResult, "value_cache_updates"), position, length);
        }
        std::vector<double> decodedKeys(static_cast<std::size_t>(rows) * steps), decodedValues(decodedKeys.size());
        for (int r = 0; r < rows; ++r)
            for (int s = 0; s < steps; ++s) {
                decodedKeys[static_cast<std::size_t>(r) * steps + s] = keyCache[static_cast<std::size_t>(r) * length + s];
                decodedValues[static_cast<std::size_t>(r) * steps + s] = valueCache[static_cast<std::size_t>(r) * length + s];
            }
        expectClose(valuesOf(keys), decodedKeys, GetParam().cache, "key_cache_prefill vs decoder");
        expectClose(valuesOf(valuesOut), decodedValues, GetParam().cache, "value_cache_prefill vs decoder");
    }
}

// Ids outside the language tokens, and tasks other than 0 and 1, clamp into the table
// instead of reading past it.
TEST_P(WhisperRuntimeParityTest, ContextPrefillClampsOutOfRangeInputs)
{
    const auto prefill = loadModel(folder(WhisperModelGenerator::contextPrefillName));
    ASSERT_TRUE(prefill);
    auto keys = [&](std::int32_t task, std::int32_t language) {
        return valuesOf(output(prefill->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
                                   {"task", intArray({1}, {task})}, {"language", intArray({1}, {language})}})),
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

// The fp32 programs take the runtime's load-time fusions, so that the fp32 parity run checks
// the fused operations as well as the separate ones: counted as the operations each pass
// removes from a program (each pass measured with the other on, as predictions run them).
TEST(WhisperFloat32ProgramsTest, TakeTheRuntimesLoadTimeFusions)
{
    namespace runtime = platform::coreml::runtime;
    const auto& model = generatedModel(float32Config());
    const auto& c = model.weights.config;
    auto operations = [&](const char* name, bool products, bool elementwise) {
        runtime::Executable::Options options;
        options.folder = model.folder.path() / name;
        if (!products) options.skip = testsupport::kProductPasses;
        if (!elementwise) options.skip = testsupport::passesOf(options.skip, testsupport::kElementwisePasses);
        return runtime::Executable::build(runtime::parseProgram(readFile(options.folder / "model.mil")), options)->nodeCount();
    };
    struct Case {
        const char* model;
        std::size_t absorbedByProducts;
        std::size_t fusedElementwise;
    };
    const auto audioLayers = static_cast<std::size_t>(c.audioLayerCount);
    const auto textLayers = static_cast<std::size_t>(c.textLayerCount);
    const Case cases[] = {
        // Per layer: the score product absorbs its 1/4 scale and softmax, and the product that
        // weights the values takes the scores in; the output projection and the second MLP
        // product their residuals, the first MLP product its gelu. Both convolutions absorb
        // their gelus.
        {WhisperModelGenerator::audioEncoderName, 6 * audioLayers + 2, 0},
        // Per layer: self-attention's scores absorb scale, padding mask and softmax, cross-
        // attention's scale and softmax; gelu and three residuals as in the encoder; self-
        // attention's weighting product takes its scores in (its cache merges are not made
        // without the elementwise passes), and so does cross-attention's in the layers whose
        // weights feed no alignment. The two cache merges (cache * keep + step * update) become
        // one operation each, as does the alignment layers' sum with its mean; self-attention's
        // products then read the merges as terms and no longer take the scores in.
        {WhisperModelGenerator::textDecoderName, 10 * textLayers + static_cast<std::size_t>(c.firstAlignmentLayer()), 3 * textLayers + 1},
        // The power spectrum (re * re + im * im) and the final max, shift and scale.
        {WhisperModelGenerator::melSpectrogramName, 0, 4},
    };
    for (const auto& fusion : cases) {
        SCOPED_TRACE(fusion.model);
        EXPECT_EQ(operations(fusion.model, false, false) - operations(fusion.model, true, false), fusion.absorbedByProducts);
        EXPECT_EQ(operations(fusion.model, true, false) - operations(fusion.model, true, true), fusion.fusedElementwise);
    }
}

// The vocabulary layouts move the special ids (and large-v3 the mel count) that the
// programs bake in: the logits' width, the prefill table's language offset and size, the
// front end's filterbank. Each layout's tiny model runs end to end against the reference,
// the prefill at its first and last language and both tasks.
struct LayoutCase {
    const char* name;
    WhisperModelConfig config;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class WhisperLayoutParityTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WhisperLayoutParityTest, RunsTheMelEncoderDecoderStepAndPrefillLikeTheReference)
{
    const WhisperModelConfig& config = GetParam().config;
    const SpecialTokenIds ids = config.tokens();
    const GeneratedModel& model = generatedModel(config);
    const auto mel = loadModel(model.folder.path() / WhisperModelGenerator::melSpectrogramName);
    const auto encoder = loadModel(model.folder.path() / WhisperModelGenerator::audioEncoderName);
    const auto decoder = loadModel(model.folder.path() / WhisperModelGenerator::textDecoderName);
    const auto prefill = loadModel(model.folder.path() / WhisperModelGenerator::contextPrefillName);
    ASSERT_TRUE(mel && encoder && decoder && prefill);
    // fp32 compute, fp16 storage: the tolerances of the "fp32" precision case above.
    const Tolerance features{2e-3, 1e-3}, fp16Edge{1e-3, 1e-3}, logitsTolerance{5e-5, 5e-5};

    const auto audio = testAudio();
    MLMultiArray audioArray({WhisperModelConfig::windowSamples}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), audioArray.data<float>());
    const MLMultiArray melFeatures =
        output(mel->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", audioArray}})),
               "melspectrogram_features");
    ASSERT_EQ(melFeatures.shape(), (std::vector<std::int64_t>{1, config.melCount, 1, 3000}));
    expectClose(valuesOf(melFeatures), WhisperReference::logMelSpectrogram(model.weights, audio), features, "melspectrogram_features");

    const auto melValues = valuesOf(melFeatures);
    const MLMultiArray embeds = output(
        encoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"melspectrogram_features", melFeatures}})),
        "encoder_output_embeds");
    const auto encoderValues = valuesOf(embeds);
    expectClose(encoderValues, WhisperReference::encode(model.weights, melValues), fp16Edge, "encoder_output_embeds");

    const std::vector<double> emptyCache(static_cast<std::size_t>(config.kvCacheEmbedDim()) * config.textContext, 0.0);
    const DecoderStep step = decoderStep(ids.startOfTranscript, 0, emptyCache, emptyCache, config.textContext);
    const MLMultiArray logits = output(predictStep(*decoder, config, step, embeds), "logits");
    ASSERT_EQ(logits.shape(), (std::vector<std::int64_t>{1, 1, ids.vocabularySize}));
    expectClose(valuesOf(logits), WhisperReference::decodeStep(model.weights, referenceInput(step, encoderValues)).logits, logitsTolerance,
                "logits");

    const int lastLanguage = ids.firstLanguage + ids.languageCount - 1;
    for (const auto& [task, language] : {std::pair{0, ids.firstLanguage}, std::pair{1, lastLanguage}}) {
        SCOPED_TRACE("task " + std::to_string(task) + ", language " + std::to_string(language));
        const auto result = prefill->prediction(MLDictionaryFeatureProvider(
            std::map<std::string, MLMultiArray>{{"task", intArray({1}, {task})}, {"language", intArray({1}, {language})}}));
        const auto expected = WhisperReference::prefill(model.weights, task, language);
        expectClose(valuesOf(output(result, "key_cache_prefill")), expected.keys, fp16Edge, "key_cache_prefill");
        expectClose(valuesOf(output(result, "value_cache_prefill")), expected.values, fp16Edge, "value_cache_prefill");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WhisperLayoutParityTest,
                         ::testing::Values(LayoutCase{"multilingual", WhisperModelConfig::tiny()},
                                           LayoutCase{"englishOnly", WhisperModelConfig::tinyEnglishOnly()},
                                           LayoutCase{"largeV3", WhisperModelConfig::tinyLargeV3()}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::tools::testing
