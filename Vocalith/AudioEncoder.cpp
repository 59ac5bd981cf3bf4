/*
 * Runs the encoder model on one window of features and reads its sizes from the model's output
 * description. The stage form unwraps its input, calls the multi-array form and wraps what that
 * returns.
 */
#include "Vocalith/AudioEncoder.hpp"

#include "KestrowCore/Logging.hpp"
#include "Vocalith/Models.hpp"
#include "Vocalith/StagePrediction.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

std::optional<std::int64_t> AudioEncoder::embedSize() const
{
    // Axes count from 0: for an output shape of 1 x 1280 x 1 x 1500 this gives 1280, and
    // sequenceLength gives 1500.
    return StagePrediction::featureDimension(model, StagePrediction::FeatureSide::output, "encoder_output_embeds", 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const
{
    return StagePrediction::featureDimension(model, StagePrediction::FeatureSide::output, "encoder_output_embeds", 3);
}

std::optional<AudioEncoderOutputType> AudioEncoder::encodeFeatures(const FeatureExtractorOutputType& features, std::stop_token stop)
{
    const auto* array = multiArrayValue(features);
    if (array == nullptr) {
        throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
    }
    auto embeddings = encodeFeatures(*array, stop);
    if (!embeddings) {
        return std::nullopt;
    }
    return AudioEncoderOutputType(std::move(*embeddings));
}

std::optional<platform::coreml::MLMultiArray> AudioEncoder::encodeFeatures(const platform::coreml::MLMultiArray& features,
                                                                           std::stop_token stop)
{
    // The prediction works on this local copy, so assigning another model to the member does not
    // change the one in use.
    const auto held = model;
    return StagePrediction::predict(held, AudioEncoderInput(features), "encoder_output_embeds", "EncodeAudio",
                                    kestrow::Logging::AudioEncoding::signposter(), stop);
}

} // namespace vocalith
