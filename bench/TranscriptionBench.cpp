// File transcription on the Whisper "small"-sized generated model: wall time and
// real-time factor of transcribe(audioPath) over 10 minutes of generated audio, its
// timing breakdown next to the single-model figures measured in the same run, peak
// memory next to the weight bytes, and four files on two workers against the same
// files one after another.
//
// Random weights decode whatever they decode; to measure full windows the end token
// is kept out and the quality checks are off, so every window decodes its 224 tokens.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/TextDecoder.hpp"
#include "Vocalith/Vocalith.hpp"
#include "tests/Support/MediaFixtures.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vocalith::DecodingOptions;
using vocalith::TranscriptionTimings;

// Reads the monotonic steady clock, so a change of the system time during a run cannot distort a
// figure.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Speech-like audio: tone bursts with pauses, 16 kHz mono.
fs::path audioFile(double seconds)
{
    // The folder sits beside the model cache, so the generated audio outlives a run and is written
    // only once per length.
    const auto folder = benchModelCacheRoot().parent_path() / "velmora-bench-audio";
    // The whole number of seconds is the file's only key: 600.0 gives speechlike-600s.wav, and a
    // fraction is cut off, so 30.9 would share the file of 30.0.
    const auto path = folder / ("speechlike-" + std::to_string(static_cast<int>(seconds)) + "s.wav");
    // An existing file is returned without a look at its content. After a change to the signal
    // below, the old files must be deleted or they stay in use.
    if (fs::exists(path)) return path;
    fs::create_directories(folder);
    mediafixtures::writePCMWav(path, 16000, 1, seconds, [](int, double t) {
        // Each 7 s cycle has 5.5 s of sound and 1.5 s of silence: t = 8 gives 1 and sounds, t = 13
        // gives 6 and is silent.
        const double phrase = std::fmod(t, 7.0);
        if (phrase > 5.5) return 0.0f;
        // Swings between 0 and 1 three times a second, roughly like syllables.
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.0 * t);
        // The two tones add up to at most 0.3 + 0.1 = 0.4, well inside the range of -1 to 1, so
        // nothing clips.
        return static_cast<float>(envelope * (0.3 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t) +
                                              0.1 * std::sin(2 * std::numbers::pi * 1300 * t)));
    });
    return path;
}

// The callers differ only in the worker count (16 for the long file, 1 and 2 for the batches), so
// the two batch times differ by concurrency and not by decoding settings.
DecodingOptions fullWindows(const vocalith::Vocalith& engine, std::int64_t workers)
{
    // The id comes from the loaded tokenizer, so the engine must have one before this is called.
    const std::vector<std::int64_t> noEnd{engine.tokenizer()->specialTokens().endToken};
    return DecodingOptions({.language = "en",
                            .wordTimestamps = true,
                            .supressTokens = noEnd,
                            .compressionRatioThreshold = std::nullopt,
                            .logProbThreshold = std::nullopt,
                            .firstTokenLogProbThreshold = std::nullopt,
                            .noSpeechThreshold = std::nullopt,
                            .concurrentWorkerCount = workers});
}

// Searches the whole tree because each model keeps its weight.bin in a subfolder of its own; the
// sum covers all models under the folder.
std::uint64_t weightBytes(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() == "weight.bin") bytes += entry.file_size();
    }
    return bytes;
}

template <typename Work>
double best(int iterations, Work&& work)
{
    // Larger than any real time, so the first iteration replaces it; with zero iterations it would
    // be returned as it is.
    double fastest = 1e300;
    for (int i = 0; i < iterations; ++i) {
        const auto start = Clock::now();
        work();
        fastest = std::min(fastest, secondsSince(start));
    }
    return fastest;
}

// All three are seconds; main scales them to milliseconds when printing.
struct SingleModelFigures {
    double mel = 0;
    double encoder = 0;
    double decoderStep = 0;
};

// The stages alone on one window, as WhisperModelBench measures them.
SingleModelFigures singleModelFigures(vocalith::Vocalith& engine)
{
    SingleModelFigures figures;
    const std::vector<float> samples = vocalith::AudioProcessor::loadAudioAsFloatArray(audioFile(30.0).string());
    // 480000 samples are 30 s at 16 kHz, one full window.
    const auto window = engine.audioProcessor->padOrTrim(samples, 0, 480000);
    // Filled inside the timed lambda and kept after it, so the output of the last mel run becomes
    // the encoder's input; the stages must therefore run in this order.
    std::optional<vocalith::FeatureExtractorOutputType> mel;
    figures.mel = best(3, [&] { mel = engine.featureExtractor->logMelSpectrogram(*window); });
    std::optional<vocalith::AudioEncoderOutputType> encoded;
    figures.encoder = best(3, [&] { encoded = engine.audioEncoder->encodeFeatures(*mel); });
    const auto& encoderOutput = *vocalith::multiArrayValue(*encoded);
    const auto inputs = engine.textDecoder->prepareDecoderInputs({engine.tokenizer()->specialTokens().startOfTranscriptToken});
    // Places the step at cache position 10, the figure named in the table's "cache 10" label.
    inputs->cacheLength.setValue(0, 10.0);
    const vocalith::TextDecoderMLMultiArrayInputType step{
        inputs->inputIds, inputs->cacheLength,          inputs->keyCache, inputs->valueCache, inputs->kvCacheUpdateMask,
        encoderOutput,    inputs->decoderKeyPaddingMask};
    (void)engine.textDecoder->predictLogits(step);
    figures.decoderStep = best(10, [&] { (void)engine.textDecoder->predictLogits(step); });
    return figures;
}

