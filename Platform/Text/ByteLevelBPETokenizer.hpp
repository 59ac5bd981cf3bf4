#pragma once

#include "Platform/Text/AddedTokens.hpp"
#include "Platform/Text/BPEModel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How text is cut before the byte-pair model sees it.
struct ByteLevelPreTokenization {
    // A piece that does not begin with a space gets one.
    bool addPrefixSpace = false;
    // Cut with the GPT-2 pattern; otherwise each piece is one pre-token.
    bool useRegex = true;
};

// The ids put around an encoded text: items in order, each either the
// encoded sequence or fixed ids. No items: the ids as they are.
struct PostProcessingTemplate {
    struct Item {
        bool isSequence = false;
        std::vector<std::int64_t> ids{};
    };
    std::vector<Item> items{};
};

// A byte-level BPE tokenizer: added tokens, the GPT-2 pre-tokenizer, the
// byte-pair model, a template post-processor and the byte-level decoder.
// Immutable once built; every operation may run on any thread at once.
class ByteLevelBPETokenizer {
public:
    ByteLevelBPETokenizer(BPEModel model, AddedTokens addedTokens, ByteLevelPreTokenization preTokenization,
                          PostProcessingTemplate postProcessing);

    // The id of a token text: added tokens first, then the vocabulary.
    [[nodiscard]] std::optional<std::int64_t> tokenToId(std::string_view token) const;
    // The text of an id: an added token's content, else the vocabulary's
    // byte-level text (a leading space shows as "Ġ").
    [[nodiscard]] std::optional<std::string> idToToken(std::int64_t id) const;

    // Ids of the text. Invalid UTF-8 is encoded byte for byte, as the byte
    // alphabet allows. With `addSpecialTokens` the post-processing template
    // puts its ids around the result.
    [[nodiscard]] std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = true) const;

    // Text of the ids, special tokens kept: added tokens give their content as
    // it is, vocabulary tokens their bytes; the bytes are read as UTF-8 with
    // one U+FFFD per maximal ill-formed subpart. Unknown ids give nothing.
    [[nodiscard]] std::string decode(const std::vector<std::int64_t>& ids) const;

    // The bytes one id contributes to a decoded text before the UTF-8 repair:
    // an added token's content, a vocabulary token's bytes; empty for unknown
    // ids. decodingUTF8Lossily of the concatenation is decode().
    [[nodiscard]] std::string_view bytesOf(std::int64_t id) const;

    [[nodiscard]] const AddedTokens& addedTokens() const noexcept { return addedTokens_; }

private:
    void encodePlainText(std::string_view text, std::vector<std::int64_t>& ids) const;
    void encodePreTokens(std::string_view text, std::vector<std::int64_t>& ids) const;

    BPEModel model_;
    AddedTokens addedTokens_;
    // Index into addedTokens_.tokens() of each id, -1 for vocabulary ids: a
    // plain array lookup per id keeps decoding cheap.
    std::vector<std::int32_t> addedIndexById_;
    ByteLevelPreTokenization preTokenization_;
    PostProcessingTemplate postProcessing_;
};

} // namespace platform
