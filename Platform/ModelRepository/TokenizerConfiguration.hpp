#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace platform {

// The tokenizer files of a model folder as parsed JSON.
struct TokenizerConfiguration {
    // "tokenizer_config.json"; absent when the folder has none.
    std::optional<nlohmann::json> tokenizerConfig;
    // "tokenizer.json".
    nlohmann::json tokenizerData;

    // Throws ModelRepositoryError::invalidTokenizer when "tokenizer.json" is
    // missing, either file is unreadable, larger than 32 MB or not JSON.
    [[nodiscard]] static TokenizerConfiguration read(const std::filesystem::path& folder);
};

} // namespace platform
