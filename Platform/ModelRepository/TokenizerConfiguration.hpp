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
    // missing, either file is unreadable, larger than 32 MB or not JSON.
    [[nodiscard]] static TokenizerConfiguration read(const std::filesystem::path& folder);
};

} // namespace platform
