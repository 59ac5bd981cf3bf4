#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "Vocalith/StageOutputTypes.hpp"

namespace vocalith {

// The log-mel stage: one padded window of 16 kHz samples to its features.
class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;

    // Mel bands of the output; absent when unknown.
    [[nodiscard]] virtual std::optional<std::int64_t> melCount() const = 0;
    // Samples of one input window; absent when unknown (callers then use 480,000).
    [[nodiscard]] virtual std::optional<std::int64_t> windowSamples() const = 0;
    // Blocking; run it on a worker thread. Absent when the model gives no features.
    [[nodiscard]] virtual std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio,
                                                                                      std::stop_token stop = {}) = 0;
};

} // namespace vocalith
