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
    // missing, either file is unreadable, not JSON, nested deeper than 32 levels, or larger
    // than its limit (32 MB for "tokenizer.json", 1 MB for "tokenizer_config.json").
    [[nodiscard]] static TokenizerConfiguration read(const std::filesystem::path& folder);
};

} // namespace platform
