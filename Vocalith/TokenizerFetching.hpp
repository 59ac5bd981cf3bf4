#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalith {

// What the tokenizer loader needs of a model-repository client: fetching the
// tokenizer files of a repository when no local copy is found.
class TokenizerFetching {
public:
    // The files of a tokenizer folder.
    inline static constexpr std::string_view tokenizerFile = "tokenizer.json";
    inline static constexpr std::string_view configFile = "tokenizer_config.json";

    virtual ~TokenizerFetching() = default;

    // Fetches "tokenizer.json" and "tokenizer_config.json" of the repository
    // (e.g. "openai/whisper-small") into the folder that a model-repository
    // client with this download base (its default base when absent) keeps for
    // the repository, and returns that folder. Blocking; throws what the
    // transfer throws; stops early, throwing, when `stopToken` asks.
    virtual std::filesystem::path fetchTokenizer(const std::string& repositoryId, const std::optional<std::filesystem::path>& downloadBase,
                                                 bool useBackgroundSession, std::stop_token stopToken) = 0;

protected:
    TokenizerFetching() = default;
    TokenizerFetching(const TokenizerFetching&) = default;
    TokenizerFetching& operator=(const TokenizerFetching&) = default;
};

} // namespace vocalith
