#include "ToolsTestSupport.hpp"

#include "tools/HalfFloat.hpp"
#include "tools/WhisperReference.hpp"

#include <algorithm>
#include <numeric>

namespace velmora::tools::testing {
namespace {

const WhisperWeights& tinyWeights() { return generatedTinyModel(ComputePrecision::float32).weights; }

std::vector<float> tone(double hertz, double amplitude = 0.5)
{
    std::vector<float> audio(WhisperModelConfig::windowSamples);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(amplitude *
                                      std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / WhisperModelConfig::sampleRate));
    return audio;
}

// Values of Whisper's own 80-band filterbank (librosa, Slaney scale and norm).
TEST(WhisperReferenceTest, MelFilterbankIsSlaneyNormalised)
{
    const auto filters = WhisperWeightsFactory::slaneyMelFilters(80);
    ASSERT_EQ(filters.size(), 80u * 201u);
    EXPECT_EQ(filters[0], 0.0);
    EXPECT_NEAR(filters[1], 0.0248626, 1e-6);
    EXPECT_EQ(filters[2], 0.0);
    // Slaney norm keeps each band's area: the widest band, the top one, is the flattest.
    const double topPeak = *std::max_element(filters.begin() + 79 * 201, filters.end());
    EXPECT_LT(topPeak, 0.3 * *std::max_element(filters.begin(), filters.begin() + 201));
    const auto centres = WhisperWeightsFactory::melBandCentres(80);
    EXPECT_NEAR(centres[0], 37.24, 0.01);
    EXPECT_LT(centres[79], 8000.0);
}

TEST(WhisperReferenceTest, PureTonePeaksAtItsMelBand)
{
    const auto centres = WhisperWeightsFactory::melBandCentres(80);
    for (int band : {25, 40, 55, 70}) {
        SCOPED_TRACE("band " + std::to_string(band) + " at " + std::to_string(centres[band]) + " Hz");
        const auto mel = WhisperReference::logMelSpectrogram(tinyWeights(), tone(centres[band]));
        std::vector<double> meanPerBand(80, 0.0);
        for (int m = 0; m < 80; ++m)
            for (int t = 0; t < 3000; ++t) meanPerBand[m] += mel[static_cast<std::size_t>(m) * 3000 + t] / 3000.0;
        EXPECT_EQ(std::max_element(meanPerBand.begin(), meanPerBand.end()) - meanPerBand.begin(), band);
    }
}

TEST(WhisperReferenceTest, LogMelFloorAndScale)
{
    // Silence: log10 of the 1e-10 clamp, (-10 + 4) / 4 everywhere.
    const auto silent = WhisperReference::logMelSpectrogram(tinyWeights(), std::vector<float>(WhisperModelConfig::windowSamples, 0.0f));
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](double v) { return std::fabs(v + 1.5) < 1e-12; }));
    // A tone: nothing lies more than 8 decades (2.0 after scaling) under the peak, and the
    // floor is reached far from the tone.
    const auto mel = WhisperReference::logMelSpectrogram(tinyWeights(), tone(1000.0));
    const auto [low, high] = std::minmax_element(mel.begin(), mel.end());
    EXPECT_NEAR(*high - *low, 2.0, 1e-9);
}

