// The generated Whisper "small"-sized model (random weights) on the model runtime: the mel
// of one 30 s window, one encoder forward, single decoder steps. Every figure stands next
// to a reference measured in the same run on this machine: OpenBLAS sgemm on the same
// matrix shapes for the compute-bound programs, the memory bandwidth of a 1 GiB copy for
// the decoder step, which streams its weights once per token. A summary table closes the
// run (markdown, ready for the README).
//
// The model folder is generated on first use into $XDG_CACHE_HOME/velmora-bench-models/
// small-<seed> (else /tmp/velmora-bench-models/small-<seed>) and reused afterwards.
// Figures are the best iteration of each case (references too), so both sides of a ratio
// are measured the same way; the medians show how noisy the machine was.
// VELMORA_BENCH_DEBUG=1 prints every iteration's time to stderr.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"
#include "tests/Support/MultiArrayFixtures.hpp"
#include "tools/WhisperModelGenerator.hpp"

#include "BenchSupport.hpp"
#include "OpenBlasThreads.hpp"
#include "TimedIterations.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::coreml;
using testsupport::intArray;
using testsupport::output;
using velmora::tools::WhisperModelConfig;
namespace generator = velmora::tools::WhisperModelGenerator;
using Clock = std::chrono::steady_clock;
using benchsupport::best;
using benchsupport::median;
using benchsupport::timedLoop;

constexpr std::uint64_t kSeed = 1;
constexpr int kAudioFrames = WhisperModelConfig::audioContext;
constexpr int kMelFrames = WhisperModelConfig::melFrames;

WhisperModelConfig benchConfig()
{
    WhisperModelConfig config = WhisperModelConfig::small();
    config.seed = kSeed;
    return config;
}

// Threads of the runtime, and of OpenBLAS in the sgemm reference (the runtime runs OpenBLAS
// single-threaded inside its own loops; the reference sets it to these while it runs).
int blasThreads() { return std::max(1, MLModel::maximumThreadCount()); }

// ---------------------------------------------------------------------------------------
// References: memory bandwidth and sgemm.

constexpr std::size_t kCopyBytes = std::size_t{1} << 30;

// Copies `bytes` with `threads` threads, each taking one contiguous slice.
void copyInParallel(std::byte* destination, const std::byte* source, std::size_t bytes, int threads)
{
    if (threads <= 1) {
        std::memcpy(destination, source, bytes);
        return;
    }
    const std::size_t slice = (bytes / static_cast<std::size_t>(threads) + 4095) / 4096 * 4096;
    std::vector<std::jthread> workers;
    for (std::size_t offset = 0; offset < bytes; offset += slice) {
        const std::size_t length = std::min(slice, bytes - offset);
        workers.emplace_back([=] { std::memcpy(destination + offset, source + offset, length); });
    }
}

std::string copyKey(int threads) { return "copy/" + std::to_string(threads); }

// A 1 GiB memcpy, pages touched beforehand. Bandwidth counts bytes read plus bytes written
// (the STREAM convention), which is what the memory system moves.
void BM_MemoryCopy(benchmark::State& state, int threads)
{
    std::unique_ptr<std::byte[]> source(new std::byte[kCopyBytes]);
    std::unique_ptr<std::byte[]> destination(new std::byte[kCopyBytes]);
    std::memset(source.get(), 1, kCopyBytes);
    std::memset(destination.get(), 2, kCopyBytes);
    const std::string key = copyKey(threads);
    timedLoop(state, key, nullptr, [&] {
        copyInParallel(destination.get(), source.get(), kCopyBytes, threads);
        benchmark::ClobberMemory();
    });
    state.counters["GB/s"] = 2.0 * static_cast<double>(kCopyBytes) / *best(key) / 1e9;
    state.counters["threads"] = threads;
}

