#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::tools {

// The tokenizer files of a generated model folder: a byte-level BPE vocabulary in the
// Hugging Face "tokenizer.json" layout with Whisper's special tokens at Whisper's ids
// (multilingual vocabulary of 51865), and a "tokenizer_config.json".
namespace WhisperTokenizerFiles {

inline constexpr int vocabularySize = 51865;
inline constexpr int regularTokenCount = 50257; // byte tokens + merges, ids 0 ... 50256

// Whisper's 99 language codes in token order: "<|en|>" is 50259, "<|su|>" 50357.
[[nodiscard]] const std::vector<std::string>& languageCodes();
// The text of every token id from 50257 up: "<|endoftext|>", "<|startoftranscript|>", the
// languages, "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
// "<|nocaptions|>", "<|notimestamps|>", "<|0.00|>" ... "<|30.00|>".
[[nodiscard]] std::vector<std::string> specialTokens();
// GPT-2's byte-to-character table of byte-level BPE (byte 32, the space, is "Ġ").
[[nodiscard]] std::string byteCharacter(unsigned char byte);

[[nodiscard]] std::string tokenizerJSON();
[[nodiscard]] std::string tokenizerConfigJSON();

// Writes both files into `folder`. Throws std::runtime_error on I/O failure.
void write(const std::filesystem::path& folder);

} // namespace WhisperTokenizerFiles

} // namespace velmora::tools
