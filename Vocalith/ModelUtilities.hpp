#pragma once

#include "Vocalith/ModelSupportConfig.hpp"
#include "Vocalith/ModelVariant.hpp"
#include "Vocalith/TokenizerFetching.hpp"
#include "Vocalith/WhisperTokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The engine's helpers around model names and the tokenizer.
namespace vocalith::ModelUtilities {

// Where a model-repository client with this download base (its default base
// when absent) keeps the repository; nothing is examined.
[[nodiscard]] std::filesystem::path tokenizerRepositoryFolder(const std::string& repositoryId,
                                                              const std::optional<std::filesystem::path>& downloadBase);

// Finds "tokenizer.json" with its "tokenizer_config.json" in the repository
// folder of the variant's tokenizer repository, the tokenizer folder, then the
// extra folders, and loads the first found; a tokenizer that is missing,
// unreadable or invalid there is logged and fetched through `fetcher`
// instead. Throws what the fetch throws; with no fetcher,
// WhisperError::tokenizerUnavailable naming the folders searched.
[[nodiscard]] std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                              const std::optional<std::filesystem::path>& tokenizerFolder,
                                                              const std::vector<std::filesystem::path>& additionalSearchPaths,
                                                              bool useBackgroundSession, TokenizerFetching* fetcher = nullptr,
                                                              std::stop_token stopToken = {});

// The variant of a model from its decoder vocabulary size and encoder width;
// an unknown vocabulary size logs an error and gives base.
[[nodiscard]] ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim);

// The tokenizer repository of a variant, e.g. "openai/whisper-small".
[[nodiscard]] std::string tokenizerNameForVariant(ModelVariant variant);

// The model folder names of repository file paths ("<folder>/<file>"), once
// each, ordered by model size and then by name. Folders that name no size at
// their end and contain no "large" are left out.
[[nodiscard]] std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

// The model names ordered by the first size each contains ("tiny",
// "tiny.en", ..., "large-v3"; names with none last), then by name.
[[nodiscard]] std::vector<std::string> sortedByModelSize(std::vector<std::string> names);

// The models of a device in the given table, or in the built-in one.
[[nodiscard]] ModelSupport modelSupport(std::string_view deviceName, const std::optional<ModelSupportConfig>& config = std::nullopt);

} // namespace vocalith::ModelUtilities

namespace vocalith {

// The default model and the disabled ones of a device.
struct DefaultAndDisabledModels {
    std::string defaultModel{};
    std::vector<std::string> disabled{};

    friend bool operator==(const DefaultAndDisabledModels&, const DefaultAndDisabledModels&) = default;
};

// Module-level forms of the helpers above.
[[nodiscard]] std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                              const std::optional<std::filesystem::path>& tokenizerFolder,
                                                              bool useBackgroundSession, TokenizerFetching* fetcher = nullptr,
                                                              std::stop_token stopToken = {});
[[nodiscard]] ModelSupport modelSupport(std::string_view deviceName, const std::optional<ModelSupportConfig>& config = std::nullopt);
// The same lookup, only the default and the disabled models.
[[nodiscard]] DefaultAndDisabledModels modelSupportDefaultAndDisabled(std::string_view deviceName,
                                                                      const std::optional<ModelSupportConfig>& config = std::nullopt);

} // namespace vocalith
