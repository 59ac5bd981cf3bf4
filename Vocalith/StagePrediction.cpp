/*
 * Runs one model prediction as a timed stage and reads feature sizes from a model's description.
 * Missing outputs and unreadable sizes come back as empty optionals, while a missing model at
 * prediction time, a requested stop and a failing prediction surface as exceptions. Nothing is
 * kept between calls.
 */
#include "Vocalith/StagePrediction.hpp"

#include "KestrowCore/Logging.hpp"
#include "KestrowCore/MLModelExtensions.hpp"
#include "Platform/CoreML/MLPredictionOptions.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith::StagePrediction {

std::optional<platform::coreml::MLMultiArray> predict(const std::shared_ptr<platform::coreml::MLModel>& model,
                                                      const platform::coreml::MLFeatureProvider& input, const std::string& outputName,
                                                      std::string_view intervalName, const kestrow::Signposter& signposter,
                                                      std::stop_token stop)
{
    if (!model) {
        throw WhisperError::modelsUnavailable("Models are unavailable");
    }
    platform::CancellationError::throwIfRequested(stop);
    const auto interval = kestrow::Logging::beginSignpost(intervalName, signposter);
    std::shared_ptr<platform::coreml::MLFeatureProvider> output;
    // The interval has no scope guard, so the throwing path and the normal path must both end it;
    // a return added in between would leave it open.
    try {
        output = kestrow::asyncPrediction(*model, input, platform::coreml::MLPredictionOptions{}, stop);
    } catch (...) {
        kestrow::Logging::endSignpost(intervalName, interval, signposter);
        throw;
    }
    std::optional<platform::coreml::MLMultiArray> result;
    if (output) {
        // A missing output, a missing feature and a feature without a multi-array all leave the
        // result empty.
        if (const auto value = output->featureValue(outputName)) {
            result = value->multiArrayValue();
        }
    }
    kestrow::Logging::endSignpost(intervalName, interval, signposter);
    return result;
}

std::optional<std::int64_t> featureDimension(const std::shared_ptr<platform::coreml::MLModel>& model, FeatureSide side,
                                             const std::string& featureName, std::size_t index)
{
    if (!model) {
        return std::nullopt;
    }
    const auto& description = model->modelDescription();
    const auto& features = side == FeatureSide::input ? description.inputDescriptionsByName : description.outputDescriptionsByName;
    const auto feature = features.find(featureName);
    // The order matters: later clauses read through the iterator and the constraint that earlier
    // ones check. With shape {1, 80, 3000}, index 1 gives 80 and index 3 gives nothing.
    if (feature == features.end() || feature->second.type != platform::coreml::MLFeatureType::multiArray ||
        !feature->second.multiArrayConstraint || feature->second.multiArrayConstraint->shape.size() <= index) {
        return std::nullopt;
    }
    return feature->second.multiArrayConstraint->shape[index];
}

} // namespace vocalith::StagePrediction
