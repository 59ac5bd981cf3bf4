#pragma once

#include <cstdint>
#include <vector>

#include "Vocalith/VoiceActivityDetector.hpp"

namespace vocalith {

// A frame holds voice when the root mean square of its samples is strictly
// above energyThreshold. The defaults are the engine's default detector.
class EnergyVAD : public VoiceActivityDetector {
public:
    explicit EnergyVAD(std::int64_t sampleRate = 16000, std::int64_t frameLengthSamples = 1600, std::int64_t frameOverlapSamples = 0,
                       float energyThreshold = 0.02f);
    // Frame length and overlap in seconds, each times the rate in single
    // precision and truncated. Throws std::invalid_argument when a product is
    // not a number that fits 64 bits.
    [[nodiscard]] static EnergyVAD fromFrameLength(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold);

    [[nodiscard]] float energyThreshold() const noexcept { return energyThreshold_; }

    [[nodiscard]] std::vector<bool> voiceActivity(const std::vector<float>& waveform) const override;

private:
    float energyThreshold_;
};

} // namespace vocalith
