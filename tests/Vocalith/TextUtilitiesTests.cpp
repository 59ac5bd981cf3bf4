/*
 * Checks that compressionRatio puts repetitive and varied input on opposite sides of 2.4, for
 * token ids and for text.
 */
#include "Vocalith/TextUtilities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace vocalith {
namespace {

TEST(TextUtilitiesTest, ARepeatedPhraseCrossesTheFallbackThresholdWhereVariedTokensDoNot)
{
    const std::vector<std::int64_t> phrase{440, 1169, 257, 1332, 13, 4162, 318, 257};
    std::vector<std::int64_t> repeated;
    for (int i = 0; i < 25; ++i) repeated.insert(repeated.end(), phrase.begin(), phrase.end());
    // The fixed seed repeats the same draw on each run. Both lists have 200 tokens, 25 times 8, so
    // size does not skew the comparison.
    std::mt19937 engine(5);
    std::uniform_int_distribution<std::int64_t> id(0, 50256);
    std::vector<std::int64_t> varied(repeated.size());
    for (auto& token : varied) token = id(engine);

    EXPECT_GT(compressionRatio(repeated), 2.4f);
    EXPECT_LT(compressionRatio(varied), 2.4f);
    EXPECT_GT(compressionRatio(repeated), 3 * compressionRatio(varied));
}

TEST(TextUtilitiesTest, TextFormMeasuresTheUtf8BytesAndTheEmptyTextIsInfinite)
{
    // The explicit string_view picks the text overload; empty text must give infinity.
    EXPECT_EQ(compressionRatio(std::string_view("")), std::numeric_limits<float>::infinity());
    std::string repeated;
    for (int i = 0; i < 40; ++i) repeated += "over and over again ";
    EXPECT_GT(compressionRatio(std::string_view(repeated)), 2.4f);
    EXPECT_LT(compressionRatio(std::string_view("The quick brown fox jumps over the lazy dog.")), 2.4f);
}

} // namespace
} // namespace vocalith
