/*
 * Joins the added tokens, the pre-tokenizer and the byte-pair model into encoding and decoding.
 * encode splits the text at added tokens, whose ids go straight to the output, and sends the plain
 * pieces through encodePlainText and encodePreTokens to the model. The post-processing template is
 * applied last, to the whole sequence. Decoding joins the bytes of each id and repairs the UTF-8
 * once at the end.
 */
#include "Platform/Text/ByteLevelBPETokenizer.hpp"

#include "Platform/Text/GPT2PreTokenizer.hpp"
#include "Platform/Text/LossyUTF8.hpp"

#include <algorithm>
#include <utility>

namespace platform {

ByteLevelBPETokenizer::ByteLevelBPETokenizer(BPEModel model, AddedTokens addedTokens, ByteLevelPreTokenization preTokenization,
                                             PostProcessingTemplate postProcessing)
    : model_(std::move(model)),
      addedTokens_(std::move(addedTokens)),
      preTokenization_(preTokenization),
      postProcessing_(std::move(postProcessing))
{
    // The array spans both id ranges: a model bound of 100 and a highest added id of 120 give 121
    // entries.
    std::int64_t bound = model_.idBound();
    for (const AddedToken& token : addedTokens_.tokens()) bound = std::max(bound, token.id + 1);
    addedIndexById_.assign(static_cast<std::size_t>(bound), -1);
    for (std::size_t index = 0; index < addedTokens_.tokens().size(); ++index) {
        addedIndexById_[static_cast<std::size_t>(addedTokens_.tokens()[index].id)] = static_cast<std::int32_t>(index);
    }
}

std::optional<std::int64_t> ByteLevelBPETokenizer::tokenToId(std::string_view token) const
{
    if (const AddedToken* added = addedTokens_.byContent(token)) {
        return added->id;
    }
    return model_.tokenToId(token);
}

std::optional<std::string> ByteLevelBPETokenizer::idToToken(std::int64_t id) const
{
    if (const AddedToken* added = addedTokens_.byId(id)) {
        return added->content;
    }
    if (const std::string* token = model_.idToToken(id)) {
        return *token;
    }
    return std::nullopt;
}

std::vector<std::int64_t> ByteLevelBPETokenizer::encode(std::string_view text, bool addSpecialTokens) const
{
    std::vector<std::int64_t> encoded;
    // A starting guess of one id per three bytes, with a little spare; the vector still grows if
    // needed.
    encoded.reserve(text.size() / 3 + 4);
    for (const AddedTokens::Piece& piece : addedTokens_.split(text)) {
        if (piece.id) {
            encoded.push_back(*piece.id);
        } else {
            encodePlainText(piece.text, encoded);
        }
    }
    if (!addSpecialTokens || postProcessing_.items.empty()) {
        return encoded;
    }
    std::vector<std::int64_t> processed;
    for (const auto& item : postProcessing_.items) {
        // The sequence item copies the encoded ids, so a template without one drops them and one
        // with two repeats them.
        const auto& ids = item.isSequence ? encoded : item.ids;
        processed.insert(processed.end(), ids.begin(), ids.end());
    }
    return processed;
}

void ByteLevelBPETokenizer::encodePlainText(std::string_view text, std::vector<std::int64_t>& ids) const
{
    // Applies to each plain piece, including those after an added token, not just the start of the
    // text. front() needs a non-empty piece, which split guarantees.
    if (preTokenization_.addPrefixSpace && text.front() != ' ') {
        std::string prefixed(1, ' ');
        prefixed.append(text);
        encodePreTokens(prefixed, ids);
    } else {
        encodePreTokens(text, ids);
    }
}

void ByteLevelBPETokenizer::encodePreTokens(std::string_view text, std::vector<std::int64_t>& ids) const
{
    if (!preTokenization_.useRegex) {
        model_.encode(text, ids);
        return;
    }
    for (const std::string_view preToken : GPT2PreTokenizer::split(text)) model_.encode(preToken, ids);
}

std::string_view ByteLevelBPETokenizer::bytesOf(std::int64_t id) const
{
    if (id < 0 || id >= static_cast<std::int64_t>(addedIndexById_.size())) return {};
    // Added tokens win over a vocabulary entry with the same id, as in idToToken.
    if (const std::int32_t added = addedIndexById_[static_cast<std::size_t>(id)]; added >= 0) {
        return addedTokens_.tokens()[static_cast<std::size_t>(added)].content;
    }
    const std::string* tokenBytes = model_.bytesOf(id);
    return tokenBytes == nullptr ? std::string_view() : std::string_view(*tokenBytes);
}

std::string ByteLevelBPETokenizer::decode(const std::vector<std::int64_t>& ids) const
{
    std::string bytes;
    // Joining before the repair matters because one character may be spread over several tokens:
    // "é" as the separate bytes C3 and A9 is valid only once they are side by side.
    for (const std::int64_t id : ids) bytes += bytesOf(id);
    return decodingUTF8Lossily(bytes);
}

} // namespace platform
