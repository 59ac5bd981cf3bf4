/*
 * Forwards the engine's predictions to the model and turns compute units into text. The two
 * prediction overloads differ only in the state that the second passes along, and neither catches
 * what the model throws. The two naming functions are independent of each other: one gives
 * identifiers, the other gives labels.
 */
#include "KestrowCore/MLModelExtensions.hpp"

#include <utility>

namespace kestrow {

using namespace platform::coreml;

// The runtime's prediction is re-entrant and blocking, which is what the
// engine's worker threads want; there is no older path to fall back on.
std::shared_ptr<MLFeatureProvider> asyncPrediction(const MLModel& model, const MLFeatureProvider& input, const MLPredictionOptions& options,
                                                   std::stop_token stop)
{
    return model.prediction(input, options, std::move(stop));
}

std::shared_ptr<MLFeatureProvider> asyncPrediction(const MLModel& model, const MLFeatureProvider& input, MLState& state,
                                                   const MLPredictionOptions& options, std::stop_token stop)
{
    return model.prediction(input, state, options, std::move(stop));
}

std::string_view description(MLComputeUnits units) noexcept
{
    // There is no default case, so compilers can warn about an enumerator that was left out. A raw
    // value outside the enumeration falls through to the return below.
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

std::string_view displayName(MLComputeUnits units) noexcept
{
    switch (units) {
    case MLComputeUnits::cpuOnly: return "CPU";
    case MLComputeUnits::cpuAndGPU: return "GPU";
    case MLComputeUnits::all: return "All";
    case MLComputeUnits::cpuAndNeuralEngine: return "Neural Engine";
    }
    return "Unknown";
}

} // namespace kestrow
