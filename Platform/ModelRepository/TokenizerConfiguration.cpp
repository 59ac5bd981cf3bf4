#include "Platform/ModelRepository/TokenizerConfiguration.hpp"

#include <cstddef>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONNesting.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Platform/ModelRepository/ModelRepositoryError.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A configuration holds a few named tokens and flags.
constexpr std::size_t maximumConfigBytes = std::size_t{1} << 20;
// The layout needs about ten levels; each level of a hostile file costs memory before its
// shape can be judged.
constexpr int maximumNestingDepth = 32;

nlohmann::json readJSON(const fs::path& file, std::size_t maximumBytes)
{
    std::string text;
    try {
        text = readRegularFile(file, maximumBytes);
    } catch (const RegularFileError& error) {
        throw ModelRepositoryError::invalidTokenizer(file.string(), error.reason());
    }
    // Judged before parsing, in one pass: a parser callback would make the parse quadratic.
    if (jsonNestsDeeperThan(text, maximumNestingDepth)) {
        throw ModelRepositoryError::invalidTokenizer(file.string(),
                                                     "nested deeper than " + std::to_string(maximumNestingDepth) + " levels");
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& parseError) {
        throw ModelRepositoryError::invalidTokenizer(file.string(), parseError.what());
    }
}

} // namespace

TokenizerConfiguration TokenizerConfiguration::read(const fs::path& folder)
{
    TokenizerConfiguration configuration;
    const fs::path configFile = folder / "tokenizer_config.json";
    std::error_code error;
    if (fs::exists(configFile, error))
        configuration.tokenizerConfig = std::make_shared<const nlohmann::json>(readJSON(configFile, maximumConfigBytes));
    configuration.tokenizerData =
        std::make_shared<const nlohmann::json>(readJSON(folder / "tokenizer.json", HttpRequest::defaultMaxBodyBytes));
    return configuration;
}

} // namespace platform
