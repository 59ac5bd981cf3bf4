#include "Platform/ModelRepository/TokenizerConfiguration.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Http/HttpRequest.hpp"
#include "Platform/ModelRepository/ModelRepositoryError.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

nlohmann::json readJSON(const fs::path& file)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) throw ModelRepositoryError::invalidTokenizer(file.string(), error.message());
    if (size > HttpRequest::defaultMaxBodyBytes) throw ModelRepositoryError::invalidTokenizer(file.string(), "file too large");
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) throw ModelRepositoryError::invalidTokenizer(file.string(), "cannot read");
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
    if (fs::exists(configFile, error)) configuration.tokenizerConfig = std::make_shared<const nlohmann::json>(readJSON(configFile));
    configuration.tokenizerData = std::make_shared<const nlohmann::json>(readJSON(folder / "tokenizer.json"));
    return configuration;
}

} // namespace platform
