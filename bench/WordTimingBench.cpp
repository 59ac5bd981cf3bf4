// Word timing of one full window: dynamic time warping over the decoder's alignment
// weights (224 token rows x 1500 encoder frames, half precision as the decoder writes
// them) next to a plain pass over the same matrix (every element read as a double and
// summed, the reads the warping itself makes), and the whole word timing of a window of
// 224 tokens. When the generated "small"-sized model of WhisperModelBench is in its cache
// folder, decoder steps are timed in the same run and the word timing is given as a share
// of a window's decoding (224 steps); otherwise the share uses the README's step time.
// Figures are the best iteration of each case; VELMORA_BENCH_DEBUG=1 prints every iteration.
#include <benchmark/benchmark.h>

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/SegmentSeeker.hpp"
#include "tests/Support/FakeTokenizer.hpp"
#include "tools/WhisperModelGenerator.hpp"

#include "BenchSupport.hpp"
#include "TimedIterations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform::coreml;
using benchsupport::best;
using benchsupport::timedLoop;

constexpr std::int64_t kRows = 224;
constexpr std::int64_t kFrames = 1500;
constexpr int kStepCacheLength = 100;
// README, WhisperModelBench 2026-12-16: decoder step of the small model with a cache of 10 and 200.
constexpr double kReadmeStepSeconds = 3.8e-3;

// Attention-like weights: each token row peaks around a frame that moves forward with the
// token, over a little noise; fixed seed.
MLMultiArray alignmentWeights()
{
    MLMultiArray weights({kRows, kFrames}, MLMultiArrayDataType::float16);
    Float16* values = weights.data<Float16>();
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> noise(0.0f, 0.02f);
    for (std::int64_t i = 0; i < kRows; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * kFrames / kRows;
        for (std::int64_t j = 0; j < kFrames; ++j) {
            const double d = (static_cast<double>(j) - centre) / 4.0;
            values[i * kFrames + j] = Float16::fromFloat(static_cast<float>(std::exp(-d * d)) + noise(engine));
        }
    }
    return weights;
}

const MLMultiArray& sharedWeights()
{
    static const MLMultiArray weights = alignmentWeights();
    return weights;
}

void BM_PlainPass(benchmark::State& state)
{
    const MLMultiArray& weights = sharedWeights();
    timedLoop(state, "plain", nullptr, [&] {
        const Float16* values = weights.data<Float16>();
        double sum = 0.0;
        for (std::size_t k = 0; k < weights.count(); ++k) sum += static_cast<double>(values[k].toFloat());
        benchmark::DoNotOptimize(sum);
    });
}

void BM_DynamicTimeWarping(benchmark::State& state)
{
    const MLMultiArray& weights = sharedWeights();
    const vocalith::SegmentSeeker seeker;
    timedLoop(state, "dtw", nullptr, [&] { benchmark::DoNotOptimize(seeker.dynamicTimeWarping(weights)); });
}

// A window of 224 tokens in 16 segments of 14 (a time token, 12 words, a time token), the
// last ending with the end token: row gathering, warping, word grouping, limits, merging
// and the segment update.
void BM_AddWordTimestamps(benchmark::State& state)
{
    const vocalith::SpecialTokens special;
    std::map<std::int64_t, std::string> texts{{special.endToken, "<|endoftext|>"}};
    for (std::int64_t id = 1; id <= 12; ++id) texts[id] = " w" + std::to_string(id);
    for (std::int64_t step = 0; step <= 1500; ++step) texts[special.timeTokenBegin + step] = "<|t|>";
    const testsupport::FakeTokenizer tokenizer(texts);
    std::vector<vocalith::TranscriptionSegment> segments;
    for (std::int64_t s = 0; s < kRows / 14; ++s) {
        vocalith::TranscriptionSegment segment;
        segment.start = static_cast<float>(s) * 1.8f;
        segment.end = segment.start + 1.8f;
        segment.tokens.push_back(special.timeTokenBegin + s * 90);
        for (std::int64_t id = 1; id <= 12; ++id) segment.tokens.push_back(id);
        segment.tokens.push_back(s + 1 == kRows / 14 ? special.endToken : special.timeTokenBegin + s * 90 + 90);
        for (const auto id : segment.tokens) segment.tokenLogProbs.push_back({{id, -0.2f}});
        segments.push_back(std::move(segment));
    }
    const MLMultiArray& weights = sharedWeights();
    const vocalith::SegmentSeeker seeker;
    const vocalith::DecodingOptions options;
    timedLoop(state, "words", nullptr, [&] {
        benchmark::DoNotOptimize(seeker.addWordTimestamps(segments, weights, tokenizer, 0, 480000,
                                                          vocalith::Constants::defaultPrependPunctuations,
                                                          vocalith::Constants::defaultAppendPunctuations, 0.0f, options, {}));
    });
}

