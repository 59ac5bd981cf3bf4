#pragma once

#include "Platform/Text/ByteLevelBPETokenizer.hpp"
#include "Vocalith/WhisperTokenizer.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace vocalith {

// The engine's tokenizer over a byte-level BPE tokenizer: resolves the
// special-token ids and the language tokens once, and groups ids into words
// for word timing. Immutable after construction.
class WhisperTokenizerWrapper : public WhisperTokenizer {
public:
    // Never fails: special tokens the vocabulary lacks take their fixed ids.
    WhisperTokenizerWrapper(std::shared_ptr<const platform::ByteLevelBPETokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder);

    std::vector<std::int64_t> encode(const std::string& text) const override;
    std::string decode(const std::vector<std::int64_t>& tokens) const override;
    std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
    std::optional<std::string> convertIdToToken(std::int64_t id) const override;
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::set<std::int64_t>& allLanguageTokens() const override { return allLanguageTokens_; }

    // Groups by complete characters when the text tokens are mostly in a
    // script written without spaces ("zh", "ja", "th", "lo", "my", "yue"),
    // otherwise into space-separated words.
    WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override;

    [[nodiscard]] const platform::ByteLevelBPETokenizer& tokenizer() const noexcept { return *tokenizer_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& tokenizerFolder() const noexcept { return tokenizerFolder_; }

private:
    [[nodiscard]] SpecialTokens resolveSpecialTokens() const;
    [[nodiscard]] std::set<std::int64_t> resolveLanguageTokens() const;
    // Calls emit(piece, ids) for each group of ids that decodes completely.
    template <typename Emit>
    void forEachUnicodeGroup(const std::vector<std::int64_t>& tokens, Emit&& emit) const;
    [[nodiscard]] WordTokens splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const;
    [[nodiscard]] WordTokens splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const;

    std::shared_ptr<const platform::ByteLevelBPETokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::set<std::int64_t> allLanguageTokens_;
};

} // namespace vocalith
