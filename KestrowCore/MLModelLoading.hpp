#pragma once

#include <filesystem>

#include "Platform/CoreML/MLComputeUnits.hpp"

namespace kestrow {

// Something that loads a model folder with chosen compute units and unloads
// it again. Loading blocks; run it on a worker thread.
class MLModelLoading {
public:
    virtual ~MLModelLoading() = default;

    virtual void loadModel(const std::filesystem::path& modelPath, platform::coreml::MLComputeUnits computeUnits,
                           bool prewarmMode) = 0;
    virtual void unloadModel() = 0;

    // Loads without prewarming.
    void loadModel(const std::filesystem::path& modelPath, platform::coreml::MLComputeUnits computeUnits)
    {
        loadModel(modelPath, computeUnits, false);
    }

protected:
    MLModelLoading() = default;
    MLModelLoading(const MLModelLoading&) = default;
    MLModelLoading& operator=(const MLModelLoading&) = default;
};

} // namespace kestrow
