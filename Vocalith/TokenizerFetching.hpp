#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace vocalith {

// What the tokenizer loader needs of a model-repository client: fetching the
// tokenizer files of a repository when no local copy is found.
class TokenizerFetching {
public:
    virtual ~TokenizerFetching() = default;

    // Fetches "tokenizer.json" and "tokenizer_config.json" of the repository
    // (e.g. "openai/whisper-small") into `folder` and returns the folder that
    // holds them. Blocking; throws what the transfer throws; stops early,
    // throwing, when `stopToken` asks.
    virtual std::filesystem::path fetchTokenizer(const std::string& repositoryId, const std::filesystem::path& folder,
                                                 bool useBackgroundSession, std::stop_token stopToken) = 0;

protected:
    TokenizerFetching() = default;
    TokenizerFetching(const TokenizerFetching&) = default;
    TokenizerFetching& operator=(const TokenizerFetching&) = default;
};

} // namespace vocalith
