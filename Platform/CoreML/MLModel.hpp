#pragma once

#include "Platform/CoreML/MLComputeUnits.hpp"
#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLModelDescription.hpp"
#include "Platform/CoreML/MLPredictionOptions.hpp"
#include "Platform/CoreML/MLState.hpp"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace platform::coreml {

namespace runtime {
class Executable;
}

// A compiled ML Program model folder (".mlmodelc") loaded for prediction on the CPU.
// Immutable after loading: any number of threads may predict on one model at once.
class MLModel {
public:
    // Reads `model.mil`, `weights/` and `metadata.json` of the folder, decodes the weights
    // and checks the whole program. Throws MLModelError: io for missing files,
    // unsupportedModel for an uncompiled package or a neural-network model, invalidModel and
    // unsupportedOperation for faults of the program (with file and line).
    static std::shared_ptr<MLModel> load(const std::filesystem::path& folder, MLComputeUnits computeUnits = MLComputeUnits::all);

    [[nodiscard]] const MLModelDescription& modelDescription() const noexcept { return description_; }
    // As requested at load; everything runs on the CPU.
    [[nodiscard]] MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    [[nodiscard]] const std::filesystem::path& modelURL() const noexcept { return folder_; }

    // Runs the model. Blocks; throws platform::CancellationError when `stop` is requested before
    // or while it runs, featureType for a missing or ill-shaped input.
    [[nodiscard]] std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, const MLPredictionOptions& options = {},
                                                                std::stop_token stop = {}) const;
    // The same for a stateful model, reading and writing `state`.
    [[nodiscard]] std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                                const MLPredictionOptions& options = {}, std::stop_token stop = {}) const;

    // Caps the CPU threads all models use (the runtime's own loops and OpenBLAS); n <= 0 means
    // all cores, the default. Without a call, the environment variable VELMORA_THREADS (a
    // positive count) sets the cap when the first prediction starts.
    static void setMaximumThreadCount(int n);
    [[nodiscard]] static int maximumThreadCount();

    // Fresh zero-filled states for a stateful model.
    [[nodiscard]] std::unique_ptr<MLState> makeState() const;

private:
    MLModel() = default;
    std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& input, MLState* state, std::stop_token stop) const;
    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, MLState* state, std::stop_token stop) const;

    std::filesystem::path folder_;
    MLComputeUnits computeUnits_ = MLComputeUnits::all;
    MLModelDescription description_;
    std::shared_ptr<const runtime::Executable> executable_;
};

} // namespace platform::coreml
