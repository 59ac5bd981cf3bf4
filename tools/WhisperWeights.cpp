#include "tools/WhisperWeights.hpp"

#include "tools/HalfFloat.hpp"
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

    double next()
    {
        if (spare_) {
            spare_ = false;
            return spareValue_;
        }
        double u1 = 0.0;
        do u1 = uniform();
        while (u1 <= 0.0);
        const double u2 = uniform();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        spareValue_ = radius * std::sin(2.0 * std::numbers::pi * u2);
        spare_ = true;
        return radius * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }

    std::mt19937_64 engine_;
    bool spare_ = false;
    double spareValue_ = 0.0;
};

std::vector<float> normal(SeededNormal& rng, std::size_t count, double mean, double deviation)
{
    std::vector<float> values(count);
    for (auto& v : values) v = static_cast<float>(roundToHalf(mean + deviation * rng.next()));
    return values;
}

std::vector<float> matrix(SeededNormal& rng, int rows, int fanIn)
{
    return normal(rng, static_cast<std::size_t>(rows) * static_cast<std::size_t>(fanIn), 0.0, 1.0 / std::sqrt(static_cast<double>(fanIn)));
}

std::vector<float> bias(SeededNormal& rng, int count)
{
    return normal(rng, static_cast<std::size_t>(count), 0.0, 0.02);
}

LayerNormWeights layerNorm(SeededNormal& rng, int d)
{
    return {normal(rng, static_cast<std::size_t>(d), 1.0, 0.05), normal(rng, static_cast<std::size_t>(d), 0.0, 0.02)};
}

AttentionWeights attention(SeededNormal& rng, int d)
{
    AttentionWeights a;
    a.query = matrix(rng, d, d);
    a.queryBias = bias(rng, d);
    a.key = matrix(rng, d, d);
    a.value = matrix(rng, d, d);
    a.valueBias = bias(rng, d);
    a.out = matrix(rng, d, d);
    a.outBias = bias(rng, d);
    return a;
}

MlpWeights mlp(SeededNormal& rng, int d)
{
    MlpWeights m;
    m.fc1 = matrix(rng, 4 * d, d);
    m.fc1Bias = bias(rng, 4 * d);
    m.fc2 = matrix(rng, d, 4 * d);
    m.fc2Bias = bias(rng, d);
    return m;
}

std::vector<float> toHalfValues(const std::vector<double>& values)
{
    std::vector<float> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(), [](double v) { return static_cast<float>(roundToHalf(v)); });
    return out;
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
double hertzToMel(double hertz)
{
    constexpr double linearStep = 200.0 / 3.0;
    const double logStep = std::log(6.4) / 27.0;
    if (hertz < 1000.0) return hertz / linearStep;
    return 1000.0 / linearStep + std::log(hertz / 1000.0) / logStep;
}

double melToHertz(double mel)
{
    constexpr double linearStep = 200.0 / 3.0;
    const double logStep = std::log(6.4) / 27.0;
    const double breakMel = 1000.0 / linearStep;
    if (mel < breakMel) return mel * linearStep;
    return 1000.0 * std::exp(logStep * (mel - breakMel));
}

std::vector<double> melEdges(int melCount)
{
    const double low = hertzToMel(0.0);
    const double high = hertzToMel(WhisperModelConfig::sampleRate / 2.0);
    std::vector<double> edges(static_cast<std::size_t>(melCount) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(low + (high - low) * static_cast<double>(i) / static_cast<double>(melCount + 1));
    return edges;
}

void computePrefillTables(WhisperWeights& weights)
{
    const auto& config = weights.config;
    const std::size_t rowSize = static_cast<std::size_t>(config.kvCacheEmbedDim()) * WhisperModelConfig::prefillLength;
    const int rows = 2 * WhisperModelConfig::languageCount;
    std::vector<double> keys(rowSize * rows), values(rowSize * rows);
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int row = next++; row < rows; row = next++) {
            const int task = row / WhisperModelConfig::languageCount;
            const int language = 50259 + row % WhisperModelConfig::languageCount;
            const auto out = WhisperReference::prefill(weights, task, language);
            std::copy(out.keys.begin(), out.keys.end(), keys.begin() + static_cast<std::ptrdiff_t>(rowSize * row));
            std::copy(out.values.begin(), out.values.end(), values.begin() + static_cast<std::ptrdiff_t>(rowSize * row));
        }
    };
    const unsigned threadCount = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < threadCount; ++i) threads.emplace_back(worker);
    threads.clear(); // joins
    weights.prefillKeys = toHalfValues(keys);
    weights.prefillValues = toHalfValues(values);
}

} // namespace

