/*
 * Makes a complete set of Whisper weights from a configuration and a seed, reproducibly and in
 * parallel. The front end and encoder positions are computed from formulas; the other tensors are
 * registered in a WeightPlan and filled with normal numbers by run(). An optional script is then
 * applied, and the prefill tables are decoded last with WhisperReference, because they depend on
 * the finished decoder. Weights pass through storedValue(), so they have the precision the model
 * stores.
 */
#include "tools/WhisperWeights.hpp"

#include "tools/HalfFloat.hpp"
#include "tools/ScriptedDecoder.hpp"
#include "tools/WhisperReference.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

namespace velmora::tools {

namespace {

// Normal numbers from a fixed engine and Box-Muller, so a seed gives the same weights
// with any standard library.
class SeededNormal {
public:
    explicit SeededNormal(std::uint64_t seed) : engine_(seed) {}

    // Each pair of uniform numbers gives two independent normal numbers, one from the cosine and
    // one from the sine. The second is kept for the next call, so draws 1 and 2 share a pair and
    // draw 3 starts a new one.
    double next()
    {
        if (spare_) {
            spare_ = false;
            return spareValue_;
        }
        double u1 = 0.0;
        // uniform() can return 0, whose logarithm is minus infinity, so zeros are drawn again.
        do u1 = uniform();
        while (u1 <= 0.0);
        const double u2 = uniform();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        spareValue_ = radius * std::sin(2.0 * std::numbers::pi * u2);
        spare_ = true;
        return radius * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    // Keeps the top 53 bits, which a double holds exactly, and scales them to [0, 1). An engine
    // value of 2^63 becomes 2^52 * 2^-53 = 0.5. Doing this by hand avoids the standard
    // distributions, whose results differ between libraries.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }

    std::mt19937_64 engine_;
    bool spare_ = false;
    double spareValue_ = 0.0;
};

// Every tensor draws from its own stream (seed, tensor number), so tensors can be filled
// in parallel and a seed still gives the same weights.
class WeightPlan {
public:
    WeightPlan(std::uint64_t seed, StoragePrecision storage) : seed_(seed), storage_(storage) {}

    // The target is a plain pointer, so the vector it names must neither move nor be destroyed
    // between fill() and run().
    struct Job {
        std::size_t count;
        double mean;
        double deviation;
        std::vector<float>* target = nullptr;
    };

    // Registers `target` to receive `count` values.
    void fill(std::vector<float>& target, std::size_t count, double mean, double deviation)
    {
        jobs_.push_back({count, mean, deviation, &target});
    }

