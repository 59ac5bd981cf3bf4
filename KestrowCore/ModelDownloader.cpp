/*
 * Finds models on disk and downloads them from the configured repository when they are missing.
 * resolveModel looks for one named model in the model folder, then in the client's cache, then
 * over the network, and accepts a place only if the model's path exists there. resolveRepo works
 * on patterns instead: it returns the local repository folder if every pattern seems present, and
 * otherwise requests one snapshot for all of them. The only state is the configuration; a
 * repository client is built anew whenever one is needed.
 */
#include "KestrowCore/ModelDownloader.hpp"

#include <algorithm>
#include <system_error>

#include "KestrowCore/Logging.hpp"
#include "KestrowCore/ModelDownloaderError.hpp"
#include "KestrowCore/ModelUtilities.hpp"

namespace kestrow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prefix = "[ModelDownloader] ";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The leading components of the pattern before the first holding "*".
std::vector<std::string> fixedComponents(const std::string& pattern)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    // find returns npos after the last slash, and min turns that into the pattern's length; start
    // then moves one past it and ends the loop. Doubled or trailing slashes produce empty
    // components, which are skipped.
    while (start <= pattern.size()) {
        const std::size_t end = std::min(pattern.find('/', start), pattern.size());
        const std::string component = pattern.substr(start, end - start);
        if (component.find('*') != std::string::npos) break;
        if (!component.empty()) components.push_back(component);
        start = end + 1;
    }
    return components;
}

// Whether the folder lists at least one entry other than a download in
// progress: a killed download's temporary file alone is no model.
bool holdsFiles(const fs::path& folder)
{
    std::error_code error;
    // The error_code forms make a missing or unreadable folder count as empty instead of throwing.
    // Subfolders count as entries too, and their contents are not examined.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        if (!platform::ModelRepositoryClient::isPartialDownload(it->path())) return true;
    }
    return false;
}

} // namespace

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

// Leaves the download base and model folder unset. The values are given by position, so they must
// follow the field order of ModelDownloadConfig.
ModelDownloader::ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken, std::string revision,
                                 bool useBackgroundSession)
    : ModelDownloader(ModelDownloadConfig{std::nullopt, std::move(repoName), std::move(modelToken), std::nullopt, useBackgroundSession,
                                          std::move(endpoint), std::move(revision)})
{
}

// An argument of the call wins over the configured base. Applying this to an already resolved base
// returns it unchanged, so the public methods can pass their result on to one another.
std::optional<fs::path> ModelDownloader::effectiveBase(std::optional<fs::path> downloadBase) const
{
    if (downloadBase) return downloadBase;
    if (config_.downloadBase) return fs::path(*config_.downloadBase);
    return std::nullopt;
}

platform::ModelRepositoryClient ModelDownloader::client(std::optional<fs::path> downloadBase, std::optional<bool> useOfflineMode) const
{
    return platform::ModelRepositoryClient(std::move(downloadBase), config_.modelToken, config_.endpoint, config_.useBackgroundSession,
                                           useOfflineMode);
}

fs::path ModelDownloader::downloadModel(const ModelInfo& modelInfo, std::optional<fs::path> downloadBase,
                                        std::optional<bool> useOfflineMode)
{
    const std::string pattern = modelInfo.downloadPattern();
    const platform::ModelRepositoryClient repository = client(effectiveBase(downloadBase), useOfflineMode);
    // An absent mode counts as online for the check below, but the client still receives it as
    // absent.
    const bool offline = useOfflineMode.value_or(false);
    if (offline) {
        Logging::debug(std::string(prefix) + "Searching for models matching " + quoted(pattern) + " in " +
                       platform::ModelRepositoryClient::describeRepo(config_.modelRepo));
        // Asked first so that an offline look-up without a match ends in modelUnavailable and
        // never reaches the snapshot.
        if (repository.getFilenames(config_.modelRepo, config_.revision, {pattern}).empty()) {
            throw ModelDownloaderError::modelUnavailable("No models found matching " + quoted(pattern) + " in " + config_.modelRepo);
        }
    }
    Logging::debug(std::string(prefix) + "Downloading model " + pattern + " with offline mode: " + (offline ? "true" : "false"));
    return repository.snapshot(config_.modelRepo, config_.revision, {pattern});
}

fs::path ModelDownloader::localRepoLocation(std::optional<fs::path> downloadBase)
{
    return client(effectiveBase(downloadBase)).localRepoLocation(config_.modelRepo);
}

