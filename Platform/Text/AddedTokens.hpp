#pragma once

#include "Platform/Text/StringHash.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// A token matched in the text as a whole before pre-tokenization.
struct AddedToken {
    std::int64_t id = 0;
    std::string content{};
    // Matches only where no letter, digit or "_" touches it on either side.
    bool singleWord = false;
    // White space before (lstrip) or after (rstrip) the token belongs to it.
    bool lstrip = false;
    bool rstrip = false;
    // Whether the text is normalised before matching; the tokenizers read here
    // have no normaliser, so it changes nothing.
    bool normalized = false;
    // Special tokens are the ones a decoder may be asked to skip.
    bool special = false;

    friend bool operator==(const AddedToken&, const AddedToken&) = default;
};

// Finds added tokens in a text: at each position the longest token that
// matches, the leftmost match first.
class AddedTokens {
public:
    // One piece of a split text: plain text, or an added token (id set).
    struct Piece {
        std::string_view text;
        std::optional<std::int64_t> id;
    };

    AddedTokens() = default;
    // Throws std::invalid_argument for an empty content or a content or id
    // given twice.
    explicit AddedTokens(std::vector<AddedToken> tokens);

    [[nodiscard]] const std::vector<AddedToken>& tokens() const noexcept { return tokens_; }
    [[nodiscard]] const AddedToken* byContent(std::string_view content) const;
    [[nodiscard]] const AddedToken* byId(std::int64_t id) const;

    // The text cut at the added tokens. Plain pieces are never empty; the text
    // a token absorbs by lstrip or rstrip belongs to no piece.
    [[nodiscard]] std::vector<Piece> split(std::string_view text) const;

private:
    struct Match {
        std::size_t begin;
        std::size_t end;
        const AddedToken* token;
    };
    [[nodiscard]] std::optional<Match> matchAt(std::string_view text, std::size_t offset) const;

    std::vector<AddedToken> tokens_;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> byContent_;
    std::unordered_map<std::int64_t, std::size_t> byId_;
    // For each first byte, the distinct content lengths starting with it,
    // longest first.
    std::vector<std::vector<std::size_t>> lengthsByFirstByte_;
};

} // namespace platform
