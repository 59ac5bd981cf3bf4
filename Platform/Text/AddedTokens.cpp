/*
 * Finds literal tokens in a text and cuts the text around them. The constructor takes over the
 * list and builds three indexes on it: content to position, id to position, and the candidate
 * lengths for each first byte. split walks the text byte by byte and asks matchAt at each offset,
 * which tries those lengths and looks each substring up through byContent. White space is absorbed
 * in split after a match is found, so it plays no part in choosing the token.
 */
#include "Platform/Text/AddedTokens.hpp"

#include "Platform/Text/Excerpt.hpp"
#include "Platform/Text/UTF8CodePoints.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <stdexcept>

namespace platform {
namespace {

// A negative code point is not a word character; the range check also keeps it away from the
// Unicode property lookup.
bool isWordCharacter(UChar32 codePoint) noexcept
{
    return codePoint == '_' || (codePoint >= 0 && (U_GET_GC_MASK(codePoint) & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
}

bool isSpace(UChar32 codePoint) noexcept { return codePoint >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(codePoint)); }

} // namespace

AddedTokens::AddedTokens(std::vector<AddedToken> tokens) : tokens_(std::move(tokens)), lengthsByFirstByte_(256)
{
    for (std::size_t index = 0; index < tokens_.size(); ++index) {
        const AddedToken& token = tokens_[index];
        if (token.content.empty()) {
            throw std::invalid_argument("the added token with id " + std::to_string(token.id) + " has no content");
        }
        if (!byContent_.emplace(token.content, index).second) {
            throw std::invalid_argument("the added token " + Excerpt::quoted(token.content) + " is listed twice");
        }
        if (!byId_.emplace(token.id, index).second) {
            throw std::invalid_argument("the id " + std::to_string(token.id) + " is given to two added tokens");
        }
        auto& lengths = lengthsByFirstByte_[static_cast<unsigned char>(token.content.front())];
        // Each length is listed once, so "<s>" and "<t>" share the entry 3 and matchAt needs one
        // lookup for both.
        if (std::find(lengths.begin(), lengths.end(), token.content.size()) == lengths.end()) {
            lengths.push_back(token.content.size());
        }
    }
    // Sorting through reverse iterators gives descending order, which makes the first accepted hit
    // in matchAt the longest one.
    for (auto& lengths : lengthsByFirstByte_) std::sort(lengths.rbegin(), lengths.rend());
}

const AddedToken* AddedTokens::byContent(std::string_view content) const
{
    const auto found = byContent_.find(content);
    return found == byContent_.end() ? nullptr : &tokens_[found->second];
}

const AddedToken* AddedTokens::byId(std::int64_t id) const
{
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &tokens_[found->second];
}

std::optional<AddedTokens::Match> AddedTokens::matchAt(std::string_view text, std::size_t offset) const
{
    for (const std::size_t length : lengthsByFirstByte_[static_cast<unsigned char>(text[offset])]) {
        if (length > text.size() - offset) continue;
        const AddedToken* token = byContent(text.substr(offset, length));
        if (token == nullptr) continue;
        if (token->singleWord) {
            std::size_t ignored = 0;
            const bool startsWord = offset == 0 || !isWordCharacter(UTF8CodePoints::before(text, offset, ignored));
            const bool endsWord = offset + length == text.size() || !isWordCharacter(UTF8CodePoints::at(text, offset + length, ignored));
            // A token touching a word character is passed over, and the next shorter length still
            // gets its chance.
            if (!startsWord || !endsWord) continue;
        }
        return Match{offset, offset + length, token};
    }
    return std::nullopt;
}

std::vector<AddedTokens::Piece> AddedTokens::split(std::string_view text) const
{
    std::vector<Piece> pieces;
    std::size_t pieceStart = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto match = tokens_.empty() ? std::nullopt : matchAt(text, offset);
        if (!match) {
            ++offset;
            continue;
        }
        std::size_t begin = match->begin;
        std::size_t end = match->end;
        std::size_t length = 0;
        // Stopping at pieceStart keeps space already taken by an earlier token from being taken
        // again. In "a <m> b" with both flags set, the match 2..5 widens to 1..6 and the pieces
        // are "a", "<m>" and "b".
        if (match->token->lstrip) {
            while (begin > pieceStart && isSpace(UTF8CodePoints::before(text, begin, length))) begin -= length;
        }
        if (match->token->rstrip) {
            while (end < text.size() && isSpace(UTF8CodePoints::at(text, end, length))) end += length;
        }
        if (begin > pieceStart) pieces.push_back({text.substr(pieceStart, begin - pieceStart), std::nullopt});
        // The piece shows only the matched content; the widened range decides where the
        // neighbouring plain text ends and resumes.
        pieces.push_back({text.substr(match->begin, match->end - match->begin), match->token->id});
        pieceStart = end;
        offset = end;
    }
    if (pieceStart < text.size()) pieces.push_back({text.substr(pieceStart), std::nullopt});
    return pieces;
}

} // namespace platform
