#pragma once

// Tokenizers for the tokenizer tests: the generated Whisper-sized vocabulary
// of the test models, and a small hand-made one whose ids are easy to follow.

#include "Platform/Text/TokenizerFileReader.hpp"
#include "Vocalith/WhisperTokenizerWrapper.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vocalith::testing {

inline const std::string& generatedTokenizerJSON(velmora::tools::VocabularyLayout layout = velmora::tools::VocabularyLayout::multilingual)
{
    static const std::string multilingual = velmora::tools::WhisperTokenizerFiles::tokenizerJSON();
    static const std::string largeV3 = velmora::tools::WhisperTokenizerFiles::tokenizerJSON(velmora::tools::VocabularyLayout::largeV3);
    return layout == velmora::tools::VocabularyLayout::largeV3 ? largeV3 : multilingual;
}

inline std::shared_ptr<const WhisperTokenizerWrapper> wrap(const std::string& tokenizerJSON)
{
    return std::make_shared<const WhisperTokenizerWrapper>(
        std::make_shared<const platform::ByteLevelBPETokenizer>(platform::TokenizerFileReader::parse(tokenizerJSON, "{}")), std::nullopt);
}

// The generated multilingual tokenizer: text tokens below 50,257, then
// "<|endoftext|>", "<|startoftranscript|>", 99 languages from 50,259,
// "<|translate|>" 50,358, "<|transcribe|>" 50,359, "<|startoflm|>",
// "<|startofprev|>" 50,361, "<|nocaptions|>" 50,362, "<|notimestamps|>"
// 50,363 and the time tokens from 50,364.
inline const WhisperTokenizerWrapper& whisperTokenizer()
{
    static const auto tokenizer = wrap(generatedTokenizerJSON());
    return *tokenizer;
}

// A byte-level tokenizer with ids 0-255 for the byte characters in byte
// order (a byte's id is its value), no merges and the given added tokens.
inline nlohmann::json byteTokenizer(const nlohmann::json& addedTokens = nlohmann::json::array())
{
    nlohmann::json vocab = nlohmann::json::object();
    for (int byte = 0; byte < 256; ++byte)
        vocab[velmora::tools::WhisperTokenizerFiles::byteCharacter(static_cast<unsigned char>(byte))] = byte;
    const nlohmann::json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}};
    return {{"added_tokens", addedTokens}, {"normalizer", nullptr},
            {"pre_tokenizer", byteLevel},  {"post_processor", byteLevel},
            {"decoder", byteLevel},        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
}

inline nlohmann::json addedToken(std::int64_t id, const std::string& content)
{
    return {{"id", id}, {"content", content}, {"special", true}};
}

// Writes the generated tokenizer files into the folder, optionally without
// the configuration.
inline void writeTokenizerFiles(const std::filesystem::path& folder, bool withConfig = true)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << generatedTokenizerJSON();
    if (withConfig)
        std::ofstream(folder / "tokenizer_config.json", std::ios::binary) << velmora::tools::WhisperTokenizerFiles::tokenizerConfigJSON();
}

} // namespace vocalith::testing
