#pragma once

#include "Platform/Text/StringHash.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// The byte-pair model of byte-level BPE: a vocabulary of token texts written
// in the byte-level alphabet and the merge rules in priority order.
class BPEModel {
public:
    // Token ids must lie below this bound, which also caps the vocabulary.
    static constexpr std::int64_t maximumTokenCount = 1 << 20;

    // Throws std::invalid_argument naming the first problem: an empty
    // vocabulary, an id outside [0, maximumTokenCount), two texts with one id,
    // a byte whose symbol is missing, a merge naming a symbol missing from the
    // vocabulary, or a merge whose joined text is missing. A rule repeated
    // later keeps its first priority.
    BPEModel(std::vector<std::pair<std::string, std::int64_t>> vocabulary, const std::vector<std::pair<std::string, std::string>>& merges);

    // Token texts are kept once, in the map's nodes; moving keeps the nodes.
    BPEModel(const BPEModel&) = delete;
    BPEModel& operator=(const BPEModel&) = delete;
    BPEModel(BPEModel&&) noexcept = default;
    BPEModel& operator=(BPEModel&&) noexcept = default;

    [[nodiscard]] std::optional<std::int64_t> tokenToId(std::string_view token) const;
    [[nodiscard]] const std::string* idToToken(std::int64_t id) const;
    // The bytes a token stands for; null for ids not in the vocabulary.
    [[nodiscard]] const std::string* bytesOf(std::int64_t id) const;
    // One past the highest id.
    [[nodiscard]] std::int64_t idBound() const noexcept { return static_cast<std::int64_t>(tokens_.size()); }

    // Appends the ids of one pre-token given as raw bytes: starting from one
    // symbol per byte, repeatedly merges the adjacent pair of the best rule,
    // the leftmost first among equals. O(n log n) in the length of the bytes.
    void encode(std::string_view bytes, std::vector<std::int64_t>& ids) const;

private:
    struct Merge {
        std::uint32_t rank;
        std::int32_t result;
    };

    // The merge table is open-addressed with linear probing over a power-of-two
    // number of slots: its lookup is the inner loop of encoding.
    struct MergeSlot {
        std::uint64_t key;
        Merge merge;
    };
    static constexpr std::uint64_t emptyKey = ~std::uint64_t{0};

    [[nodiscard]] std::size_t slotOf(std::uint64_t key) const noexcept;
    // The slot holding the key, or else the first empty one on its probe path.
    [[nodiscard]] std::size_t probe(std::uint64_t key) const noexcept;
    // Keeps the first merge of a pair.
    void insertMerge(std::uint64_t key, Merge merge);
    [[nodiscard]] const Merge* mergeOf(std::int32_t left, std::int32_t right) const;
    std::int32_t requireSymbol(const std::string& symbol) const;

    std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> ids_;
    // Index = id: the text in ids_, null for ids the vocabulary skips.
    std::vector<const std::string*> tokens_;
    std::vector<std::string> bytes_;
    std::vector<MergeSlot> mergeSlots_;
    int mergeShift_ = 64;
    // Id of each byte's character.
    std::array<std::int32_t, 256> byteIds_{};
};

} // namespace platform
