// AudioProcessor's energy measures and voice check.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "Vocalith/AudioProcessor.hpp"

namespace vocalith {

float AudioProcessor::calculateAverageEnergy(std::span<const float> signal)
{
    if (signal.empty()) {
        return 0.0f;
    }
    // The squares are summed in double over independent lanes (so that the
    // loop pipelines) and the result rounded to float once.
    constexpr std::size_t kLanes = 8;
    std::array<double, kLanes> sums{};
    std::size_t i = 0;
    for (; i + kLanes <= signal.size(); i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const double x = signal[i + lane];
            sums[lane] += x * x;
        }
    }
    double sum = 0.0;
    for (const double lane : sums) {
        sum += lane;
    }
    for (; i < signal.size(); ++i) {
        sum += static_cast<double>(signal[i]) * signal[i];
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(signal.size())));
}

AudioProcessor::Energy AudioProcessor::calculateEnergy(std::span<const float> signal)
{
    Energy energy{calculateAverageEnergy(signal), 0.0f, signal.empty() ? 0.0f : std::numeric_limits<float>::infinity()};
    for (const float sample : signal) {
        energy.max = std::max(energy.max, std::fabs(sample));
        energy.min = std::min(energy.min, std::fabs(sample));
    }
    return energy;
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> signal, std::optional<float> reference)
{
    return relativeEnergyOfAverage(calculateAverageEnergy(signal), reference);
}

float AudioProcessor::relativeEnergyOfAverage(float averageEnergy, std::optional<float> reference)
{
    const float level = 20.0f * std::log10(averageEnergy);
    const float referenceLevel = 20.0f * std::log10(reference ? std::max(*reference, kMinimumReference) : kDefaultReference);
    const float relative = (level - referenceLevel) / (0.0f - referenceLevel);
    // Silence (minus infinity) or an infinite reference gives a result that is not a number.
    return std::isnan(relative) ? 0.0f : std::clamp(relative, 0.0f, 1.0f);
}

bool AudioProcessor::isVoiceDetected(const std::vector<float>& relativeEnergy, float nextBufferInSeconds, float silenceThreshold)
{
    const float records = nextBufferInSeconds / kSecondsPerEnergyRecord;
    if (!std::isfinite(records)) {
        throw std::invalid_argument("Cannot look at " + std::to_string(nextBufferInSeconds) + " seconds of energy records");
    }
    const std::size_t count = records <= 0.0f                                        ? 0
                              : records >= static_cast<float>(relativeEnergy.size()) ? relativeEnergy.size()
                                                                                     : static_cast<std::size_t>(records);
    // The newest ten of a longer run are left out: they may hold a word that
    // has only begun.
    const auto first = relativeEnergy.end() - static_cast<std::ptrdiff_t>(count);
    const std::size_t looked = std::min(count, std::max<std::size_t>(10, count > 10 ? count - 10 : 0));
    return std::any_of(first, first + static_cast<std::ptrdiff_t>(looked), [&](float energy) { return energy > silenceThreshold; });
}

} // namespace vocalith
