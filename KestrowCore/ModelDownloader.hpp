#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestrowCore/ModelDownloadConfig.hpp"
#include "KestrowCore/ModelInfo.hpp"
#include "KestrowCore/ModelState.hpp"
#include "Platform/Foundation/Progress.hpp"
#include "Platform/ModelRepository/ModelRepositoryClient.hpp"

namespace kestrow {

// Finds the Core ML models of one hosted repository on disk and, when they
// are missing, fetches them through the model-repository client. Keeps no
// state but its configuration: every operation makes its own client, so one
// downloader may serve several threads. Operations block while transferring;
// the client's failures (platform::HttpError, platform::ModelRepositoryError)
// pass on unchanged unless stated otherwise.
class ModelDownloader {
public:
    using ProgressCallback = std::function<void(const platform::Progress&)>;
    using ModelStateCallback = std::function<void(ModelState)>;

    explicit ModelDownloader(ModelDownloadConfig config);
    // No download base and no model folder.
    ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken, std::string revision,
                    bool useBackgroundSession);
    virtual ~ModelDownloader() = default;
    ModelDownloader(const ModelDownloader&) = delete;
    ModelDownloader& operator=(const ModelDownloader&) = delete;

    // Fetches the files of the build and returns the repository's local folder.
    // Offline, fails with ModelDownloaderError when the local copy holds none.
    virtual std::filesystem::path downloadModel(const ModelInfo& modelInfo, std::optional<std::filesystem::path> downloadBase,
                                                std::optional<bool> useOfflineMode);
    // The repository's local folder; nothing is fetched or examined.
    virtual std::filesystem::path localRepoLocation(std::optional<std::filesystem::path> downloadBase);
    // The model named `name` (file name without extension) of the build: from
    // the model folder, else the local copy, else a download when allowed.
    virtual std::filesystem::path resolveModel(std::string_view name, const ModelInfo& modelInfo,
                                               std::optional<std::filesystem::path> modelFolder,
                                               std::optional<std::filesystem::path> downloadBase, bool download,
                                               const ModelStateCallback& modelStateCallback);
    virtual std::string resolveModelPath(std::string_view name, const ModelInfo& modelInfo,
                                         std::optional<std::filesystem::path> modelFolder,
                                         std::optional<std::filesystem::path> downloadBase, bool download,
                                         const ModelStateCallback& modelStateCallback);
    // The folder holding the repository files that the patterns name, fetched
    // unless each pattern's fixed leading folder is present and not empty.
    virtual std::filesystem::path resolveRepo(const std::vector<std::string>& patterns, std::optional<std::filesystem::path> downloadBase,
                                              bool download, const ProgressCallback& progressCallback);
    // Repository-relative names at the configured revision matching any pattern.
    virtual std::vector<std::string> fetchFilenames(const std::vector<std::string>& matching,
                                                    std::optional<std::filesystem::path> downloadBase);
    // The compiled model, or else the package's model file, when it exists.
    virtual std::optional<std::filesystem::path> modelURLIfExists(const std::filesystem::path& folder, std::string_view named);

private:
    [[nodiscard]] bool patternsExistLocally(const std::vector<std::string>& patterns, const std::filesystem::path& folder) const;
    [[nodiscard]] std::optional<std::filesystem::path> effectiveBase(std::optional<std::filesystem::path> downloadBase) const;
    [[nodiscard]] platform::ModelRepositoryClient client(std::optional<std::filesystem::path> downloadBase,
                                                         std::optional<bool> useOfflineMode = std::nullopt) const;

    const ModelDownloadConfig config_;
};

} // namespace kestrow
