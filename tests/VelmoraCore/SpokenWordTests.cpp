/*
 * Checks how SpokenWord cleans its text, moves its times and compares. Construction and shifting
 * both trim the text, and equality covers text, times and probability.
 */
#include "VelmoraCore/SpokenWord.hpp"
#include "SubtitlePrinters.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// Only the ends are trimmed, including U+00A0, U+3000, U+0085 and U+2028; the double space inside
// the last case survives.
TEST(SpokenWordTest, TrimsUnicodeWhitespaceAndKeepsTheRest)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  hello\n", "hello"},
        {" ", ""},
        {"\u00A0Привет,\u2028", "Привет,"},
        {"\u3000👍🏽\u0085", "👍🏽"},
        {"\t не  так \r\n", "не  так"},
    };
    for (const auto& [input, trimmed] : cases) {
        SCOPED_TRACE(input);
        const SpokenWord word(input, 2.5, 1.5, 0.25F);
        EXPECT_EQ(word.text, trimmed);
        // No validation: an end before the start is kept as given.
        EXPECT_EQ(word.start, 2.5);
        EXPECT_EQ(word.end, 1.5);
        EXPECT_EQ(word.probability, std::optional<float>(0.25F));
    }
}

TEST(SpokenWordTest, ShiftingMovesBothTimesAndTrimsAgain)
{
    SpokenWord word("слово", 1.0, 2.0, 0.5F);
    // Assigning the field directly skips the constructor's trimming, so the spaces stay until
    // shifted() builds its result.
    word.text = " слово\n";
    const SpokenWord shifted = word.shifted(1.5);
    EXPECT_EQ(shifted, SpokenWord("слово", 2.5, 3.5, 0.5F));
    // Times are not clamped at zero: start 0 shifted by -1 becomes -1.
    EXPECT_EQ(SpokenWord("a", 0, 1).shifted(-1), SpokenWord("a", -1, 0));
}

TEST(SpokenWordTest, AnAbsentProbabilityDiffersFromAPresentOne)
{
    EXPECT_EQ(SpokenWord("a", 0, 1), SpokenWord(" a", 0, 1, std::nullopt));
    // A probability of zero is still a present value.
    EXPECT_NE(SpokenWord("a", 0, 1), SpokenWord("a", 0, 1, 0.0F));
    EXPECT_NE(SpokenWord("a", 0, 1, 0.5F), SpokenWord("a", 0, 1, 0.75F));
}

} // namespace
} // namespace velmora
