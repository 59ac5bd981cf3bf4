/*
 * Marks the frames of a waveform as voiced or silent by their energy. Lengths given in seconds are
 * first turned into sample counts, the base class keeps those counts, and each detection hands
 * them with the threshold to AudioProcessor, which does the measuring.
 */
#include "Vocalith/EnergyVAD.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "Vocalith/AudioProcessor.hpp"

namespace vocalith {
namespace {

std::int64_t samplesOf(float seconds, std::int64_t sampleRate)
{
    const float samples = seconds * static_cast<float>(sampleRate);
    // The bound lies just under 2^63, because casting NaN or a float beyond the 64-bit range is
    // undefined.
    if (!std::isfinite(samples) || std::fabs(samples) >= 9.2e18f) {
        throw std::invalid_argument("A detector frame of " + std::to_string(seconds) + " s has no sample count");
    }
    return static_cast<std::int64_t>(samples);
}

} // namespace

EnergyVAD::EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples, float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples),
      energyThreshold_(energyThreshold)
{
}

EnergyVAD EnergyVAD::fromFrameLength(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold)
{
    return EnergyVAD(sampleRate, samplesOf(frameLength, sampleRate), samplesOf(frameOverlap, sampleRate), energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(const std::vector<float>& waveform) const
{
    // Rounded up so that a short tail gets a frame of its own: 4000 samples in frames of 1600 give
    // 2.5, so 3 frames.
    const auto frameCount =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(waveform.size()) / static_cast<double>(frameLengthSamples())));
    return AudioProcessor::calculateVoiceActivityInChunks(waveform, frameCount, frameLengthSamples(), frameOverlapSamples(),
                                                          energyThreshold_);
}

} // namespace vocalith
