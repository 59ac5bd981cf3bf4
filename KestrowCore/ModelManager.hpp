#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "KestrowCore/LoadModelsCoordinator.hpp"
#include "KestrowCore/ModelDownloader.hpp"
#include "KestrowCore/ModelLoader.hpp"
#include "KestrowCore/ModelState.hpp"

namespace kestrow {

// Drives one set of models through download, prewarm, load and unload on
// behalf of its loader, keeps their state and tells every change of it to the
// callback (on the thread that makes the change). Operations block. They are
// not serialised against one another, except that concurrent callers of
// ensureModelsLoaded() share one download-and-load run; the fields themselves
// may be read from any thread.
class ModelManager {
public:
    using ModelStateCallback = std::function<void(ModelState oldState, ModelState newState)>;

    ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader);
    virtual ~ModelManager() = default;
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    [[nodiscard]] ModelState modelState() const;
    [[nodiscard]] ModelStateCallback modelStateCallback() const;
    void setModelStateCallback(ModelStateCallback callback);
    // The folder that holds the models, once known; never cleared.
    [[nodiscard]] std::optional<std::filesystem::path> modelPath() const;
    // The loader's configured folder.
    [[nodiscard]] std::optional<std::filesystem::path> modelFolder() const;
    [[nodiscard]] ModelDownloader& downloader() const noexcept { return *downloader_; }
    [[nodiscard]] ModelLoader& loader() const noexcept { return *loader_; }

    // Downloads and loads unless loaded; concurrent callers share one run.
    virtual void ensureModelsLoaded();
    // From unloaded only: takes the loader's folder, or has the loader download.
    virtual void downloadModels(const ModelDownloader::ProgressCallback& progressCallback = {});
    virtual void prewarmModels();
    virtual void loadModels();
    virtual void unloadModels() noexcept;

    // loading, loaded or downloaded.
    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] bool isLoaded() const;

protected:
    void setModelState(ModelState state);
    void setModelPath(std::filesystem::path path);

private:
    // "[" + the manager's own type name (unqualified) + text.
    [[nodiscard]] std::string message(std::string_view text) const;
    // prewarmModels() or loadModels(): download when unloaded, then hand the
    // loader the model path unless the models already are where asked.
    void bringUp(bool prewarm);
    // modelPath, else the loader's folder, else KestrowCoreError.
    [[nodiscard]] std::string requireModelPath() const;
    // Runs one step of the loader; on failure the state falls back to
    // unloaded, the failure is logged after failureText and passed on.
    template <typename Work>
    void attempt(std::string_view failureText, Work&& work);

    mutable std::mutex mutex_;
    ModelState modelState_ = ModelState::unloaded;
    ModelStateCallback modelStateCallback_;
    std::optional<std::filesystem::path> modelPath_;
    const std::shared_ptr<ModelDownloader> downloader_;
    const std::shared_ptr<ModelLoader> loader_;
    mutable std::once_flag loggerNameComputed_;
    mutable std::string loggerName_;
    LoadModelsCoordinator coordinator_;
};

} // namespace kestrow