    void run() const
    {
        // Declared before the threads, so it outlives them. Each fetch-and-increment hands a job
        // to exactly one worker, and since jobs write to different vectors no lock is needed.
        std::atomic<std::size_t> next{0};
        auto worker = [&] {
            for (std::size_t j = next++; j < jobs_.size(); j = next++) {
                const Job& job = jobs_[j];
                // The stream depends on the job number and not on the thread, so scheduling cannot
                // change the weights. Adding, removing or reordering a fill() call does change the
                // tensors that follow it. The product wraps modulo 2^64, which is well defined for
                // unsigned numbers.
                SeededNormal rng(seed_ * 0x9E3779B97F4A7C15ull + j + 1);
                job.target->resize(job.count);
                for (auto& v : *job.target) v = storedValue(storage_, job.mean + job.deviation * rng.next());
            }
        };
        // hardware_concurrency() may return 0 when the count is unknown; the lower bound still
        // starts one worker.
        const unsigned threadCount = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
        // Destroying the vector joins the threads, so all tensors are complete when run() returns.
        std::vector<std::jthread> threads;
        for (unsigned i = 0; i < threadCount; ++i) threads.emplace_back(worker);
    }

private:
    std::uint64_t seed_;
    StoragePrecision storage_;
    std::vector<Job> jobs_;
};

// With a deviation of 1/sqrt(fanIn), a sum over fanIn independent inputs of unit variance has unit
// variance again, so activations neither explode nor fade through the layers. For fanIn = 400 the
// deviation is 0.05. The factors are widened before multiplying so that large tables do not
// overflow int.
void matrix(WeightPlan& plan, std::vector<float>& target, int rows, int fanIn)
{
    plan.fill(target, static_cast<std::size_t>(rows) * static_cast<std::size_t>(fanIn), 0.0, 1.0 / std::sqrt(static_cast<double>(fanIn)));
}

void bias(WeightPlan& plan, std::vector<float>& target, int count) { plan.fill(target, static_cast<std::size_t>(count), 0.0, 0.02); }

// Scales near 1 and offsets near 0 keep the layer close to a plain normalization.
void layerNorm(WeightPlan& plan, LayerNormWeights& norm, int d)
{
    plan.fill(norm.gamma, static_cast<std::size_t>(d), 1.0, 0.05);
    plan.fill(norm.beta, static_cast<std::size_t>(d), 0.0, 0.02);
}

// The key projection gets no bias, as in Whisper, whose key layer has none.
void attention(WeightPlan& plan, AttentionWeights& a, int d)
{
    matrix(plan, a.query, d, d);
    bias(plan, a.queryBias, d);
    matrix(plan, a.key, d, d);
    matrix(plan, a.value, d, d);
    bias(plan, a.valueBias, d);
    matrix(plan, a.out, d, d);
    bias(plan, a.outBias, d);
}

void mlp(WeightPlan& plan, MlpWeights& m, int d)
{
    matrix(plan, m.fc1, 4 * d, d);
    bias(plan, m.fc1Bias, 4 * d);
    matrix(plan, m.fc2, d, 4 * d);
    bias(plan, m.fc2Bias, d);
}

std::vector<float> storedValues(StoragePrecision storage, const std::vector<double>& values)
{
    std::vector<float> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(), [storage](double v) { return storedValue(storage, v); });
    return out;
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
double hertzToMel(double hertz)
{
    // A mel is 66.67 Hz in the linear part, so 1000 Hz is 15 mel. Above that, 27 mel multiply the
    // frequency by 6.4: 6400 Hz is 15 + 27 = 42 mel.
    constexpr double linearStep = 200.0 / 3.0;
    const double logStep = std::log(6.4) / 27.0;
    if (hertz < 1000.0) return hertz / linearStep;
    return 1000.0 / linearStep + std::log(hertz / 1000.0) / logStep;
}

// The exact inverse of hertzToMel(), so both must use the same constants. The two branches meet at
// 15 mel, where each gives 1000 Hz.
double melToHertz(double mel)
{
    constexpr double linearStep = 200.0 / 3.0;
    const double logStep = std::log(6.4) / 27.0;
    const double breakMel = 1000.0 / linearStep;
    if (mel < breakMel) return mel * linearStep;
    return 1000.0 * std::exp(logStep * (mel - breakMel));
}

// Spaces melCount + 2 points evenly in mel from 0 Hz to half the sample rate. Band m rises from
// edge m, peaks at edge m + 1 and ends at edge m + 2, so neighbouring bands overlap and 80 bands
// need 82 edges.
std::vector<double> melEdges(int melCount)
{
    const double low = hertzToMel(0.0);
    const double high = hertzToMel(WhisperModelConfig::sampleRate / 2.0);
    std::vector<double> edges(static_cast<std::size_t>(melCount) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(low + (high - low) * static_cast<double>(i) / static_cast<double>(melCount + 1));
    return edges;
}

// The prompt [start of transcript, language, task] decoded with a silent context, for every
// language and task. The first step is shared by all rows and the second by both tasks of
// a language, which halves the work of calling WhisperReference::prefill per row.
void computePrefillTables(WhisperWeights& weights)
{
    const auto& config = weights.config;
    constexpr int steps = WhisperModelConfig::prefillLength;
    const SpecialTokenIds ids = config.tokens();
    const int languages = ids.languageCount;
    const int rows = config.kvCacheEmbedDim();
    // One table row is a flattened [rows, steps] cache for a whole prompt.
    const std::size_t rowSize = static_cast<std::size_t>(rows) * steps;
    const std::vector<double> silence(static_cast<std::size_t>(config.modelDim), 0.0);

    struct Prompt {
        std::vector<double> keys, values; // [rows, steps]
    };
    // Decodes one token and writes its key and value into column `step`. The columns before it
    // must be filled already. Several threads may call this at once, since each passes its own
    // prompt and the captured weights and silence are just read.
    auto decode = [&](Prompt& prompt, int step, std::int32_t token) {
        std::vector<std::int32_t> updateMask(steps, 0);
        updateMask[static_cast<std::size_t>(step)] = 1;
        std::vector<double> paddingMask(steps, 0.0);
        // Later columns hold no token yet. Adding -10000 before the softmax makes their share
        // practically zero; at step 1 the mask is [0, 0, -10000].
        for (int p = step + 1; p < steps; ++p) paddingMask[static_cast<std::size_t>(p)] = -10000.0;
        WhisperReference::DecoderStepInput input;
        input.token = token;
        input.cacheLength = step;
        input.keyCache = prompt.keys;
        input.valueCache = prompt.values;
        input.updateMask = updateMask;
        input.encoderOutput = silence;
        input.encoderFrames = 1; // one zero frame attends exactly like 1500 of them
        input.paddingMask = paddingMask;
        // The cache spans view the prompt's vectors, so the new columns are copied in after the
        // step has returned. The logits are skipped because the tables need keys and values alone.
        const auto out = WhisperReference::decodeStep(weights, input, false);
        for (int r = 0; r < rows; ++r) {
            prompt.keys[static_cast<std::size_t>(r) * steps + static_cast<std::size_t>(step)] = out.keyUpdates[static_cast<std::size_t>(r)];
            prompt.values[static_cast<std::size_t>(r) * steps + static_cast<std::size_t>(step)] =
                out.valueUpdates[static_cast<std::size_t>(r)];
        }
    };
    Prompt start{std::vector<double>(rowSize, 0.0), std::vector<double>(rowSize, 0.0)};
    decode(start, 0, ids.startOfTranscript);

    // Rows are ordered by task, then language: all transcribe rows come first, then all translate
    // rows. With 99 languages, translating language 0 is row 99.
    std::vector<double> keys(rowSize * 2 * languages), values(keys.size());
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int language = next++; language < languages; language = next++) {
            // Copying the shared prefix lets each branch continue on its own. For 99 languages
            // this takes 1 + 99 + 198 = 298 decoder steps instead of 594.
            Prompt withLanguage = start;
            decode(withLanguage, 1, ids.firstLanguage + language);
            for (int task = 0; task < 2; ++task) {
                Prompt full = withLanguage;
                decode(full, 2, task == 0 ? ids.transcribe : ids.translate);
                const std::size_t row = static_cast<std::size_t>(task * languages + language);
                // Each language and task pair has its own row, so the workers write to disjoint
                // ranges without a lock.
                std::copy(full.keys.begin(), full.keys.end(), keys.begin() + static_cast<std::ptrdiff_t>(rowSize * row));
                std::copy(full.values.begin(), full.values.end(), values.begin() + static_cast<std::ptrdiff_t>(rowSize * row));
            }
        }
    };
    {
        // The braces around this part end the threads' lifetime and so join them before the tables
        // are read below.
        const unsigned threadCount = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
        std::vector<std::jthread> threads;
        for (unsigned i = 0; i < threadCount; ++i) threads.emplace_back(worker);
    }
    // Rounding waits until here, so the second and third steps were computed from unrounded cache
    // columns.
    weights.prefillKeys = storedValues(config.storage, keys);
    weights.prefillValues = storedValues(config.storage, values);
}

} // namespace

// Gives a constant the precision a program computes in, but returns it as double for further
// arithmetic. In single precision 0.1 becomes about 0.1000000015.
double programConstant(ComputePrecision precision, double value)
{
    return precision == ComputePrecision::float16 ? roundToHalf(value) : static_cast<double>(static_cast<float>(value));
}

// A float holds every half-precision value exactly, so one container type serves both storage
// formats; for fp32 the rounding happens in the cast.
float storedValue(StoragePrecision storage, double value)
{
    return static_cast<float>(storage == StoragePrecision::float16 ? roundToHalf(value) : value);
}

namespace WhisperWeightsFactory {

// Drops the two outer edges, which are not the peak of any band, leaving melCount values.
std::vector<double> melBandCentres(int melCount)
{
    const auto edges = melEdges(melCount);
    return {edges.begin() + 1, edges.end() - 1};
}

// Returns [melCount, bins] in row-major order. Each row is a triangle, taken as the smaller of a
// rising and a falling line and cut off at zero outside the band. With edges at 0, 100 and 200 Hz
// the factor is 2 / 200 = 0.01, and at 50 Hz the weight is min(0.5, 1.5) * 0.01 = 0.005.
std::vector<double> slaneyMelFilters(int melCount)
{
    constexpr int bins = WhisperModelConfig::frequencyBins;
    const auto edges = melEdges(melCount);
    std::vector<double> filters(static_cast<std::size_t>(melCount) * bins, 0.0);
    for (int m = 0; m < melCount; ++m) {
        const double lowerWidth = edges[m + 1] - edges[m];
        const double upperWidth = edges[m + 2] - edges[m + 1];
        const double norm = 2.0 / (edges[m + 2] - edges[m]); // equal area per band
        for (int k = 0; k < bins; ++k) {
            const double hertz = static_cast<double>(k) * WhisperModelConfig::sampleRate / WhisperModelConfig::fftSize;
            const double rising = (hertz - edges[m]) / lowerWidth;
            const double falling = (edges[m + 2] - hertz) / upperWidth;
            filters[static_cast<std::size_t>(m) * bins + k] = std::max(0.0, std::min(rising, falling)) * norm;
        }
    }
    return filters;
}

// Row k of each [bins, n] matrix multiplied with a frame gives the real or imaginary part of bin
// k. The window is built in, so frames need no separate windowing, and the minus sign on the sine
// follows from exp(-i * angle).
StftBases stftBases()
{
    constexpr int n = WhisperModelConfig::fftSize;
    constexpr int bins = WhisperModelConfig::frequencyBins;
    StftBases bases{std::vector<double>(static_cast<std::size_t>(bins) * n), std::vector<double>(static_cast<std::size_t>(bins) * n)};
    for (int k = 0; k < bins; ++k) {
        for (int t = 0; t < n; ++t) {
            // Dividing by n and not n - 1 makes the window periodic: it is 0 at t = 0 and 1 at n /
            // 2, and the next 0 would fall at t = n.
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n); // periodic Hann
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) * t / n;
            bases.real[static_cast<std::size_t>(k) * n + t] = std::cos(angle) * window;
            bases.imaginary[static_cast<std::size_t>(k) * n + t] = -std::sin(angle) * window;
        }
    }
    return bases;
}

