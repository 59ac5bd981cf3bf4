#pragma once

#include <filesystem>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// The tokenizer files of a model folder as parsed JSON, held by pointer so
// that this header needs only nlohmann's forward declarations.
struct TokenizerConfiguration {
    // "tokenizer_config.json"; null when the folder has none.
    std::shared_ptr<const nlohmann::json> tokenizerConfig;
    // "tokenizer.json"; never null after read().
    std::shared_ptr<const nlohmann::json> tokenizerData;

    // Throws ModelRepositoryError::invalidTokenizer when "tokenizer.json" is
    // missing, either file is unreadable, not JSON, nested deeper than 32 levels, or larger
    // than its limit (32 MB for "tokenizer.json", 1 MB for "tokenizer_config.json").
    [[nodiscard]] static TokenizerConfiguration read(const std::filesystem::path& folder);
};

} // namespace platform
