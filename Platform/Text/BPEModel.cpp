/*
 * Turns raw bytes into token ids by applying ranked merge rules, and maps between token texts, ids
 * and bytes. The constructor checks the vocabulary first, then fills the per-byte start symbols,
 * then the merge table, since each step looks up texts stored by the one before. encode starts
 * with one symbol per byte and uses a heap of candidate pairs to pick the next merge, with mergeOf
 * as its lookup. The tables do not change after construction; the working buffers of encode belong
 * to the calling thread.
 */
#include "Platform/Text/BPEModel.hpp"

#include "Platform/Text/ByteLevelAlphabet.hpp"
#include "Platform/Text/Excerpt.hpp"
#include "Platform/Text/UTF8CodePoints.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace platform {
namespace {

// The left id fills the high 32 bits and the right id the low 32, so (1, 2) gives
// 0x0000000100000002. Going through uint32_t stops sign extension of the right id from spilling
// into the left half. Vocabulary ids are non-negative, so no real pair equals emptyKey, which is
// all ones.
std::uint64_t pairKey(std::int32_t left, std::int32_t right) noexcept
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

// The raw bytes a byte-level token text stands for. A character outside the
// alphabet keeps its own UTF-8 bytes, so nothing of a token is lost.
std::string bytesOfToken(std::string_view token)
{
    std::string bytes;
    bytes.reserve(token.size());
    std::size_t offset = 0;
    while (offset < token.size()) {
        std::size_t length = 0;
        const std::int32_t codePoint = UTF8CodePoints::at(token, offset, length);
        const auto byte = codePoint < 0 ? std::nullopt : ByteLevelAlphabet::byteOf(static_cast<char32_t>(codePoint));
        if (byte) {
            bytes.push_back(static_cast<char>(*byte));
        } else {
            bytes.append(token.data() + offset, length);
        }
        // The step is the length reported by the decoder, so that length must be at least one for
        // ill-formed bytes too, or the loop would not end.
        offset += length;
    }
    return bytes;
}

// A candidate merge of the symbol at `position` with its right neighbour.
struct Candidate {
    // The index of the rule in the merge list, lower being better. encode also compares it later
    // to tell whether the entry is still current.
    std::uint32_t rank;
    std::uint32_t position;
    // Orders the heap so that the best rule, then the leftmost pair, is on top.
    friend bool operator>(const Candidate& a, const Candidate& b) noexcept
    {
        return a.rank != b.rank ? a.rank > b.rank : a.position > b.position;
    }
};

// A node of a doubly linked list laid over a vector. Links are indices, with -1 for no neighbour,
// and a merge only relinks nodes, so positions held in the heap stay meaningful.
struct Symbol {
    std::int32_t id; // -1 once merged into its left neighbour
    std::int32_t previous;
    std::int32_t next;
};

} // namespace