// One matrix product of a model, in the layout the runtime hands to sgemm: 1x1 convs over
// [1, C, 1, T] are W[out, in] x X[in, T]; attention scores Q^T K and attended V P^T per head.
struct GemmShape {
    std::string name;
    bool transA = false;
    bool transB = false;
    int m = 0;
    int n = 0;
    int k = 0;
    int count = 1; // times per forward / window
    [[nodiscard]] double flops() const { return 2.0 * m * n * k; }
    [[nodiscard]] std::string key() const { return "sgemm/" + name; }
};

// The encoder's matrix products. Their FLOPs are the encoder's FLOPs: the front-end convs
// (im2col form), Q/K/V/O projections, attention scores and weighted sums, MLP; layer norm,
// softmax, gelu and residual adds are not counted. The reference times the attention's
// products as separate sgemms, which write and read back the weights; the runtime's blocked
// attention does not, so a ratio above 100 % means faster than sgemm on the same products.
std::vector<GemmShape> encoderShapes(const WhisperModelConfig& c)
{
    const int d = c.modelDim;
    const int layers = c.audioLayerCount;
    const int heads = c.headCount;
    return {
        {"encoder conv1 [d x 3*mels] x [3*mels x 3000]", false, false, d, kMelFrames, 3 * c.melCount, 1},
        {"encoder conv2 [d x 3d] x [3d x 1500]", false, false, d, kAudioFrames, 3 * d, 1},
        {"encoder projection [d x d] x [d x 1500]", false, false, d, kAudioFrames, d, 4 * layers},
        {"encoder fc1 [4d x d] x [d x 1500]", false, false, 4 * d, kAudioFrames, d, layers},
        {"encoder fc2 [d x 4d] x [4d x 1500]", false, false, d, kAudioFrames, 4 * d, layers},
        {"encoder scores [1500 x dh] x [dh x 1500]", true, false, kAudioFrames, kAudioFrames, c.headDim(), heads * layers},
        {"encoder attended [dh x 1500] x [1500 x 1500]", false, true, c.headDim(), kAudioFrames, kAudioFrames, heads * layers},
    };
}

// The log-mel program's products: the two STFT bases as convs over 3001 frames of 400
// samples, then the mel filterbank.
std::vector<GemmShape> melShapes(const WhisperModelConfig& c)
{
    const int bins = WhisperModelConfig::frequencyBins;
    return {
        {"mel stft [201 x 400] x [400 x 3001]", false, false, bins, kMelFrames + 1, WhisperModelConfig::fftSize, 2},
        {"mel filterbank [mels x 201] x [201 x 3000]", false, false, c.melCount, kMelFrames, bins, 1},
    };
}

double totalFlops(const std::vector<GemmShape>& shapes)
{
    double flops = 0.0;
    for (const auto& s : shapes) flops += s.flops() * s.count;
    return flops;
}

// Time of all the shapes at the best measured sgemm speed; absent unless all were run.
std::optional<double> referenceSeconds(const std::vector<GemmShape>& shapes)
{
    double seconds = 0.0;
    for (const auto& s : shapes) {
        const auto b = best(s.key());
        if (!b) return std::nullopt;
        seconds += *b * s.count;
    }
    return seconds;
}

void BM_Sgemm(benchmark::State& state, const GemmShape& shape)
{
    std::mt19937 engine(static_cast<unsigned>(shape.m * 31 + shape.n * 7 + shape.k));
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> a(static_cast<std::size_t>(shape.m) * shape.k), b(static_cast<std::size_t>(shape.k) * shape.n),
        c(static_cast<std::size_t>(shape.m) * shape.n);
    for (auto& x : a) x = uniform(engine);
    for (auto& x : b) x = uniform(engine);
    const int lda = shape.transA ? shape.m : shape.k;
    const int ldb = shape.transB ? shape.k : shape.n;
    auto run = [&] {
        cblas_sgemm(CblasRowMajor, shape.transA ? CblasTrans : CblasNoTrans, shape.transB ? CblasTrans : CblasNoTrans, shape.m, shape.n,
                    shape.k, 1.0f, a.data(), lda, b.data(), ldb, 0.0f, c.data(), shape.n);
        benchmark::DoNotOptimize(c.data());
    };
    const OpenBlasThreads threads(blasThreads());
    run(); // wakes OpenBLAS's threads
    timedLoop(state, shape.key(), nullptr, run);
    state.counters["GFLOP/s"] = shape.flops() / *best(shape.key()) / 1e9;
    state.counters["per_forward"] = shape.count;
}

