#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "KestrowCore/Signposter.hpp"
#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

// What the log-mel and encoder stages share: one prediction of a held model
// inside a signpost interval, and sizes read from the model's description.
namespace vocalith::StagePrediction {

// Fails with WhisperError modelsUnavailable "Models are unavailable" without a
// model and platform::CancellationError when `stop` is already requested
// (both before the interval opens); otherwise predicts inside the interval
// `intervalName`, which is closed also when the prediction throws. Gives the
// multi-array of `outputName`, absent when the output lacks it.
[[nodiscard]] std::optional<platform::coreml::MLMultiArray> predict(const std::shared_ptr<platform::coreml::MLModel>& model,
                                                                    const platform::coreml::MLFeatureProvider& input,
                                                                    const std::string& outputName, std::string_view intervalName,
                                                                    const kestrow::Signposter& signposter, std::stop_token stop);

enum class FeatureSide { input, output };

// Element `index` of the named multi-array feature's shape; absent without a
// model, without such a feature, for another feature type, without a
// multi-array constraint, or for a shape too short.
[[nodiscard]] std::optional<std::int64_t> featureDimension(const std::shared_ptr<platform::coreml::MLModel>& model, FeatureSide side,
                                                           const std::string& featureName, std::size_t index);

} // namespace vocalith::StagePrediction
