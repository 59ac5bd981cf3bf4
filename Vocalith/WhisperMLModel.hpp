#pragma once

#include <filesystem>
#include <memory>

#include "KestrowCore/ModelState.hpp"
#include "Platform/CoreML/MLComputeUnits.hpp"
#include "Platform/CoreML/MLModel.hpp"

namespace vocalith {

// The one interface of the engine's four model stages (log-mel, audio
// encoder, text decoder, decoder-cache prefill): the loaded model, loading
// with chosen compute units and an optional prewarm, unloading, and the
// model's state. The stages do not lock `model`; the engine loads and
// unloads while no prediction runs.
class WhisperMLModel {
public:
    virtual ~WhisperMLModel() = default;

    // The loaded model, empty when not loaded.
    std::shared_ptr<platform::coreml::MLModel> model;

    // Loads the compiled model folder with the given compute units and keeps
    // it; in prewarm mode loads it and keeps nothing (a model loaded earlier
    // is dropped too). Blocks; run it on a worker thread. A load error
    // (platform::coreml::MLModelError) passes on and leaves `model` as it was.
    virtual void loadModel(const std::filesystem::path& modelPath, platform::coreml::MLComputeUnits computeUnits,
                           bool prewarmMode);

    // Empties `model`. A stage with more to release replaces it.
    virtual void unloadModel();

    // loaded while `model` is set, unloaded otherwise; the engine keeps the
    // finer states itself.
    [[nodiscard]] kestrow::ModelState modelState() const noexcept
    {
        return model ? kestrow::ModelState::loaded : kestrow::ModelState::unloaded;
    }

protected:
    WhisperMLModel() = default;
    WhisperMLModel(const WhisperMLModel&) = default;
    WhisperMLModel& operator=(const WhisperMLModel&) = default;
};

} // namespace vocalith