BPEModel::BPEModel(std::vector<std::pair<std::string, std::int64_t>> vocabulary,
                   const std::vector<std::pair<std::string, std::string>>& merges)
{
    if (vocabulary.empty()) {
        throw std::invalid_argument("the vocabulary is empty");
    }
    if (static_cast<std::int64_t>(vocabulary.size()) > maximumTokenCount) {
        throw std::invalid_argument("the vocabulary has " + std::to_string(vocabulary.size()) + " entries; at most " +
                                    std::to_string(maximumTokenCount) + " are supported");
    }
    std::int64_t highest = 0;
    for (const auto& [token, id] : vocabulary) {
        if (id < 0 || id >= maximumTokenCount) {
            throw std::invalid_argument("the id " + std::to_string(id) + " of " + Excerpt::quoted(token) + " is outside 0..." +
                                        std::to_string(maximumTokenCount - 1));
        }
        highest = std::max(highest, id);
    }
    // Sized by the highest id, not by the entry count: ids 0, 1 and 5 give six slots, with 2 to 4
    // left null.
    tokens_.assign(static_cast<std::size_t>(highest) + 1, nullptr);
    bytes_.resize(tokens_.size());
    // Short bucket chains: the merges below look up three texts each.
    ids_.max_load_factor(0.5F);
    // Reserving after the load factor is set makes the bucket count follow from 0.5.
    ids_.reserve(vocabulary.size());
    for (auto& [token, id] : vocabulary) {
        const std::string*& slot = tokens_[static_cast<std::size_t>(id)];
        if (slot != nullptr) {
            throw std::invalid_argument("the id " + std::to_string(id) + " is given to both " + Excerpt::quoted(*slot) + " and " +
                                        Excerpt::quoted(token));
        }
        // The bytes must be taken before the next statement moves the text away.
        bytes_[static_cast<std::size_t>(id)] = bytesOfToken(token);
        // Points at the key inside the map node, whose address survives rehashing. If a text
        // appears again under another id, ids_ keeps the first id and both slots point at the one
        // stored text.
        slot = &ids_.emplace(std::move(token), static_cast<std::int32_t>(id)).first->first;
    }
    // Without a symbol for every byte, text holding that byte could not be encoded.
    const auto& characters = ByteLevelAlphabet::characters();
    for (std::size_t byte = 0; byte < 256; ++byte) {
        const auto found = ids_.find(characters[byte]);
        if (found == ids_.end()) {
            throw std::invalid_argument("the vocabulary lacks \"" + characters[byte] + "\", the symbol of byte " + std::to_string(byte));
        }
        byteIds_[byte] = found->second;
    }
    // A power of two at least twice the rule count leaves half the slots or more empty, which lets
    // probe end. 50,000 rules need 100,000 slots and get 131,072, or 2^17, so mergeShift_ becomes
    // 64 - 17 = 47.
    std::size_t slots = 16;
    while (slots < 2 * merges.size()) slots *= 2;
    mergeSlots_.assign(slots, MergeSlot{emptyKey, Merge{}});
    mergeShift_ = 64 - std::countr_zero(slots);
    std::string joinedText;
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
        const auto& [left, right] = merges[rank];
        const std::int32_t leftId = requireSymbol(left);
        const std::int32_t rightId = requireSymbol(right);
        joinedText.assign(left).append(right);
        const auto joined = ids_.find(joinedText);
        if (joined == ids_.end()) {
            throw std::invalid_argument("the merge " + Excerpt::quoted(left + " " + right) + " makes " + Excerpt::quoted(joinedText) +
                                        ", which is not in the vocabulary");
        }
        // The position in the list becomes the priority, so reordering the rules changes the
        // encoding.
        insertMerge(pairKey(leftId, rightId), Merge{static_cast<std::uint32_t>(rank), joined->second});
    }
}

std::int32_t BPEModel::requireSymbol(const std::string& symbol) const
{
    const auto found = ids_.find(symbol);
    if (found == ids_.end()) {
        throw std::invalid_argument("a merge names " + Excerpt::quoted(symbol) + ", which is not in the vocabulary");
    }
    return found->second;
}

std::optional<std::int64_t> BPEModel::tokenToId(std::string_view token) const
{
    const auto found = ids_.find(token);
    if (found == ids_.end()) {
        return std::nullopt;
    }
    return found->second;
}

const std::string* BPEModel::idToToken(std::int64_t id) const
{
    if (id < 0 || id >= idBound()) {
        return nullptr;
    }
    return tokens_[static_cast<std::size_t>(id)];
}

const std::string* BPEModel::bytesOf(std::int64_t id) const
{
    // A gap in the ids has an empty string in bytes_, so the null text pointer is what tells it
    // from a known token.
    if (idToToken(id) == nullptr) {
        return nullptr;
    }
    return &bytes_[static_cast<std::size_t>(id)];
}

// The shift keeps as many top bits as the base-two logarithm of the slot count, so the result is
// always a valid index.
std::size_t BPEModel::slotOf(std::uint64_t key) const noexcept
{
    // Fibonacci hashing: the high bits of the product spread neighbouring ids.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> mergeShift_);
}

