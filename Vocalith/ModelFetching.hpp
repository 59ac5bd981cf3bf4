#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vocalith {

// What the engine needs of the model repository when it is given no local
// model folder: the model a repository recommends for this machine, and the
// download of one model variant. Blocking; errors are thrown.
class ModelFetching {
public:
    virtual ~ModelFetching() = default;

    // The default model of this machine's row of the repository's model-support table.
    [[nodiscard]] virtual std::string recommendedModel(const std::string& repository,
                                                       const std::optional<std::filesystem::path>& downloadBase,
                                                       const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                       const std::string& endpoint) = 0;

    // Downloads the variant's model folder and returns where it lies;
    // platform::CancellationError once `stop` is requested.
    [[nodiscard]] virtual std::filesystem::path
    download(const std::string& variant, const std::optional<std::filesystem::path>& downloadBase, bool useBackgroundSession,
             const std::string& repository, const std::optional<std::string>& token, const std::string& endpoint, std::stop_token stop) = 0;

protected:
    ModelFetching() = default;
    ModelFetching(const ModelFetching&) = default;
    ModelFetching& operator=(const ModelFetching&) = default;
};

} // namespace vocalith