fs::path ModelDownloader::resolveModel(std::string_view name, const ModelInfo& modelInfo, std::optional<fs::path> modelFolder,
                                       std::optional<fs::path> downloadBase, bool download, const ModelStateCallback& modelStateCallback)
{
    const std::string modelName(name);
    const auto report = [&](ModelState state) {
        if (modelStateCallback) modelStateCallback(state);
    };
    // A folder passed by the caller takes precedence over the configured one.
    if (!modelFolder && config_.modelFolder) modelFolder = fs::path(*config_.modelFolder);
    if (modelFolder) {
        // A folder without the model is no error; the search goes on to the cache. A hit returns
        // without calling the state callback.
        if (const auto url = modelURLIfExists(modelInfo.modelURL(*modelFolder), name)) {
            Logging::debug(std::string(prefix) + "Found " + modelName + " in model folder");
            return *url;
        }
    }
    const std::optional<fs::path> base = effectiveBase(downloadBase);
    std::optional<fs::path> cached;
    try {
        // The value true keeps this attempt offline, so the caller's download flag has not been
        // overridden when it is tested below.
        cached = downloadModel(modelInfo, base, true);
    } catch (const std::exception&) {
        // The cache look-up only asks; a model it cannot find may still be downloaded.
    }
    if (cached) {
        // The snapshot folder may exist without holding the named model, so the model's own path
        // is checked before it counts as a hit.
        if (const auto url = modelURLIfExists(modelInfo.modelURL(*cached), name)) {
            Logging::debug(std::string(prefix) + "Found existing " + modelName + " in cache");
            report(ModelState::downloaded);
            return *url;
        }
    }
    // Reached only after the local look-ups have failed, and before any state has been reported.
    if (!download) throw ModelDownloaderError::modelUnavailable("No model found for " + modelName + " (download disabled)");
    report(ModelState::downloading);
    // If this throws, the exception passes to the caller, whose callback has then seen downloading
    // but no downloaded.
    const fs::path downloaded = downloadModel(modelInfo, base, std::nullopt);
    if (const auto url = modelURLIfExists(modelInfo.modelURL(downloaded), name)) {
        Logging::debug(std::string(prefix) + "Downloaded " + modelName);
        report(ModelState::downloaded);
        return *url;
    }
    // The download itself succeeded, but its folder does not contain the named model.
    throw ModelDownloaderError::modelUnavailable("No model found for " + modelName);
}

std::string ModelDownloader::resolveModelPath(std::string_view name, const ModelInfo& modelInfo, std::optional<fs::path> modelFolder,
                                              std::optional<fs::path> downloadBase, bool download,
                                              const ModelStateCallback& modelStateCallback)
{
    return resolveModel(name, modelInfo, std::move(modelFolder), std::move(downloadBase), download, modelStateCallback).string();
}

fs::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns, std::optional<fs::path> downloadBase, bool download,
                                      const ProgressCallback& progressCallback)
{
    const std::optional<fs::path> base = effectiveBase(downloadBase);
    const fs::path local = localRepoLocation(base);
    // When everything is present, no progress is reported and the download flag does not matter.
    if (patternsExistLocally(patterns, local)) {
        Logging::debug(std::string(prefix) + "All models found in local cache at " + local.string());
        return local;
    }
    if (!download) {
        throw ModelDownloaderError::modelUnavailable("No local models found for repo '" + config_.modelRepo +
                                                     "' and download is disabled.");
    }
    const platform::ModelRepositoryClient repository = client(base);
    Logging::info(std::string(prefix) + "Downloading " + std::to_string(patterns.size()) + " model(s) from " + config_.modelRepo + "...");
    // The lambda is passed even when the caller gave no callback, and the test inside it matters
    // because calling an empty std::function throws. It captures by reference, so it must not be
    // used after this method returns.
    const fs::path folder = repository.snapshot(config_.modelRepo, config_.revision, patterns, [&](const platform::Progress& progress) {
        if (progressCallback) progressCallback(progress);
    });
    Logging::info(std::string(prefix) + "Download complete: " + folder.string());
    return folder;
}

std::vector<std::string> ModelDownloader::fetchFilenames(const std::vector<std::string>& matching, std::optional<fs::path> downloadBase)
{
    return client(effectiveBase(downloadBase)).getFilenames(config_.modelRepo, config_.revision, matching);
}

bool ModelDownloader::patternsExistLocally(const std::vector<std::string>& patterns, const fs::path& folder) const
{
    // An empty pattern list skips the loop and counts as present, so resolveRepo then returns the
    // local folder without downloading.
    for (const std::string& pattern : patterns) {
        const std::vector<std::string> components = fixedComponents(pattern);
        // A pattern such as "*.bin" names no folder that could be tested, so it counts as missing
        // and resolveRepo turns to the download.
        if (components.empty()) return false;
        fs::path candidate = folder;
        for (const std::string& component : components) candidate /= component;
        if (!holdsFiles(candidate)) return false;
    }
    return true;
}

std::optional<fs::path> ModelDownloader::modelURLIfExists(const fs::path& folder, std::string_view named)
{
    const fs::path url = ModelUtilities::detectModelURL(folder, named);
    std::error_code error;
    // With the error_code form, a path that cannot be examined counts as absent, so resolveModel
    // moves on to its next source instead of failing.
    if (fs::exists(url, error)) return url;
    return std::nullopt;
}

} // namespace kestrow
