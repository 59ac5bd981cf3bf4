#pragma once

#include "tools/WhisperModelConfig.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tools {

// The tokenizer files of a generated model folder: a byte-level BPE vocabulary in the
// Hugging Face "tokenizer.json" layout with Whisper's special tokens at the ids of a
// vocabulary layout (specialTokenIds), and a "tokenizer_config.json".
namespace WhisperTokenizerFiles {

// The language codes in token order: Whisper's 99 ("en" first, "su" last), large-v3's 100
// end with "yue".
[[nodiscard]] const std::vector<std::string>& languageCodes(VocabularyLayout layout = VocabularyLayout::multilingual);
// The text of every token id from "<|endoftext|>" up: "<|startoftranscript|>", the
// languages, "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
// "<|nocaptions|>" ("<|nospeech|>" in large-v3), "<|notimestamps|>", "<|0.00|>" ...
// "<|30.00|>".
[[nodiscard]] std::vector<std::string> specialTokens(VocabularyLayout layout = VocabularyLayout::multilingual);
// GPT-2's byte-to-character table of byte-level BPE (byte 32, the space, is "Ġ").
[[nodiscard]] std::string byteCharacter(unsigned char byte);

// Token ids that spell `text` in the layout's vocabulary, longest known piece first. Not
// the BPE merge order, but the ids decode to the same bytes.
[[nodiscard]] std::vector<int> encode(std::string_view text, VocabularyLayout layout = VocabularyLayout::multilingual);

[[nodiscard]] std::string tokenizerJSON(VocabularyLayout layout = VocabularyLayout::multilingual);
[[nodiscard]] std::string tokenizerConfigJSON();

// Writes both files into `folder`. Throws std::runtime_error on I/O failure.
void write(const std::filesystem::path& folder, VocabularyLayout layout = VocabularyLayout::multilingual);

} // namespace WhisperTokenizerFiles

} // namespace velmora::tools