// ---------------------------------------------------------------------------------------
// The model.

// A 30 s window: two tones, a chirp and seeded noise.
MLMultiArray windowAudio()
{
    MLMultiArray audio({WhisperModelConfig::windowSamples}, MLMultiArrayDataType::float32);
    float* samples = audio.data<float>();
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    for (int i = 0; i < WhisperModelConfig::windowSamples; ++i) {
        const double t = i / static_cast<double>(WhisperModelConfig::sampleRate);
        samples[i] =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t) + 0.1 * std::sin(2 * std::numbers::pi * 2750.0 * t) +
                               0.05 * std::sin(2 * std::numbers::pi * (200.0 + 100.0 * t) * t) + noise(engine));
    }
    return audio;
}

// Loaded models and the inputs the decoder needs, made once on first use: the runtime's own
// mel features of the test window and its encoder output of those.
struct Context {
    WhisperModelConfig config = benchConfig();
    std::filesystem::path folder;
    std::shared_ptr<MLModel> mel, encoder, decoder;
    MLMultiArray audio, features, embeds;
    double loadSeconds = 0.0;
    // The most memory the process held from loading the models to the end of a window's first
    // decoder steps, and the bytes of the loaded models' weight files.
    std::optional<double> peakResidentBytes;
    double weightFileBytes = 0.0;
};

const Context* loadedContext = nullptr;

// Loops a decoder step handed to the runtime's worker threads, by step case (stepKey).
std::map<std::string, std::uint64_t> stepPasses;

std::map<std::string, MLMultiArray> decoderInputs(const Context& c, int cacheLength);

// Lowers the peak of resident memory to what is resident now; false where the system cannot.
bool restartResidentPeak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good();
}

// The first steps of a window: the cross-attention keys and values made and kept, the
// buffers a step takes.
void decodeWindowStart(const Context& c)
{
    for (int length = 1; length <= 16; ++length)
        benchmark::DoNotOptimize(c.decoder->prediction(MLDictionaryFeatureProvider(decoderInputs(c, length))));
}

const Context& context()
{
    static const std::unique_ptr<Context> shared = [] {
        auto c = std::make_unique<Context>();
        c->folder = benchModelFolder(c->config);
        const bool peakRestarted = restartResidentPeak();
        const auto start = Clock::now();
        c->mel = MLModel::load(c->folder / generator::melSpectrogramName);
        c->encoder = MLModel::load(c->folder / generator::audioEncoderName);
        c->decoder = MLModel::load(c->folder / generator::textDecoderName);
        c->loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        c->audio = windowAudio();
        c->features = output(c->mel->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", c->audio}})),
                             "melspectrogram_features");
        c->embeds = output(c->encoder->prediction(
                               MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"melspectrogram_features", c->features}})),
                           "encoder_output_embeds");
        decodeWindowStart(*c);
        if (peakRestarted) {
            const std::optional<std::uint64_t> peak = peakResidentBytes();
            c->peakResidentBytes = peak ? std::optional<double>(static_cast<double>(*peak)) : std::nullopt;
        }
        for (const char* name : {generator::melSpectrogramName, generator::audioEncoderName, generator::textDecoderName})
            c->weightFileBytes += static_cast<double>(std::filesystem::file_size(c->folder / name / "weights" / "weight.bin"));
        return c;
    }();
    loadedContext = shared.get();
    return *shared;
}