double programConstant(ComputePrecision precision, double value)
{
    return precision == ComputePrecision::float16 ? roundToHalf(value) : static_cast<double>(static_cast<float>(value));
}

namespace WhisperWeightsFactory {

std::vector<double> melBandCentres(int melCount)
{
    const auto edges = melEdges(melCount);
    return {edges.begin() + 1, edges.end() - 1};
}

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
    config.validate();
    WhisperWeights w;
    w.config = config;
    const int d = config.modelDim;

    // Front end (deterministic, no randomness).
    constexpr int n = WhisperModelConfig::fftSize;
    constexpr int bins = WhisperModelConfig::frequencyBins;
    std::vector<double> real(static_cast<std::size_t>(bins) * n), imaginary(real.size());
    for (int k = 0; k < bins; ++k) {
        for (int t = 0; t < n; ++t) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n); // periodic Hann
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) * t / n;
            real[static_cast<std::size_t>(k) * n + t] = std::cos(angle) * window;
            imaginary[static_cast<std::size_t>(k) * n + t] = -std::sin(angle) * window;
        }
    }
    w.stftReal = toHalfValues(real);
    w.stftImaginary = toHalfValues(imaginary);
    w.melFilters = toHalfValues(slaneyMelFilters(config.melCount));

    SeededNormal rng(config.seed);
    w.conv1 = matrix(rng, d, config.melCount * 3);
    w.conv1Bias = bias(rng, d);
    w.conv2 = matrix(rng, d, d * 3);
    w.conv2Bias = bias(rng, d);
    const auto positions = sinusoids(WhisperModelConfig::audioContext, d);
    std::vector<double> channelMajor(positions.size());
    for (int t = 0; t < WhisperModelConfig::audioContext; ++t)
        for (int c = 0; c < d; ++c)
            channelMajor[static_cast<std::size_t>(c) * WhisperModelConfig::audioContext + t] = positions[static_cast<std::size_t>(t) * d + c];
    w.encoderPositions = toHalfValues(channelMajor);
    for (int l = 0; l < config.audioLayerCount; ++l) {
        EncoderLayerWeights layer;
        layer.attentionNorm = layerNorm(rng, d);
        layer.selfAttention = attention(rng, d);
        layer.mlpNorm = layerNorm(rng, d);
        layer.mlp = mlp(rng, d);
        w.encoderLayers.push_back(std::move(layer));
    }
    w.encoderNorm = layerNorm(rng, d);

    w.tokenEmbedding = matrix(rng, config.vocabularySize, d);
    w.positionEmbedding = matrix(rng, config.textContext, d);
    for (int l = 0; l < config.textLayerCount; ++l) {
        DecoderLayerWeights layer;
        layer.selfAttentionNorm = layerNorm(rng, d);
        layer.selfAttention = attention(rng, d);
        layer.crossAttentionNorm = layerNorm(rng, d);
        layer.crossAttention = attention(rng, d);
        layer.mlpNorm = layerNorm(rng, d);
        layer.mlp = mlp(rng, d);
        w.decoderLayers.push_back(std::move(layer));
    }
    w.decoderNorm = layerNorm(rng, d);

    computePrefillTables(w);
    return w;
}

} // namespace WhisperWeightsFactory

} // namespace velmora::tools