// Returns [length, channels] with sines in the first half of a row and cosines in the second. The
// channel count must be even and at least 4, since half - 1 is a divisor. With 4 channels, row t =
// 1 is sin 1, sin 0.0001, cos 1, cos 0.0001.
std::vector<double> sinusoids(int length, int channels)
{
    const int half = channels / 2;
    const double increment = std::log(10000.0) / static_cast<double>(half - 1);
    std::vector<double> out(static_cast<std::size_t>(length) * channels);
    for (int t = 0; t < length; ++t) {
        for (int i = 0; i < half; ++i) {
            const double angle = t * std::exp(-increment * i);
            out[static_cast<std::size_t>(t) * channels + i] = std::sin(angle);
            out[static_cast<std::size_t>(t) * channels + half + i] = std::cos(angle);
        }
    }
    return out;
}

WhisperWeights make(const WhisperModelConfig& config)
{
    // Checked first, because the sizes below are taken from the configuration as they are.
    config.validate();
    WhisperWeights w;
    w.config = config;
    const int d = config.modelDim;

    // Front end (deterministic, no randomness).
    const StftBases bases = stftBases();
    w.stftReal = storedValues(config.storage, bases.real);
    w.stftImaginary = storedValues(config.storage, bases.imaginary);
    w.melFilters = storedValues(config.storage, slaneyMelFilters(config.melCount));

    WeightPlan plan(config.seed, config.storage);
    matrix(plan, w.conv1, d, config.melCount * 3);
    bias(plan, w.conv1Bias, d);
    matrix(plan, w.conv2, d, d * 3);
    bias(plan, w.conv2Bias, d);
    const auto positions = sinusoids(WhisperModelConfig::audioContext, d);
    // sinusoids() puts the frames first, while the encoder's arrays are [d, frames], so the table
    // is transposed before it is stored.
    std::vector<double> channelMajor(positions.size());
    for (int t = 0; t < WhisperModelConfig::audioContext; ++t)
        for (int c = 0; c < d; ++c)
            channelMajor[static_cast<std::size_t>(c) * WhisperModelConfig::audioContext + t] =
                positions[static_cast<std::size_t>(t) * d + c];
    w.encoderPositions = storedValues(config.storage, channelMajor);
    // The layers are created before their tensors are registered, because the plan keeps pointers
    // into them and a later resize could move them. The decoder layers follow the same rule.
    w.encoderLayers.resize(static_cast<std::size_t>(config.audioLayerCount));
    for (auto& layer : w.encoderLayers) {
        layerNorm(plan, layer.attentionNorm, d);
        attention(plan, layer.selfAttention, d);
        layerNorm(plan, layer.mlpNorm, d);
        mlp(plan, layer.mlp, d);
    }
    layerNorm(plan, w.encoderNorm, d);

    // With fanIn = d each token's row has a length of about 1, whatever the model size.
    matrix(plan, w.tokenEmbedding, config.vocabularySize, d);
    matrix(plan, w.positionEmbedding, config.textContext, d);
    w.decoderLayers.resize(static_cast<std::size_t>(config.textLayerCount));
    for (auto& layer : w.decoderLayers) {
        layerNorm(plan, layer.selfAttentionNorm, d);
        attention(plan, layer.selfAttention, d);
        layerNorm(plan, layer.crossAttentionNorm, d);
        attention(plan, layer.crossAttention, d);
        layerNorm(plan, layer.mlpNorm, d);
        mlp(plan, layer.mlp, d);
    }
    layerNorm(plan, w.decoderNorm, d);
    // Until this call the registered tensors are still empty, so nothing that reads them may come
    // earlier.
    plan.run();
    // Comes before the prefill tables so that their keys and values match the decoder as the
    // script leaves it.
    if (!config.script.empty()) ScriptedDecoder::apply(w);

    computePrefillTables(w);
    return w;
}

} // namespace WhisperWeightsFactory

} // namespace velmora::tools