void BM_MelWindow(benchmark::State& state)
{
    guarded(state, [&] {
        const Context& c = context();
        const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"audio", c.audio}});
        timedLoop(state, "mel", nullptr, [&] { benchmark::DoNotOptimize(c.mel->prediction(input)); });
        state.counters["GFLOP/s"] = totalFlops(melShapes(c.config)) / *best("mel") / 1e9;
    });
}

void BM_EncoderForward(benchmark::State& state)
{
    guarded(state, [&] {
        const Context& c = context();
        const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"melspectrogram_features", c.features}});
        timedLoop(state, "encoder", nullptr, [&] { benchmark::DoNotOptimize(c.encoder->prediction(input)); });
        state.counters["GFLOP/s"] = totalFlops(encoderShapes(c.config)) / *best("encoder") / 1e9;
    });
}

// Parameters a decoder step must read for every token, stored as fp16: self-attention
// Q/K/V/O, cross-attention Q and O, MLP, layer norms, one token and one position row, and
// the tied embedding for the logits. The cross-attention K/V projections are left out:
// their inputs are the same for a whole window, so they belong to the window, not the step.
double stepWeightParameters(const WhisperModelConfig& c)
{
    const double d = c.modelDim;
    const double perLayer = 3 * (2 * d)                              // three layer norms
                            + (4 * d * d + 3 * d)                    // self q (bias), k, v (bias), o (bias)
                            + (2 * d * d + 2 * d)                    // cross q, o
                            + (4 * d * d + 4 * d) + (4 * d * d + d); // fc1, fc2
    return c.textLayerCount * perLayer + 2 * d + 2 * d + static_cast<double>(c.vocabularySize) * d;
}

// The per-window part that today's program recomputes every step.
double crossKeyValueParameters(const WhisperModelConfig& c)
{
    const double d = c.modelDim;
    return c.textLayerCount * (2 * d * d + d);
}

double crossKeyValueFlops(const WhisperModelConfig& c) { return c.textLayerCount * 2 * (2.0 * c.modelDim * c.modelDim * kAudioFrames); }

// Inputs of the step that writes position `cacheLength`: caches filled below it, masks
// as the engine's loop sets them.
std::map<std::string, MLMultiArray> decoderInputs(const Context& c, int cacheLength)
{
    const int rows = c.config.kvCacheEmbedDim();
    const int length = c.config.textContext;
    std::mt19937 engine(static_cast<unsigned>(cacheLength));
    std::normal_distribution<float> normal(0.0f, 0.5f);
    auto cache = [&] {
        MLMultiArray array({1, rows, 1, length}, MLMultiArrayDataType::float16);
        Float16* values = array.data<Float16>();
        for (int r = 0; r < rows; ++r)
            for (int s = 0; s < cacheLength; ++s) values[static_cast<std::size_t>(r) * length + s] = Float16::fromFloat(normal(engine));
        return array;
    };
    std::vector<std::int32_t> updateMask(static_cast<std::size_t>(length), 0);
    updateMask[static_cast<std::size_t>(cacheLength)] = 1;
    MLMultiArray paddingMask({1, length}, MLMultiArrayDataType::float16);
    for (int s = 0; s < length; ++s) paddingMask.data<Float16>()[s] = Float16::fromFloat(s <= cacheLength ? 0.0f : -10000.0f);
    return {{"input_ids", intArray({1}, {1000 + cacheLength})},
            {"cache_length", intArray({1}, {cacheLength})},
            {"key_cache", cache()},
            {"value_cache", cache()},
            {"kv_cache_update_mask", intArray({1, length}, updateMask)},
            {"encoder_output_embeds", c.embeds},
            {"decoder_key_padding_mask", paddingMask}};
}

// Which decoder step of a window a case times: a steady one (the same encoder output as the
// step before), the first after a new encoder output, or the second after one.
enum class StepKind { steady, fresh, afterFresh };

std::string stepKey(int cacheLength, StepKind kind)
{
    static const char* const names[] = {"/same", "/fresh", "/after-fresh"};
    return "step/" + std::to_string(cacheLength) + names[static_cast<int>(kind)];
}

