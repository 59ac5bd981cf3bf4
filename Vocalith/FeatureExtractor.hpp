#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "Vocalith/FeatureExtracting.hpp"
#include "Vocalith/WhisperMLModel.hpp"

namespace vocalith {

// The log-mel stage over the "MelSpectrogram" model: "audio" in,
// "melspectrogram_features" out. Sizes are read from the loaded model's
// description on every call. A call holds its own reference to the model, so
// unloading during a prediction does not disturb it.
class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
public:
    FeatureExtractor() = default;

    // Element 1 of the "melspectrogram_features" output shape.
    [[nodiscard]] std::optional<std::int64_t> melCount() const override;
    // Element 0 of the "audio" input shape.
    [[nodiscard]] std::optional<std::int64_t> windowSamples() const override;

    // Fails with WhisperError audioProcessingFailed "FeatureExtractor input must
    // be MLMultiArray" for another value, modelsUnavailable "Models are
    // unavailable" without a model, platform::CancellationError when
    // `stop` is requested, and the prediction's own error unchanged.
    [[nodiscard]] std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio,
                                                                              std::stop_token stop = {}) override;
};

} // namespace vocalith
