// The text decoder's window loop on the generated Whisper "small"-sized model (random
// weights). Two figures stand side by side from the same run:
// - the decoder step itself: the model prediction inside a real 224-token window
//   (prefilled prompt, timestamp rules on), and that window's tokens per second;
// - the loop's own work per step: the same window decoded while every prediction answers
//   at once with a recorded real step output, so what remains is everything decodeText
//   does around the model: fp16 logits to fp32, the filters over 51,865 logits, the
//   sampler, the key/value column and mask updates, the alignment row, the bookkeeping
//   (no progress callback).
// An extra filter forbids the end token so that every window runs to 223 tokens. The model
// folder is shared with WhisperModelBench (see BenchSupport.hpp).
#include <benchmark/benchmark.h>

#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/SuppressTokensFilter.hpp"
#include "Vocalith/TextDecoder.hpp"
#include "Vocalith/TextDecoderContextPrefill.hpp"
#include "tests/Support/GeneratedVocabularyTokenizer.hpp"

#include "BenchSupport.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::coreml;
using velmora::tools::WhisperModelConfig;
namespace generator = velmora::tools::WhisperModelGenerator;
using Clock = std::chrono::steady_clock;

WhisperModelConfig benchConfig()
{
    WhisperModelConfig config = WhisperModelConfig::small();
    config.seed = 1;
    return config;
}

// A decoder that times its predictions and, in replay mode, answers every step with the
// output it recorded last instead of running the model.
class BenchDecoder : public vocalith::TextDecoder {
public:
    bool replay = false;
    double predictionSeconds = 0.0;
    int predictions = 0;
    std::optional<vocalith::TextDecoderMLMultiArrayOutputType> recorded;

    std::optional<vocalith::TextDecoderMLMultiArrayOutputType> predictLogits(const vocalith::TextDecoderMLMultiArrayInputType& input,
                                                                             std::stop_token stop) override
    {
        if (replay && recorded) return recorded;
        const auto start = Clock::now();
        recorded = TextDecoder::predictLogits(input, stop);
        predictionSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++predictions;
        return recorded;
    }
};

struct Context {
    WhisperModelConfig config = benchConfig();
    BenchDecoder decoder;
    MLMultiArray embeds;
    vocalith::DecodingOptions options;
};

Context& context()
{
    static const std::unique_ptr<Context> shared = [] {
        auto c = std::make_unique<Context>();
        const auto folder = benchModelFolder(c->config);
        c->decoder.model = MLModel::load(folder / generator::textDecoderName);
        auto prefill = std::make_shared<vocalith::TextDecoderContextPrefill>();
        prefill->model = MLModel::load(folder / generator::contextPrefillName);
        c->decoder.prefillData = prefill;
        c->decoder.tokenizer = testsupport::generatedVocabularyTokenizer();
        c->decoder.isModelMultilingual = true;
        const auto endToken = c->decoder.tokenizer->specialTokens().endToken;
        c->decoder.logitsFilters = {std::make_shared<vocalith::SuppressTokensFilter>(std::vector<std::int64_t>{endToken})};
        c->embeds = MLMultiArray({1, c->config.modelDim, 1, WhisperModelConfig::audioContext}, MLMultiArrayDataType::float16);
        std::mt19937_64 engine(3);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (std::size_t i = 0; i < c->embeds.count(); ++i) c->embeds.data<Float16>()[i] = Float16::fromFloat(normal(engine));
        c->options = vocalith::DecodingOptions({.language = "en", .sampleLength = 224, .firstTokenLogProbThreshold = std::nullopt});
        return c;
    }();
    return *shared;
}

struct Figures {
    double bestWindow = std::numeric_limits<double>::infinity();
    double stepSeconds = 0.0; // prediction per step in the best window
    double windowSteps = 0.0;
    double bestReplayPerStep = std::numeric_limits<double>::infinity();
    double replaySteps = 0.0;
    vocalith::TranscriptionTimings replayTimings; // the engine's own split of the best replay
};

Figures& figures()
{
    static Figures all;
    return all;
}