// One decoder step. Every timed step is a new step of the engine's loop: a new token and the
// previous step's keys and values written into the cache column below `cacheLength` (the
// cache length itself stays, so the masks do). The runtime reuses the results of operations
// whose inputs did not change since the last prediction, so a step repeated with identical
// inputs would measure nothing. A fresh step gets its own copy of the encoder output with a
// sliding set of elements moved by one fp16 ulp, so no cache of cross-attention keys/values,
// by identity or by content, can apply; a steady step gets the same array object as the
// step before, as within one window; the step after a fresh one is timed after an untimed
// fresh step (a window's second step). Preparing a step is not timed.
void BM_DecoderStep(benchmark::State& state, int cacheLength, StepKind kind)
{
    guarded(state, [&] {
        const Context& c = context();
        auto inputs = decoderInputs(c, cacheLength);
        const std::size_t rows = static_cast<std::size_t>(c.config.kvCacheEmbedDim());
        const std::size_t length = static_cast<std::size_t>(c.config.textContext);
        std::optional<MLDictionaryFeatureProvider> provider;
        std::mt19937 engine(static_cast<unsigned>(cacheLength) * 3 + static_cast<unsigned>(kind));
        std::normal_distribution<float> normal(0.0f, 0.5f);
        int step = 0;
        auto nextStep = [&](bool freshEmbeds) {
            ++step;
            inputs["input_ids"].data<std::int32_t>()[0] = 1000 + step % 40000;
            for (const char* name : {"key_cache", "value_cache"}) {
                Float16* values = inputs[name].data<Float16>();
                for (std::size_t r = 0; r < rows; ++r)
                    values[r * length + static_cast<std::size_t>(cacheLength) - 1] = Float16::fromFloat(normal(engine));
            }
            if (freshEmbeds) {
                MLMultiArray embeds = c.embeds.copy();
                Float16* values = embeds.data<Float16>();
                for (std::size_t i = static_cast<std::size_t>(step % 64); i < embeds.count(); i += 64) values[i].bits ^= 1u;
                inputs["encoder_output_embeds"] = embeds;
            }
            provider.emplace(inputs);
        };
        auto prepare = [&] {
            if (kind == StepKind::afterFresh) {
                nextStep(true);
                benchmark::DoNotOptimize(c.decoder->prediction(*provider));
            }
            nextStep(kind == StepKind::fresh);
        };
        // Warm-up: intermediate buffers of these shapes, the reusable results of the embeds,
        // memory handed back by the previous case (the first steps after the encoder are slow).
        for (int k = 0; k < 3; ++k) {
            prepare();
            benchmark::DoNotOptimize(c.decoder->prediction(*provider));
        }
        const std::string key = stepKey(cacheLength, kind);
        timedLoop(state, key, prepare, [&] { benchmark::DoNotOptimize(c.decoder->prediction(*provider)); });
        // One more step, counted: each loop costs about 2 us beyond its work.
        prepare();
        const std::uint64_t loopsBefore = runtime::testhooks::sharedLoopCount();
        benchmark::DoNotOptimize(c.decoder->prediction(*provider));
        stepPasses[key] = runtime::testhooks::sharedLoopCount() - loopsBefore;
        state.counters["passes"] = static_cast<double>(stepPasses[key]);
        state.counters["weight_GB/s"] = 2.0 * stepWeightParameters(c.config) / *best(key) / 1e9;
    });
}

// ---------------------------------------------------------------------------------------
// Summary.

std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string format(const char* pattern, double a, double b = 0.0)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

