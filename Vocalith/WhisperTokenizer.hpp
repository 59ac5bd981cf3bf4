#pragma once

#include "Vocalith/SpecialTokens.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vocalith {

// Token ids grouped into words: words[i] is the text of wordTokens[i].
struct WordTokens {
    std::vector<std::string> words;
    std::vector<std::vector<std::int64_t>> wordTokens;

    friend bool operator==(const WordTokens&, const WordTokens&) = default;
};

// The engine's only view of its byte-pair tokenizer. Every operation is
// synchronous, never fails, and may be called from any thread.
class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;

    // Ids of the text, with the special tokens the tokenizer's configuration adds.
    virtual std::vector<std::int64_t> encode(const std::string& text) const = 0;
    // Text of the ids, special and time tokens kept as their token texts.
    virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;
    virtual std::optional<std::int64_t> convertTokenToId(const std::string& token) const = 0;
    virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    virtual const std::set<std::int64_t>& allLanguageTokens() const = 0;
    virtual WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const = 0;

protected:
    WhisperTokenizer() = default;
    WhisperTokenizer(const WhisperTokenizer&) = default;
    WhisperTokenizer& operator=(const WhisperTokenizer&) = default;
};

} // namespace vocalith