// Whisper's log-mel straight from its definition, in double: reflect padding, periodic
// Hann window, DFT by direct sums, Slaney filters, log10 with the 1e-10 clamp, floor at
// peak - 8, (x + 4) / 4.
std::vector<double> exactLogMel(std::span<const float> audio, int mels)
{
    constexpr int n = 400, hop = 160, bins = 201, frames = 3000, samples = 480000;
    std::vector<double> twiddleCos(n), twiddleSin(n), window(n);
    for (int i = 0; i < n; ++i) {
        twiddleCos[i] = std::cos(2.0 * std::numbers::pi * i / n);
        twiddleSin[i] = std::sin(2.0 * std::numbers::pi * i / n);
        window[i] = 0.5 * (1.0 - twiddleCos[i]);
    }
    const auto filters = WhisperWeightsFactory::slaneyMelFilters(mels);
    std::vector<double> logMel(static_cast<std::size_t>(mels) * frames);
    std::vector<double> power(bins), frame(n);
    for (int t = 0; t < frames; ++t) {
        for (int j = 0; j < n; ++j) {
            const int source = std::abs(t * hop + j - n / 2);
            frame[j] = window[j] * audio[source < samples ? source : 2 * samples - 2 - source];
        }
        for (int k = 0; k < bins; ++k) {
            double re = 0.0, im = 0.0;
            for (int j = 0; j < n; ++j) {
                re += frame[j] * twiddleCos[(k * j) % n];
                im -= frame[j] * twiddleSin[(k * j) % n];
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < mels; ++m) {
            double energy = 0.0;
            for (int k = 0; k < bins; ++k) energy += filters[static_cast<std::size_t>(m) * bins + k] * power[k];
            logMel[static_cast<std::size_t>(m) * frames + t] = std::log10(std::max(energy, 1e-10));
        }
    }
    const double peak = *std::max_element(logMel.begin(), logMel.end());
    for (auto& value : logMel) value = (std::max(value, peak - 8.0) + 4.0) / 4.0;
    return logMel;
}

// An fp32 model's front end is exact: its reference log-mel is Whisper's to double
// precision. An fp16 model's reference follows its fp16-rounded bases and filterbank, as
// the runtime does, which puts quiet bins visibly off the exact log-mel.
TEST(WhisperReferenceTest, LogMelIsExactForFloat32ModelsAndFollowsFloat16Bases)
{
    const auto audio = testAudio();
    const auto exact = exactLogMel(audio, 80);
    auto largestError = [&](const WhisperModelConfig& config) {
        const auto mel = WhisperReference::logMelSpectrogram(generatedModel(config).weights, audio);
        double largest = 0.0;
        for (std::size_t i = 0; i < mel.size(); ++i) largest = std::max(largest, std::fabs(mel[i] - exact[i]));
        return largest;
    };
    EXPECT_LT(largestError(float32Config()), 1e-9);
    EXPECT_GT(largestError(tinyConfig(ComputePrecision::float32)), 5e-3);
}

// A step at position 2 with a full-length cache: what the cache holds where the padding
// mask is -10000, or where the update mask places this step's key, must not matter.
TEST(WhisperReferenceTest, DecoderStepIgnoresMaskedCachePositions)
{
    const auto& weights = tinyWeights();
    const int rows = weights.config.kvCacheEmbedDim();
    const int length = weights.config.textContext;
    constexpr int step = 2;
    std::mt19937_64 engine(3);
    std::normal_distribution<double> normal;
    std::vector<double> encoder(static_cast<std::size_t>(weights.config.modelDim) * 1500);
    for (auto& v : encoder) v = normal(engine);
    std::vector<double> clean(static_cast<std::size_t>(rows) * length, 0.0), dirty(clean.size());
    for (int r = 0; r < rows; ++r)
        for (int p = 0; p < length; ++p) {
            const std::size_t at = static_cast<std::size_t>(r) * length + p;
            if (p < step) clean[at] = normal(engine);
            dirty[at] = p < step ? clean[at] : 100.0 * normal(engine);
        }

    auto run = [&](const std::vector<double>& cache) {
        const DecoderStep inputs = decoderStep(1234, step, cache, cache, length);
        return WhisperReference::decodeStep(weights, referenceInput(inputs, encoder));
    };
    const auto a = run(clean);
    const auto b = run(dirty);
    for (std::size_t i = 0; i < a.logits.size(); ++i) ASSERT_NEAR(a.logits[i], b.logits[i], 1e-9) << i;
    for (std::size_t i = 0; i < a.alignment.size(); ++i) ASSERT_NEAR(a.alignment[i], b.alignment[i], 1e-12) << i;
    // The alignment row is a mean of attention distributions over the 1500 frames.
    EXPECT_NEAR(std::accumulate(a.alignment.begin(), a.alignment.end(), 0.0), 1.0, 1e-9);
    EXPECT_TRUE(std::all_of(a.alignment.begin(), a.alignment.end(), [](double v) { return v >= 0.0; }));
}

// The prefill table row of (task, language) is task * 99 + (language - 50259).
TEST(WhisperReferenceTest, PrefillTablesHoldTheReferencePrefill)
{
    const auto& weights = tinyWeights();
    const std::size_t rowSize = static_cast<std::size_t>(weights.config.kvCacheEmbedDim()) * WhisperModelConfig::prefillLength;
    for (const auto& [task, language] : {std::pair{0, 50259}, std::pair{1, 50263}, std::pair{1, 50357}}) {
        SCOPED_TRACE("task " + std::to_string(task) + ", language " + std::to_string(language));
        const auto expected = WhisperReference::prefill(weights, task, language);
        const std::size_t row = static_cast<std::size_t>(task) * 99 + static_cast<std::size_t>(language - 50259);
        for (std::size_t i = 0; i < rowSize; ++i) {
            ASSERT_EQ(weights.prefillKeys[row * rowSize + i], static_cast<float>(roundToHalf(expected.keys[i]))) << i;
            ASSERT_EQ(weights.prefillValues[row * rowSize + i], static_cast<float>(roundToHalf(expected.values[i]))) << i;
        }
    }
}
} // namespace
} // namespace velmora::tools::testing
