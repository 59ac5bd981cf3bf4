#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Platform/ModelRepository/ModelRepositoryClient.hpp"
#include "Vocalith/TokenizerFetching.hpp"

namespace vocalith {

// Fetches tokenizer files from a hosted model service through the
// model-repository client, without an access token, at the revision "main".
class ModelRepositoryTokenizerFetcher final : public TokenizerFetching {
public:
    explicit ModelRepositoryTokenizerFetcher(std::string endpoint = std::string(platform::ModelRepositoryClient::defaultEndpoint));

    // Throws the client's errors (platform::HttpError,
    // platform::ModelRepositoryError) unchanged, and
    // WhisperError::tokenizerUnavailable when the repository has no
    // "tokenizer.json".
    std::filesystem::path fetchTokenizer(const std::string& repositoryId, const std::optional<std::filesystem::path>& downloadBase,
                                         bool useBackgroundSession, std::stop_token stopToken) override;

private:
    std::string endpoint_;
};

} // namespace vocalith
