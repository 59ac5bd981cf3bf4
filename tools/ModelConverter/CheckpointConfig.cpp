/*
 * Reads a checkpoint's config.json into a WhisperModelConfig and refuses a model the generated
 * programs cannot represent. The file is checked from the outside in: size, JSON syntax, object,
 * model type, then the single keys. Required dimensions are stored first, because the optional
 * keys are compared with values derived from them. Failures found here go through one helper that
 * puts the file's path in front, and the config's own validation has the last word.
 */
#include "tools/ModelConverter/CheckpointConfig.hpp"

#include "tools/ModelConverter/CheckpointError.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velmora::tools::CheckpointConfig {

namespace {

using nlohmann::json;

// A config.json is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t maxConfigBytes = 1u << 20;
// Far above large-v3 (d 1280, 32 layers, 20 heads), low enough that no product overflows.
constexpr std::int64_t maxDimension = 1 << 16;

// Marked noreturn because callers go on as if the check had passed: dimension() dereferences the
// iterator right after its test for a missing key.
[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) { throw CheckpointError(file.string() + ": " + what); }

int dimension(const std::filesystem::path& file, const json& config, const char* key)
{
    const auto value = config.find(key);
    if (value == config.end()) fail(file, std::string("has no \"") + key + "\"");
    // The type test comes first, since get would throw a JSON error on a string. A number written
    // as 1280.0 is refused too, as it is not an integer. Unsigned values beyond int64 turn
    // negative in the conversion and fail the lower bound. What passes lies between 1 and 65536,
    // so the cast to int loses nothing.
    if (!value->is_number_integer() || value->get<std::int64_t>() < 1 || value->get<std::int64_t>() > maxDimension)
        fail(file, std::string("\"") + key + "\" is not a size from 1 to " + std::to_string(maxDimension));
    return static_cast<int>(value->get<std::int64_t>());
}

// A key the programs fix; when given it must hold that value.
void expectIfPresent(const std::filesystem::path& file, const json& config, const char* key, int expected)
{
    // Absence alone is accepted. A key present with null goes on to dimension() and is refused as
    // not being a size.
    if (!config.contains(key)) return;
    if (dimension(file, config, key) != expected)
        fail(file, std::string("\"") + key + "\" is " + config[key].dump() + "; the model's programs need " + std::to_string(expected));
}

} // namespace

WhisperModelConfig read(const std::filesystem::path& configFile)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(configFile, error);
    if (error) fail(configFile, "cannot be read: " + error.message());
    // Tested before reading, so a huge file is never loaded into memory. A file of exactly 1048576
    // bytes still passes.
    if (size > maxConfigBytes) fail(configFile, "is larger than " + std::to_string(maxConfigBytes) + " bytes");
    std::ifstream in(configFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened. An empty one passes this test and is refused by the
    // parser as not JSON.
    if (!in) fail(configFile, "cannot be read");
    json config;
    try {
        config = json::parse(text.str());
    } catch (const json::exception& parseError) {
        fail(configFile, std::string("is not JSON: ") + parseError.what());
    }
    // The lookups by key below need an object; a list or a bare number is valid JSON and would get
    // this far.
    if (!config.is_object()) fail(configFile, "is not a JSON object");
    // A config without "model_type" is accepted. The contains test also keeps operator[] from
    // inserting a null entry for the missing key.
    if (config.contains("model_type") && config["model_type"] != "whisper")
        fail(configFile, "\"model_type\" is " + config["model_type"].dump() + ", not \"whisper\"");

    WhisperModelConfig model;
    model.modelDim = dimension(configFile, config, "d_model");
    model.audioLayerCount = dimension(configFile, config, "encoder_layers");
    model.textLayerCount = dimension(configFile, config, "decoder_layers");
    model.headCount = dimension(configFile, config, "encoder_attention_heads");
    model.melCount = dimension(configFile, config, "num_mel_bins");
    model.vocabularySize = dimension(configFile, config, "vocab_size");
    model.textContext = dimension(configFile, config, "max_target_positions");
    expectIfPresent(configFile, config, "decoder_attention_heads", model.headCount);
    expectIfPresent(configFile, config, "encoder_ffn_dim", model.mlpDim());
    expectIfPresent(configFile, config, "decoder_ffn_dim", model.mlpDim());
    expectIfPresent(configFile, config, "max_source_positions", WhisperModelConfig::audioContext);
    // The size is the sole sign of the vocabulary layout used here, so it must match exactly:
    // 51865 selects multilingual, and 51867 is refused.
    switch (model.vocabularySize) {
    case 51864: model.vocabulary = VocabularyLayout::englishOnly; break;
    case 51865: model.vocabulary = VocabularyLayout::multilingual; break;
    case 51866: model.vocabulary = VocabularyLayout::largeV3; break;
    default:
        fail(configFile, "\"vocab_size\" is " + std::to_string(model.vocabularySize) +
                             "; a Whisper vocabulary has 51864 (English-only), 51865 or 51866 (large-v3) tokens");
    }
    model.precision = ComputePrecision::float16;
    model.storage = StoragePrecision::float16;
    try {
        model.validate();
    } catch (const std::invalid_argument& invalid) {
        fail(configFile, invalid.what());
    }
    return model;
}

} // namespace velmora::tools::CheckpointConfig
