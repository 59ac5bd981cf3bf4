#pragma once

#include <string_view>
#include <vector>

// The GPT-2 pre-tokenizer of byte-level BPE, written out by hand over Unicode
// character properties. It splits a text into the pieces the pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// matches from left to right: lower-case ASCII contractions, runs of letters,
// of numbers and of other characters (each with an optional leading space),
// and white space, of which a run before a non-space leaves its last
// character to the next piece.
namespace platform::GPT2PreTokenizer {

// The pieces of the text, in order; together they cover every byte. An
// ill-formed UTF-8 sequence (its maximal subpart) counts as an "other"
// character, so invalid bytes stay in the pieces as they are.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text);

} // namespace platform::GPT2PreTokenizer