// One window on the shared decoder: prepare, prefill, decode. Returns the engine's timings.
vocalith::TranscriptionTimings decodeWindow(Context& c, double& seconds)
{
    auto inputs = c.decoder.prepareDecoderInputs({c.decoder.tokenizer->specialTokens().startOfTranscriptToken});
    c.decoder.prefillDecoderInputs(*inputs, c.options);
    vocalith::GreedyTokenSampler sampler(0.0f, c.decoder.tokenizer->specialTokens().endToken, c.options, 1);
    const auto start = Clock::now();
    const auto result = c.decoder.decodeText(c.embeds, *inputs, sampler, c.options);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return *result.timings;
}

void BM_Window224(benchmark::State& state)
{
    guarded(state, [&] {
        Context& c = context();
        c.decoder.replay = false;
        for (auto _ : state) {
            c.decoder.predictionSeconds = 0.0;
            c.decoder.predictions = 0;
            double seconds = 0.0;
            const double steps = decodeWindow(c, seconds).totalDecodingLoops;
            state.SetIterationTime(seconds);
            if (seconds < figures().bestWindow) {
                figures().bestWindow = seconds;
                figures().windowSteps = steps;
                figures().stepSeconds = c.decoder.predictionSeconds / std::max(1, c.decoder.predictions);
            }
        }
        state.counters["tokens/s"] = figures().windowSteps / figures().bestWindow;
    });
}

void BM_LoopOwnWork(benchmark::State& state)
{
    guarded(state, [&] {
        Context& c = context();
        if (!c.decoder.recorded) {
            double seconds = 0.0;
            decodeWindow(c, seconds); // records a real step output
        }
        c.decoder.replay = true;
        for (auto _ : state) {
            double seconds = 0.0;
            const auto timings = decodeWindow(c, seconds);
            state.SetIterationTime(seconds);
            if (seconds / timings.totalDecodingLoops < figures().bestReplayPerStep) {
                figures().bestReplayPerStep = seconds / timings.totalDecodingLoops;
                figures().replayTimings = timings;
            }
            figures().replaySteps = timings.totalDecodingLoops;
        }
        c.decoder.replay = false;
        state.counters["us/step"] = figures().bestReplayPerStep * 1e6;
    });
}

void printSummary()
{
    const Figures& f = figures();
    const WhisperModelConfig config = benchConfig();
    std::printf("\nText decoder loop, Whisper small-sized model (d %d, %d decoder layers, vocabulary %d), %u CPUs, runtime threads %d.\n",
                config.modelDim, config.textLayerCount, config.vocabularySize, std::thread::hardware_concurrency(),
                MLModel::maximumThreadCount());
    std::printf("Best iteration of each case.\n\n| Figure | Measured | Reference (same run) | Ratio | Goal |\n|---|---|---|---|---|\n");
    if (f.bestWindow < std::numeric_limits<double>::infinity()) {
        std::printf(
            "| Window of 224 tokens (%.0f steps after a 3-position prefill) | %.2f s, %.0f tokens/s | decoder step %.2f ms | - | - |\n",
            f.windowSteps, f.bestWindow, f.windowSteps / f.bestWindow, f.stepSeconds * 1e3);
    }
    if (f.bestReplayPerStep < std::numeric_limits<double>::infinity() && f.stepSeconds > 0.0) {
        std::printf("| Loop's own work per step (filters, sampling, cache and masks, no callback) | %.0f us | decoder step %.2f ms | %.1f "
                    "%% | <= 5 %% |\n",
                    f.bestReplayPerStep * 1e6, f.stepSeconds * 1e3, 100.0 * f.bestReplayPerStep / f.stepSeconds);
        const auto& t = f.replayTimings;
        const double steps = std::max(1.0, t.totalDecodingLoops);
        std::printf("\nPer step of the replayed window, by the loop's own timings: logits to fp32 and filters %.0f us, sampling %.0f us, "
                    "key/value column, masks and alignment row %.0f us.\n",
                    t.decodingFiltering / steps * 1e6, t.decodingSampling / steps * 1e6, t.decodingKvCaching / steps * 1e6);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("DecodeWindow224", BM_Window224)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LoopOwnWorkPerWindow", BM_LoopOwnWork)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
