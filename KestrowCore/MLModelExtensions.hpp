#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "Platform/CoreML/MLComputeUnits.hpp"
#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLPredictionOptions.hpp"
#include "Platform/CoreML/MLState.hpp"

namespace kestrow {

// The one prediction call of the engine's model stages. Blocks the calling
// (worker) thread until the output is ready; the model's error
// (platform::coreml::MLModelError, or platform::CancellationError when `stop`
// is requested) passes on unchanged.
[[nodiscard]] std::shared_ptr<platform::coreml::MLFeatureProvider>
asyncPrediction(const platform::coreml::MLModel& model, const platform::coreml::MLFeatureProvider& input,
                const platform::coreml::MLPredictionOptions& options = {}, std::stop_token stop = {});

// The same for a stateful model, reading and writing `state`.
[[nodiscard]] std::shared_ptr<platform::coreml::MLFeatureProvider>
asyncPrediction(const platform::coreml::MLModel& model, const platform::coreml::MLFeatureProvider& input, platform::coreml::MLState& state,
                const platform::coreml::MLPredictionOptions& options = {}, std::stop_token stop = {});

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for any other raw value.
[[nodiscard]] std::string_view description(platform::coreml::MLComputeUnits units) noexcept;

// "CPU", "GPU", "All", "Neural Engine"; "Unknown" for any other raw value.
[[nodiscard]] std::string_view displayName(platform::coreml::MLComputeUnits units) noexcept;

} // namespace kestrow