void printBreakdown(const TranscriptionTimings& t, double wall)
{
    // The share is taken of the wall time passed in: 12 s of a 60 s run prints 20.0 %.
    const auto row = [&](const char* name, double seconds, const char* note = "") {
        std::printf("| %s | %.2f s | %.1f %% | %s |\n", name, seconds, 100.0 * seconds / wall, note);
    };
    std::printf("\n| Stage (TranscriptionTimings) | Time | Share of wall | |\n|---|---|---|---|\n");
    row("audio loading", t.audioLoading);
    row("log-mel", t.logmels, "model");
    row("encoder", t.encoding, "model");
    row("decoder predictions", t.decodingPredictions, "model");
    row("decoding loop, the rest (filters, sampling, cache)", t.decodingNonPrediction);
    row("word timing", t.decodingWordTimestamps);
    row("windowing", t.decodingWindowing);
    // The last row is wall time minus these three, not the sum of the other rows, so it also
    // catches time that no stage reports. With 60 s of wall and 57.6 s in the models it shows 2.40
    // s and 4.0 %.
    const double models = t.logmels + t.encoding + t.decodingPredictions;
    row("everything outside the model predictions", wall - models, "goal <= 5 %");
}

} // namespace

int main()
{
    const auto config = velmora::tools::WhisperModelConfig::small();
    const fs::path folder = benchModelFolder(config);
    const fs::path longFile = audioFile(600.0);

    vocalith::VocalithConfig engineConfig;
    engineConfig.modelFolder = folder.string();
    const auto loadStart = Clock::now();
    vocalith::Vocalith engine(engineConfig);
    const double loadSeconds = secondsSince(loadStart);

    // Runs before the timed transcription, so each model has already made predictions when that
    // clock starts.
    const SingleModelFigures single = singleModelFigures(engine);

    const auto start = Clock::now();
    const auto result = engine.transcribeFirst(longFile.string(), fullWindows(engine, 16));
    const double wall = secondsSince(start);
    const TranscriptionTimings t = result->timings();
    const double windows = t.totalDecodingWindows;

    // Starts at zero, so the line below has a defined value to print even if the system gives no
    // load average.
    double loadAverage[1] = {0};
    getloadavg(loadAverage, 1);
    std::printf("\nTranscription of %.0f s of generated audio on the small-sized model (%s), %u CPUs, load average %.1f\n",
                t.inputAudioSeconds, folder.c_str(), std::thread::hardware_concurrency(), loadAverage[0]);
    std::printf("Model load: %.1f s. Full windows (end token kept out, quality checks off), word timestamps on.\n\n", loadSeconds);
    std::printf("| Figure | Measured | Reference (same run) |\n|---|---|---|\n");
    std::printf("| transcribe(audioPath) wall time | %.1f s, RTF %.3f | |\n", wall, wall / t.inputAudioSeconds);
    // Without any window the quotient is replaced by 0 instead of dividing by zero.
    std::printf("| windows, tokens per window | %.0f, %.0f | |\n", windows, windows > 0 ? t.totalDecodingLoops / windows : 0.0);
    // The run count is held at 1 or more, here and in the next two rows, so a stage that never ran
    // does not divide by zero.
    std::printf("| log-mel per window | %.1f ms | mel alone: %.1f ms |\n", 1e3 * t.logmels / std::max(t.totalLogmelRuns, 1.0),
                1e3 * single.mel);
    std::printf("| encoder per window | %.0f ms | encoder alone: %.0f ms |\n", 1e3 * t.encoding / std::max(t.totalEncodingRuns, 1.0),
                1e3 * single.encoder);
    std::printf("| decoder prediction per token | %.2f ms | decoder step alone (cache 10): %.2f ms |\n",
                1e3 * t.decodingPredictions / std::max(t.totalDecodingLoops, 1.0), 1e3 * single.decoderStep);
    printBreakdown(t, wall);

    const std::uint64_t weights = weightBytes(folder);
    // Read before the four-file batches, so their memory is not part of this peak. An unavailable
    // peak counts as 0.
    const std::uint64_t peak = peakResidentBytes().value_or(0);
    // Both values become double before the subtraction; as unsigned integers, a peak below the
    // weights would wrap to a huge number instead of turning negative.
    std::printf("\nPeak RSS %.0f MB; weight files %.0f MB; peak beyond the weights %.0f MB (goal <= 400 MB).\n", peak / 1e6, weights / 1e6,
                (static_cast<double>(peak) - static_cast<double>(weights)) / 1e6);

    std::vector<std::vector<float>> arrays;
    const auto shortSamples = vocalith::AudioProcessor::loadAudioAsFloatArray(audioFile(60.0).string());
    // Four copies of the same samples give every file equal work, and loading them here keeps file
    // reading out of the batch times.
    for (int i = 0; i < 4; ++i) arrays.push_back(shortSamples);
    const auto timedBatch = [&](std::int64_t workers) {
        // One options entry per array, each carrying the worker count under test.
        const std::vector<std::optional<DecodingOptions>> options(arrays.size(), fullWindows(engine, workers));
        const auto batchStart = Clock::now();
        (void)engine.transcribeWithOptions(arrays, options);
        return secondsSince(batchStart);
    };
    const double sequential = timedBatch(1);
    const double parallel = timedBatch(2);
    // Speed-up is sequential time over parallel time: 60 s against 40 s prints 1.50x, and 2.00x
    // would be perfect scaling for two workers.
    std::printf("4 files of 60 s: 2 workers %.1f s, one after another %.1f s: speed-up %.2fx.\n", parallel, sequential,
                sequential / parallel);
    return 0;
}