// ---------------------------------------------------------------------------------------
// A decoder step of the small model, when WhisperModelBench has generated it.

std::filesystem::path smallDecoderFolder()
{
    return benchModelCacheRoot() / "small-1" / velmora::tools::WhisperModelGenerator::textDecoderName;
}

// The step that writes cache position kStepCacheLength: inputs of the model's own shapes,
// caches filled with noise below it, masks as the decoding loop sets them.
std::map<std::string, MLMultiArray> stepInputs(const MLModel& model)
{
    std::mt19937 engine(3);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::map<std::string, MLMultiArray> inputs;
    for (const auto& [name, feature] : model.modelDescription().inputDescriptionsByName) {
        if (!feature.multiArrayConstraint) continue;
        MLMultiArray array(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType);
        const auto count = array.count();
        for (std::size_t k = 0; k < count; ++k) {
            const auto position = static_cast<int>(k % static_cast<std::size_t>(array.shape().back()));
            double value = normal(engine);
            if (name == "cache_length") value = kStepCacheLength;
            if (name == "input_ids") value = 1000;
            if (name == "kv_cache_update_mask") value = position == kStepCacheLength ? 1 : 0;
            if (name == "decoder_key_padding_mask") value = position <= kStepCacheLength ? 0 : -10000;
            array.setValue(k, value);
        }
        inputs.emplace(name, array);
    }
    return inputs;
}

// Every timed step is a new step of the loop: a new token and a new cache column, so the
// runtime cannot reuse the previous prediction; the encoder output stays, as within a window.
void BM_DecoderStep(benchmark::State& state)
{
    const auto folder = smallDecoderFolder();
    if (!std::filesystem::exists(folder)) {
        state.SkipWithError("no generated small model (run WhisperModelBench once)");
        return;
    }
    try {
        const auto model = MLModel::load(folder);
        auto inputs = stepInputs(*model);
        std::optional<MLDictionaryFeatureProvider> provider;
        int step = 0;
        auto prepare = [&] {
            ++step;
            inputs.at("input_ids").setValue(0, 1000 + step);
            for (const char* name : {"key_cache", "value_cache"}) {
                MLMultiArray& cache = inputs.at(name);
                const auto length = static_cast<std::size_t>(cache.shape().back());
                for (std::size_t k = kStepCacheLength - 1; k < cache.count(); k += length)
                    cache.setValue(k, 0.001 * static_cast<double>(step % 97));
            }
            provider.emplace(inputs);
        };
        for (int k = 0; k < 3; ++k) {
            prepare();
            benchmark::DoNotOptimize(model->prediction(*provider));
        }
        timedLoop(state, "step", prepare, [&] { benchmark::DoNotOptimize(model->prediction(*provider)); });
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void printSummary()
{
    const auto plain = best("plain");
    const auto dtw = best("dtw");
    const auto words = best("words");
    const auto step = best("step");
    if (!plain || !dtw || !words) return;
    const double window = static_cast<double>(kRows) * step.value_or(kReadmeStepSeconds);
    const char* stepSource = step ? "measured in this run" : "README figure, small model not generated here";
    std::printf("\nWord timing of one window (%lld tokens x %lld frames, fp16); best iteration of each case.\n\n",
                static_cast<long long>(kRows), static_cast<long long>(kFrames));
    std::printf("| Figure | Measured | Reference (same run) | Ratio | Goal |\n|---|---|---|---|---|\n");
    std::printf("| DTW, 224 x 1500 | %.2f ms | plain pass over the matrix: %.3f ms | %.1fx | <= 10x |\n", *dtw * 1e3, *plain * 1e3,
                *dtw / *plain);
    std::printf(
        "| Word timing of a window (224 tokens) | %.2f ms | window decoding, 224 steps of %.2f ms (%s): %.0f ms | %.2f %% | < 2 %% |\n",
        *words * 1e3, step.value_or(kReadmeStepSeconds) * 1e3, stepSource, window * 1e3, 100.0 * *words / window);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("WordTiming/PlainPass", BM_PlainPass)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WordTiming/DynamicTimeWarping", BM_DynamicTimeWarping)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WordTiming/AddWordTimestamps", BM_AddWordTimestamps)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Whisper/DecoderStep/cache:100", BM_DecoderStep)
        ->Iterations(50)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
