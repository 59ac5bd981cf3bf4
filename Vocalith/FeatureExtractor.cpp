/*
 * Runs the log-mel model on one window of audio and reports the sizes that the model declares. All
 * three methods go through StagePrediction with the model inherited from WhisperMLModel: the size
 * queries read one dimension of a named feature, while the prediction wraps the window as model
 * input and the result as the stage's output type.
 */
#include "Vocalith/FeatureExtractor.hpp"

#include "KestrowCore/Logging.hpp"
#include "Vocalith/Models.hpp"
#include "Vocalith/StagePrediction.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

std::optional<std::int64_t> FeatureExtractor::melCount() const
{
    return StagePrediction::featureDimension(model, StagePrediction::FeatureSide::output, "melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const
{
    return StagePrediction::featureDimension(model, StagePrediction::FeatureSide::input, "audio", 0);
}

std::optional<FeatureExtractorOutputType> FeatureExtractor::logMelSpectrogram(const AudioProcessorOutputType& audio, std::stop_token stop)
{
    const auto* window = multiArrayValue(audio);
    if (window == nullptr) {
        throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
    }
    const auto held = model;
    auto features = StagePrediction::predict(held, MelSpectrogramInput(*window), "melspectrogram_features", "ExtractAudioFeatures",
                                             kestrow::Logging::FeatureExtractor::signposter(), stop);
    // An absent result is passed on as absent, so callers must check for it besides handling
    // exceptions.
    if (!features) {
        return std::nullopt;
    }
    return FeatureExtractorOutputType(std::move(*features));
}

} // namespace vocalith
