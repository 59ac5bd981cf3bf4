#pragma once

#include <optional>
#include <string>

#include "KestrowCore/ModelDownloader.hpp"

namespace kestrow {

// The work on one set of models that a ModelManager drives. Operations block
// and run on the thread that calls them.
class ModelLoader {
public:
    virtual ~ModelLoader() = default;

    // A folder that already holds the models; absent when none was configured.
    [[nodiscard]] virtual std::optional<std::string> modelFolderPath() const = 0;
    // Fetches the models and returns the folder that holds them.
    virtual std::string downloadModels(ModelDownloader& downloader, const ModelDownloader::ProgressCallback& progressCallback) = 0;
    // Loads the models, or only prepares them for the device when prewarm is true.
    virtual void loadModels(const std::string& atPath, bool prewarm) = 0;
    virtual void unloadModels() noexcept = 0;

protected:
    ModelLoader() = default;
    ModelLoader(const ModelLoader&) = default;
    ModelLoader& operator=(const ModelLoader&) = default;
};

} // namespace kestrow
