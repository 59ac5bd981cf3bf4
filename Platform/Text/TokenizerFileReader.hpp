#pragma once

#include "Platform/Text/ByteLevelBPETokenizer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

// Builds a byte-level BPE tokenizer from the "tokenizer.json" and
// "tokenizer_config.json" layout of byte-pair vocabularies, checking strictly:
// anything that is not understood is refused with a TokenizerFileError naming
// the file and the problem, and nothing is half-loaded. Values under keys the
// reader never reads are parsed past without being built.
namespace platform::TokenizerFileReader {

// Files larger than this are refused before parsing: real vocabularies take a
// few megabytes, and a file of millions of entries would cost gigabytes to
// parse before its size could be judged.
inline constexpr std::uintmax_t maximumFileSize = std::uintmax_t{64} << 20;
// The configuration holds a few named tokens and flags.
inline constexpr std::uintmax_t maximumConfigFileSize = std::uintmax_t{1} << 20;
// Deepest nesting of arrays and objects parsed: the layout needs about ten levels, and
// each level of a hostile file costs memory before its shape can be judged.
inline constexpr int maximumNestingDepth = 32;
// Most items (and most ids) of the post-processor's template, and most tokens it names
// and processors it chains: real ones wrap the text in a few special tokens, and each
// encoding copies them.
inline constexpr std::size_t maximumTemplateLength = 64;

// Reads both files. The configuration must be a JSON object; its keys carry
// nothing the tokenizer needs, and unknown keys are ignored. Between its stages
// (reading, parsing, building the vocabulary) a requested `stop` ends it with a
// CancellationError.
[[nodiscard]] ByteLevelBPETokenizer read(const std::filesystem::path& tokenizerFile, const std::filesystem::path& configFile,
                                         const std::stop_token& stop = {});

// The same from texts; the names stand for the files in error messages.
[[nodiscard]] ByteLevelBPETokenizer parse(std::string_view tokenizerJSON, std::string_view configJSON,
                                          const std::string& tokenizerName = "tokenizer.json",
                                          const std::string& configName = "tokenizer_config.json", const std::stop_token& stop = {});

} // namespace platform::TokenizerFileReader
