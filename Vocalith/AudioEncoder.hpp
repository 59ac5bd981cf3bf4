#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/AudioEncoding.hpp"
#include "Vocalith/WhisperMLModel.hpp"

namespace vocalith {

// The encoder stage over the "AudioEncoder" model: "melspectrogram_features"
// in, "encoder_output_embeds" out. Sizes are read from the loaded model's
// description on every call; a call holds its own reference to the model.
class AudioEncoder : public AudioEncoding, public WhisperMLModel {
public:
    AudioEncoder() = default;

    // Element 1 of the "encoder_output_embeds" output shape.
    [[nodiscard]] std::optional<std::int64_t> embedSize() const override;
    // Element 3 of the same shape: embedding positions per window.
    [[nodiscard]] virtual std::optional<std::int64_t> sequenceLength() const;

    // Fails with WhisperError audioProcessingFailed "AudioEncoder input must be
    // MLMultiArray" for another value, then as the multi-array form.
    [[nodiscard]] std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features,
                                                                       std::stop_token stop = {}) override;
    // Fails with modelsUnavailable "Models are unavailable" without a model,
    // platform::CancellationError when `stop` is requested, and the
    // prediction's own error unchanged.
    [[nodiscard]] virtual std::optional<platform::coreml::MLMultiArray> encodeFeatures(const platform::coreml::MLMultiArray& features,
                                                                                       std::stop_token stop = {});
};

} // namespace vocalith
