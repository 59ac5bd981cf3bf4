#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/ModelRepository/ModelRepositoryClient.hpp"
#include "Vocalith/ModelSupportConfig.hpp"

// The engine's class-level operations around hosted model repositories: which
// model suits this machine, which models a repository offers for it, and
// fetching one model folder into the local cache. Each blocks while it
// transfers and keeps no state, so they may run concurrently.
namespace vocalith::ModelDownloading {

using ProgressCallback = platform::ModelRepositoryClient::ProgressHandler;

// The machine's model identifier, the key of the model-support tables.
[[nodiscard]] std::string deviceName();

// The built-in table's models for this machine; no network.
[[nodiscard]] ModelSupport recommendedModels();

// The repository's table's models for this machine; the built-in table's
// when the repository's cannot be had. Never fails.
[[nodiscard]] ModelSupport recommendedRemoteModels(const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
                                                   const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                   const std::string& endpoint);

// The repository's model-support table, the file named `remoteConfigName`
// (a glob pattern; the first listed match is taken). When it cannot be
// listed, fetched, read or decoded, the built-in table, with the reason
// logged. Never fails.
[[nodiscard]] ModelSupportConfig fetchModelSupportConfig(const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
                                                         const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                         const std::string& endpoint);

// The models the repository's table supports on this machine that some
// pattern matches, once each, ordered by model size. Never fails.
[[nodiscard]] std::vector<std::string> fetchAvailableModels(const std::string& from, const std::vector<std::string>& matching,
                                                            const std::optional<std::filesystem::path>& downloadBase,
                                                            const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                            const std::string& endpoint);

// Fetches the one model folder whose name ends in `variant` ("tiny",
// "large-v3"), preferring an "openai" folder when several do, and returns its
// local folder. Throws WhisperError::modelsUnavailable when no single folder
// is found, and the client's errors (platform::HttpError,
// platform::ModelRepositoryError) unchanged. The progress callback runs on
// the calling thread.
std::filesystem::path download(const std::string& variant, const std::optional<std::filesystem::path>& downloadBase,
                               bool useBackgroundSession, const std::string& from, const std::optional<std::string>& token,
                               const std::string& endpoint, const ProgressCallback& progressCallback = {}, std::stop_token stopToken = {});

} // namespace vocalith::ModelDownloading