void printSummary()
{
    const WhisperModelConfig config = benchConfig();
    const int threads = blasThreads();
    const char* envThreads = std::getenv("VELMORA_THREADS");
    std::printf("\nWhisper small-sized model (d %d, %d+%d layers, %d heads, fp16, seed %llu) on %s, %u CPUs\n", config.modelDim,
                config.audioLayerCount, config.textLayerCount, config.headCount, static_cast<unsigned long long>(config.seed),
                cpuModel().c_str(), std::thread::hardware_concurrency());
    std::printf("Threads: runtime %d, OpenBLAS in the sgemm reference %d (VELMORA_THREADS=%s).\n", MLModel::maximumThreadCount(), threads,
                envThreads ? envThreads : "unset");
    double load[1] = {0.0};
    if (::getloadavg(load, 1) == 1)
        std::printf("Load average at the end of the run: %.2f (other work on the machine slows every figure).\n", load[0]);
    std::printf("Best iteration of each case (median in brackets); references (best of theirs) measured in this run.\n\n");
    std::printf("| Figure | Measured | Reference (same run) | Ratio | Goal |\n|---|---|---|---|---|\n");

    auto row = [](const std::string& figure, const std::string& measured, const std::string& reference, const std::string& ratio,
                  const std::string& goal) {
        std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), measured.c_str(), reference.c_str(), ratio.c_str(), goal.c_str());
    };
    auto compute = [&](const std::string& figure, const std::string& key, const std::vector<GemmShape>& shapes, const std::string& goal) {
        const double flops = totalFlops(shapes);
        const auto measured = best(key);
        const auto reference = referenceSeconds(shapes);
        row(figure,
            measured ? format("%.1f ms, %.0f GFLOP/s", *measured * 1e3, flops / *measured / 1e9) +
                           format(" (median %.1f ms)", *median(key) * 1e3)
                     : "not run",
            reference ? format("sgemm on its shapes: %.1f ms, %.0f GFLOP/s", *reference * 1e3, flops / *reference / 1e9) : "not run",
            measured && reference ? format("%.0f %%", 100.0 * *reference / *measured) : "-", goal);
    };
    compute("Encoder forward, one 30 s window (" + format("%.0f GFLOP", totalFlops(encoderShapes(config)) / 1e9) + ")", "encoder",
            encoderShapes(config), ">= 90 %");
    compute("Mel, one 30 s window (" + format("%.2f GFLOP", totalFlops(melShapes(config)) / 1e9) + ")", "mel", melShapes(config), "-");

    const double weightBytes = 2.0 * stepWeightParameters(config);
    const auto bandwidth = best(copyKey(threads));
    for (const int length : {10, 200})
        for (const StepKind kind : {StepKind::steady, StepKind::fresh}) {
            const auto measured = best(stepKey(length, kind));
            row("Decoder step, cache " + std::to_string(length) +
                    (kind == StepKind::fresh ? ", fresh encoder embeds" : ", same encoder embeds"),
                measured ? format("%.1f ms, %.2f GB/s of weights", *measured * 1e3, weightBytes / *measured / 1e9) +
                               format(" (median %.1f ms)", *median(stepKey(length, kind)) * 1e3)
                         : "not run",
                bandwidth ? format("memory bandwidth %.1f GB/s (1 GiB copy, %.0f threads)", 2.0 * kCopyBytes / *bandwidth / 1e9, threads)
                          : "not run",
                measured && bandwidth ? format("%.1f %%", 100.0 * (weightBytes / *measured) / (2.0 * kCopyBytes / *bandwidth)) : "-",
                ">= 70 %");
        }
    for (const int length : {10, 200}) {
        const auto measured = best(stepKey(length, StepKind::afterFresh));
        const auto steady = best(stepKey(length, StepKind::steady));
        row("Decoder step after a fresh one (a window's second), cache " + std::to_string(length),
            measured ? format("%.1f ms (median %.1f ms)", *measured * 1e3, *median(stepKey(length, StepKind::afterFresh)) * 1e3)
                     : "not run",
            steady ? format("steady step (same embeds): %.1f ms", *steady * 1e3) : "not run",
            measured && steady ? format("%.0f %% of steady", 100.0 * *measured / *steady) : "-", "<= 110 %");
    }

    std::printf("\nDecoder step weights: %.0f MB fp16 per token (cross-attention K/V projections, %.0f MB, counted per window).\n",
                weightBytes / 1e6, 2.0 * crossKeyValueParameters(config) / 1e6);
    if (const auto projection = best(GemmShape{"encoder projection [d x d] x [d x 1500]"}.key()); projection) {
        const double recompute = 2.0 * config.textLayerCount * *projection;
        std::printf("Cross-attention K/V of the encoder output: %.1f GFLOP per step when recomputed, %.0f ms at sgemm speed.\n",
                    crossKeyValueFlops(config) / 1e9, recompute * 1e3);
    }
    for (const int length : {10, 200}) {
        const auto same = best(stepKey(length, StepKind::steady));
        const auto fresh = best(stepKey(length, StepKind::fresh));
        if (same && fresh)
            std::printf("Cache %d: same embeds save %.1f ms of a %.1f ms step (%.0f %%).\n", length, (*fresh - *same) * 1e3, *fresh * 1e3,
                        100.0 * (*fresh - *same) / *fresh);
    }
    for (const int length : {10, 200})
        if (const auto passes = stepPasses.find(stepKey(length, StepKind::steady)); passes != stepPasses.end())
            std::printf("Cache %d: a steady step makes %llu passes over the worker threads (loops handed to them).\n", length,
                        static_cast<unsigned long long>(passes->second));
    if (const auto single = best(copyKey(1)); single && threads != 1)
        std::printf("Memory bandwidth with one thread: %.1f GB/s (copy, read + written bytes).\n", 2.0 * kCopyBytes / *single / 1e9);
    if (loadedContext != nullptr) std::printf("Model load (mel, encoder, decoder): %.1f s.\n", loadedContext->loadSeconds);
    if (loadedContext != nullptr && loadedContext->peakResidentBytes) {
        const double peak = *loadedContext->peakResidentBytes, weights = loadedContext->weightFileBytes;
        std::printf("Peak resident memory, models loaded to a window's first 16 decoder steps: %.0f MB, weights %.0f MB + %.0f MB "
                    "(goal: at most weights + 300 MB).\n",
                    peak / 1e6, weights / 1e6, (peak - weights) / 1e6);
    }
}

