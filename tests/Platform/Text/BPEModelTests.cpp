/*
 * Checks how BPEModel ranks its merge rules when one is listed twice. A small vocabulary and a
 * list of rules build a model, which then encodes "abc", where two rules want the same letter.
 */
#include "Platform/Text/BPEModel.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

using velmora::tools::WhisperTokenizerFiles::byteCharacter;

// Every byte's symbol under its byte value, then "ab" (256) and "bc" (257).
std::vector<std::pair<std::string, std::int64_t>> lettersVocabulary()
{
    // A single byte's id is its value, so expected ids can be written as letters: 'c' is 99.
    std::vector<std::pair<std::string, std::int64_t>> vocabulary;
    for (int byte = 0; byte < 256; ++byte) vocabulary.emplace_back(byteCharacter(static_cast<unsigned char>(byte)), byte);
    vocabulary.emplace_back("ab", 256);
    vocabulary.emplace_back("bc", 257);
    return vocabulary;
}

// The last two rows repeat the best rule at the end. Were the later listing to count, "a b" would
// drop from rank 0 to rank 2, behind "b c" at 1, and the third row would give {'a', 257}.
TEST(BPEModelTest, TheFirstListingOfARuleSetsItsRank)
{
    // In "abc" the two rules compete for the "b": the better-ranked one wins it.
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::string>> merges;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"ab first", {{"a", "b"}, {"b", "c"}}, {256, 'c'}},
        {"bc first", {{"b", "c"}, {"a", "b"}}, {'a', 257}},
        {"ab first, listed again last", {{"a", "b"}, {"b", "c"}, {"a", "b"}}, {256, 'c'}},
        {"bc first, listed again last", {{"b", "c"}, {"a", "b"}, {"b", "c"}}, {'a', 257}},
    };
    for (const auto& c : cases) {
        const BPEModel model(lettersVocabulary(), c.merges);
        std::vector<std::int64_t> ids;
        model.encode("abc", ids);
        EXPECT_EQ(ids, c.expected) << c.label;
    }
}

} // namespace
} // namespace platform
