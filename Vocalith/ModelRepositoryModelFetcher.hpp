#pragma once

#include "Vocalith/ModelFetching.hpp"

namespace vocalith {

// The engine's download road over the hosted model service: the
// recommendation comes from the repository's model-support table (the
// built-in one when it cannot be had), the folder from a snapshot download.
class ModelRepositoryModelFetcher final : public ModelFetching {
public:
    [[nodiscard]] std::string recommendedModel(const std::string& repository, const std::optional<std::filesystem::path>& downloadBase,
                                               const std::optional<std::string>& token, const std::string& remoteConfigName,
                                               const std::string& endpoint) override;

    [[nodiscard]] std::filesystem::path download(const std::string& variant, const std::optional<std::filesystem::path>& downloadBase,
                                                 bool useBackgroundSession, const std::string& repository,
                                                 const std::optional<std::string>& token, const std::string& endpoint,
                                                 std::stop_token stop) override;
};

} // namespace vocalith
