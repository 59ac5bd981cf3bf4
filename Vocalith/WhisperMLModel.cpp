#include "Vocalith/WhisperMLModel.hpp"

namespace vocalith {

void WhisperMLModel::loadModel(const std::filesystem::path& modelPath, platform::coreml::MLComputeUnits computeUnits,
                               bool prewarmMode)
{
    auto loaded = platform::coreml::MLModel::load(modelPath, computeUnits);
    // Prewarming only proves the model loads for these compute units.
    model = prewarmMode ? nullptr : std::move(loaded);
}

void WhisperMLModel::unloadModel() { model.reset(); }

} // namespace vocalith