std::size_t BPEModel::probe(std::uint64_t key) const noexcept
{
    // With a power-of-two size the mask wraps the walk from the last slot back to slot 0.
    const std::size_t mask = mergeSlots_.size() - 1;
    std::size_t slot = slotOf(key);
    while (mergeSlots_[slot].key != key && mergeSlots_[slot].key != emptyKey) slot = (slot + 1) & mask;
    return slot;
}

void BPEModel::insertMerge(std::uint64_t key, Merge merge)
{
    // probe stops at the pair's slot when it is already there, so the first merge stays.
    MergeSlot& entry = mergeSlots_[probe(key)];
    if (entry.key != key) entry = {key, merge};
}

const BPEModel::Merge* BPEModel::mergeOf(std::int32_t left, std::int32_t right) const
{
    const std::uint64_t key = pairKey(left, right);
    const MergeSlot& entry = mergeSlots_[probe(key)];
    return entry.key == key ? &entry.merge : nullptr;
}

// With the rules "a b" (rank 0) and "ab ab" (rank 1), the bytes "abab" start with candidates at 0
// and 2. Merging at 0 and then at 2 creates the pair "ab ab", which is offered at 0 with rank 1,
// and its merge leaves a single id.
void BPEModel::encode(std::string_view bytes, std::vector<std::int64_t>& ids) const
{
    // Buffers reused across calls of one thread: encoding allocates little.
    thread_local std::vector<Symbol> symbols;
    thread_local std::vector<Candidate> heap;
    symbols.clear();
    heap.clear();
    for (const char byte : bytes) {
        const auto index = static_cast<std::int32_t>(symbols.size());
        symbols.push_back({byteIds_[static_cast<unsigned char>(byte)], index - 1, index + 1});
    }
    if (symbols.empty()) {
        return;
    }
    // The loop gave the last symbol a link past the end; this closes the list. back() needs the
    // early return above for empty input.
    symbols.back().next = -1;
    // Queues the pair starting at this position if a rule exists for it; the last symbol has no
    // pair.
    const auto offer = [&](std::int32_t position) {
        const Symbol& left = symbols[static_cast<std::size_t>(position)];
        if (left.next < 0) return;
        if (const Merge* merge = mergeOf(left.id, symbols[static_cast<std::size_t>(left.next)].id)) {
            heap.push_back({merge->rank, static_cast<std::uint32_t>(position)});
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
        }
    };
    // The first pairs go in at once: building the heap whole is linear.
    for (std::size_t position = 0; position + 1 < symbols.size(); ++position) {
        if (const Merge* merge = mergeOf(symbols[position].id, symbols[position + 1].id)) {
            heap.push_back({merge->rank, static_cast<std::uint32_t>(position)});
        }
    }
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        const Candidate candidate = heap.back();
        heap.pop_back();
        Symbol& left = symbols[candidate.position];
        // The symbol was merged away or has become the last one since the entry was queued.
        if (left.id < 0 || left.next < 0) continue;
        Symbol& right = symbols[static_cast<std::size_t>(left.next)];
        const Merge* merge = mergeOf(left.id, right.id);
        // A stale entry: the pair changed since it was offered.
        if (merge == nullptr || merge->rank != candidate.rank) continue;
        // The left symbol takes the result and the right one is unlinked. These references stay
        // valid because symbols does not grow in this loop; offer adds to heap only.
        left.id = merge->result;
        right.id = -1;
        left.next = right.next;
        if (left.next >= 0) symbols[static_cast<std::size_t>(left.next)].previous = static_cast<std::int32_t>(candidate.position);
        // Only the pairs on either side of the new symbol have changed, so only these are offered
        // again.
        if (left.previous >= 0) offer(left.previous);
        offer(static_cast<std::int32_t>(candidate.position));
    }
    // Merges fold into the left symbol, so position 0 is never removed and remains the head of the
    // list.
    for (std::int32_t position = 0; position >= 0; position = symbols[static_cast<std::size_t>(position)].next) {
        ids.push_back(symbols[static_cast<std::size_t>(position)].id);
    }
}

} // namespace platform
