/*
 * Checks the text helpers and the segment lookup against exact results. The text rows include
 * input that is empty or becomes empty, and the lookup varies the start time of otherwise alike
 * segments.
 */
#include "Vocalith/Extensions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vocalith {
namespace {

TEST(ExtensionsTest, NormalizesCaseHyphensPunctuationAndSpaces)
{
    // A hyphen turns into a space before runs of spaces shrink to one, so "spaces -- here" ends up
    // with a single gap. A tab inside the text is kept, though one at either end is trimmed.
    const struct {
        std::string text;
        std::string normalized;
    } cases[] = {
        {"Hello-World, Again!", "hello world again"},
        {"  Several   spaces -- here  ", "several spaces here"},
        {"«Ёлки», сказал Он…", "ёлки сказал он"},
        {"\n\tTabs\tstay\r\n", "tabs\tstay"},
        {"!!!", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized(c.text), c.normalized) << c.text;
}

TEST(ExtensionsTest, TrimsSpecialTokenCharactersAtBothEnds)
{
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|0.00|>"), "0.00");
    // The same characters between other text are kept, since trimming stops at the first character
    // that is not one of them.
    EXPECT_EQ(trimmingSpecialTokenCharacters("a<|>b"), "a<|>b");
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|>"), "");
    EXPECT_EQ(trimmingSpecialTokenCharacters(""), "");
}

TEST(ExtensionsTest, ContainsComparesStartsExactly)
{
    const auto segment = [](float start) {
        TranscriptionSegment s;
        s.start = start;
        s.end = start + 1;
        return s;
    };
    const std::vector<TranscriptionSegment> segments = {segment(1.0F), segment(2.5F), segment(std::numeric_limits<float>::quiet_NaN())};
    EXPECT_TRUE(contains(segments, segment(2.5F)));
    // nextafter gives the closest float above 2.5, so even the smallest difference counts as
    // another start.
    EXPECT_FALSE(contains(segments, segment(std::nextafter(2.5F, 3.0F))));
    // The list does hold a NaN start, but NaN is not equal to itself and is not found.
    EXPECT_FALSE(contains(segments, segment(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_FALSE(contains({}, segment(1.0F)));
}

} // namespace
} // namespace vocalith