void registerBenchmarks()
{
    const WhisperModelConfig config = benchConfig();
    const int threads = blasThreads();
    benchmark::RegisterBenchmark("MemoryCopy1GiB/threads:1", BM_MemoryCopy, 1)
        ->Iterations(4)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (threads != 1)
        benchmark::RegisterBenchmark(("MemoryCopy1GiB/threads:" + std::to_string(threads)).c_str(), BM_MemoryCopy, threads)
            ->Iterations(4)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    auto shapes = encoderShapes(config);
    for (const auto& s : melShapes(config)) shapes.push_back(s);
    for (const auto& s : shapes) {
        const auto iterations = static_cast<benchmark::IterationCount>(std::clamp(2e10 / s.flops(), 3.0, 40.0));
        benchmark::RegisterBenchmark(("Sgemm/" + s.name).c_str(), BM_Sgemm, s)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Whisper/MelWindow", BM_MelWindow)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Whisper/EncoderForward", BM_EncoderForward)
        ->Iterations(4)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // The steps that recompute the cross-attention keys and values come last, after the steps
    // that reuse them.
    static const char* const caseNames[] = {"/same_embeds", "/fresh_embeds", "/after_fresh_embeds"};
    for (const StepKind kind : {StepKind::steady, StepKind::afterFresh, StepKind::fresh})
        for (const int length : {10, 200})
            benchmark::RegisterBenchmark(
                ("Whisper/DecoderStep/cache:" + std::to_string(length) + caseNames[static_cast<int>(kind)]).c_str(), BM_DecoderStep, length,
                kind)
                // A step lasts milliseconds: enough of them that the best is not one the
                // machine's other work slowed down (a window's second step as many as its
                // reference, the steady step, within reason: each follows an untimed fresh one).
                ->Iterations(kind == StepKind::steady       ? 50
                             : kind == StepKind::afterFresh ? 30
                                                            : 10)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
