// AudioProcessor's voice-activity helpers.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/EnergyVAD.hpp"

namespace vocalith {
namespace {

// Root mean square, the squares summed in double over independent lanes (so
// that the loop pipelines) and the result rounded to float once.
float rootMeanSquare(const float* samples, std::size_t count)
{
    if (count == 0) {
        return 0.0f;
    }
    constexpr std::size_t kLanes = 8;
    std::array<double, kLanes> sums{};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const double x = samples[i + lane];
            sums[lane] += x * x;
        }
    }
    double sum = 0.0;
    for (const double lane : sums) {
        sum += lane;
    }
    for (; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

} // namespace

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(const std::vector<float>& audioArray, std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                                                                 float energyThreshold)
{
    const auto n = static_cast<std::int64_t>(audioArray.size());
    if (chunkCount < 0 || frameLengthSamples < 1 || frameOverlapSamples < 0 ||
        (chunkCount > 0 && (chunkCount - 1) > n / frameLengthSamples)) {
        throw std::invalid_argument("No " + std::to_string(chunkCount) + " chunks of " + std::to_string(frameLengthSamples) +
                                    " samples start within " + std::to_string(n) + " samples");
    }
    std::vector<bool> activity(static_cast<std::size_t>(chunkCount));
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        const std::int64_t start = i * frameLengthSamples;
        const std::int64_t end = std::min(start + frameLengthSamples + frameOverlapSamples, n);
        activity[static_cast<std::size_t>(i)] =
            rootMeanSquare(audioArray.data() + start, static_cast<std::size_t>(std::max<std::int64_t>(end - start, 0))) > energyThreshold;
    }
    return activity;
}

std::vector<SampleRange> AudioProcessor::calculateNonSilentChunks(const std::vector<float>& audioArray)
{
    return EnergyVAD().calculateActiveChunks(audioArray);
}

} // namespace vocalith
