// AudioProcessor's voice-activity helpers.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/EnergyVAD.hpp"

namespace vocalith {
// Judges which stretches of a sample array hold sound: fixed-length chunks count as active when
// their average energy exceeds a threshold, while a default-constructed EnergyVAD picks the sample
// ranges itself.
std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(const std::vector<float>& audioArray, std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                                                                 float energyThreshold)
{
    const auto n = static_cast<std::int64_t>(audioArray.size());
    // The last start, (chunkCount - 1) * frameLengthSamples, must not lie past the array: 3 chunks
    // of 100 need at least 200 samples. Dividing instead of multiplying keeps this test from
    // overflowing.
    if (chunkCount < 0 || frameLengthSamples < 1 || frameOverlapSamples < 0 ||
        (chunkCount > 0 && (chunkCount - 1) > n / frameLengthSamples)) {
        throw std::invalid_argument("No " + std::to_string(chunkCount) + " chunks of " + std::to_string(frameLengthSamples) +
                                    " samples start within " + std::to_string(n) + " samples");
    }
    std::vector<bool> activity(static_cast<std::size_t>(chunkCount));
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        const std::int64_t start = i * frameLengthSamples;
        // The overlap reaches into the next chunk and is cut at the array's end. A chunk that
        // starts exactly there is empty and has energy 0.
        const std::int64_t end = std::min(start + frameLengthSamples + frameOverlapSamples, n);
        activity[static_cast<std::size_t>(i)] =
            calculateAverageEnergy({audioArray.data() + start, static_cast<std::size_t>(std::max<std::int64_t>(end - start, 0))}) >
            energyThreshold;
    }
    return activity;
}

std::vector<SampleRange> AudioProcessor::calculateNonSilentChunks(const std::vector<float>& audioArray)
{
    return EnergyVAD().calculateActiveChunks(audioArray);
}

} // namespace vocalith
