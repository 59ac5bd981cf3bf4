/*
 * Moves one set of models through its states: a step sets the busy state, has the loader do the
 * work, then sets the finished state, or unloaded when the work throws. Loading needs a path, so
 * an unloaded manager downloads first, and the path is stored before the state says downloaded.
 * State, path and callback share one mutex, which is held for the access itself and not across
 * loader calls or callbacks.
 */
#include "KestrowCore/ModelManager.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "KestrowCore/KestrowCoreError.hpp"
#include "KestrowCore/Logging.hpp"

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// The text of the exception being handled.
std::string describeCurrentException()
{
    // Rethrowing lets the handlers sort the exception by type, so this must be called from within
    // a catch block; with no exception in flight, throw would terminate the program.
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string unqualifiedTypeName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    // The demangler allocates with malloc, so the buffer must be freed here; on failure it is
    // null, which free accepts.
    std::free(demangled);
    const auto separator = name.rfind("::");
    return separator == std::string::npos ? name : name.substr(separator + 2);
}

std::string stateText(ModelState state) { return std::string(description(state)); }

} // namespace

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader)
    : downloader_(std::move(downloader)),
      loader_(std::move(loader))
{
}

ModelState ModelManager::modelState() const
{
    std::lock_guard lock(mutex_);
    return modelState_;
}

ModelManager::ModelStateCallback ModelManager::modelStateCallback() const
{
    std::lock_guard lock(mutex_);
    return modelStateCallback_;
}

void ModelManager::setModelStateCallback(ModelStateCallback callback)
{
    std::lock_guard lock(mutex_);
    modelStateCallback_ = std::move(callback);
}

std::optional<fs::path> ModelManager::modelPath() const
{
    std::lock_guard lock(mutex_);
    return modelPath_;
}

std::optional<fs::path> ModelManager::modelFolder() const
{
    const auto folder = loader_->modelFolderPath();
    if (!folder) return std::nullopt;
    return fs::path(*folder);
}

void ModelManager::setModelState(ModelState state)
{
    std::unique_lock lock(mutex_);
    const ModelState old = modelState_;
    modelState_ = state;
    // The callback is copied under the lock and called after its release, so it may call
    // modelState() or setModelStateCallback() without deadlocking on the mutex. Setting the state
    // that already holds calls nobody.
    const ModelStateCallback callback = modelStateCallback_;
    lock.unlock();
    if (old != state && callback) callback(old, state);
}

void ModelManager::setModelPath(fs::path path)
{
    std::lock_guard lock(mutex_);
    modelPath_ = std::move(path);
}

bool ModelManager::isAvailable() const
{
    const ModelState state = modelState();
    return state == ModelState::loading || state == ModelState::loaded || state == ModelState::downloaded;
}

bool ModelManager::isLoaded() const { return modelState() == ModelState::loaded; }

std::string ModelManager::message(std::string_view text) const
{
    // Computed on first use, because typeid(*this) names the derived class only once its
    // constructor has begun. The text passed in brings the closing bracket: "] Starting" gives
    // "[ModelManager] Starting".
    std::call_once(loggerNameComputed_, [this] { loggerName_ = unqualifiedTypeName(typeid(*this)); });
    std::string line = "[" + loggerName_;
    line += text;
    return line;
}

template <typename Work>
void ModelManager::attempt(std::string_view failureText, Work&& work)
{
    try {
        std::forward<Work>(work)();
    } catch (...) {
        // The state falls back before the exception leaves, so a caller that catches it can start
        // over from unloaded.
        setModelState(ModelState::unloaded);
        Logging::error(message(failureText) + describeCurrentException());
        throw;
    }
}

std::string ModelManager::requireModelPath() const
{
    if (const auto path = modelPath()) return path->string();
    if (const auto folder = loader_->modelFolderPath()) return *folder;
    throw KestrowCoreError::invalidConfiguration("No model path available. Call downloadModels() first, or provide modelFolder.");
}

void ModelManager::downloadModels(const ModelDownloader::ProgressCallback& progressCallback)
{
    const ModelState state = modelState();
    // A download under way on another thread also ends here, so returning does not mean that the
    // models are on disk.
    if (state != ModelState::unloaded) {
        Logging::debug(message("] Models already downloaded (state: " + stateText(state) + "), skipping download"));
        return;
    }
    if (const auto folder = loader_->modelFolderPath()) {
        Logging::debug(message("] modelFolder is set, skipping download"));
        // Path before state, so that a callback told of downloaded can already read modelPath().
        setModelPath(fs::path(*folder));
        setModelState(ModelState::downloaded);
        return;
    }
    Logging::info(message("] Starting download process..."));
    setModelState(ModelState::downloading);
    std::string path;
    attempt("] Failed to download models: ", [&] { path = loader_->downloadModels(*downloader_, progressCallback); });
    setModelPath(fs::path(path));
    setModelState(ModelState::downloaded);
    Logging::info(message("] Models downloaded to " + path));
}

void ModelManager::prewarmModels() { bringUp(true); }

void ModelManager::loadModels() { bringUp(false); }

void ModelManager::bringUp(bool prewarm)
{
    const std::string verb = prewarm ? "prewarm" : "load";
    const ModelState target = prewarm ? ModelState::prewarmed : ModelState::loaded;
    if (modelState() == ModelState::unloaded) downloadModels();
    const std::string path = requireModelPath();
    // Read only now, since the download above turns unloaded into downloaded.
    const ModelState state = modelState();
    if (state == target) {
        Logging::debug(message("] Models already " + verb + "ed, skipping"));
        return;
    }
    // Loading may start from downloaded or prewarmed, prewarming from downloaded only; prewarming
    // loaded models, or entering during a busy state, throws.
    const bool startsHere = state == ModelState::downloaded || (!prewarm && state == ModelState::prewarmed);
    if (!startsHere) throw KestrowCoreError::invalidConfiguration("Cannot " + verb + " in state: " + stateText(state));
    setModelState(prewarm ? ModelState::prewarming : ModelState::loading);
    attempt("] Failed to " + verb + " models: ", [&] { loader_->loadModels(path, prewarm); });
    setModelState(target);
    Logging::info(message("] Models " + verb + "ed successfully"));
}

void ModelManager::unloadModels() noexcept
{
    const ModelState state = modelState();
    // From downloaded this does nothing. modelPath_ stays set after unloading, yet the next load
    // goes through downloadModels() again because the state is unloaded.
    if (state != ModelState::loaded && state != ModelState::prewarmed) return;
    setModelState(ModelState::unloading);
    loader_->unloadModels();
    setModelState(ModelState::unloaded);
}

void ModelManager::ensureModelsLoaded()
{
    if (modelState() == ModelState::loaded) return;
    coordinator_.run([this] {
        // Checked again because another caller's run may have finished since the first check.
        if (modelState() == ModelState::loaded) return;
        // Returns at once when the state is downloaded or prewarmed, and loadModels() goes on from
        // there.
        downloadModels();
        loadModels();
    });
}

} // namespace kestrow
