/*
 * Checks font lookup, font metrics and the caret offsets of a laid-out line. A Font is made from a
 * family name and a size, and a TextLine measures a text in it. The expected families hold only
 * under the font configuration that the test program sets, while the metric checks compare sizes,
 * widths and offsets with one another instead of with fixed numbers.
 */
#include "Platform/Text/Font.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::text {
namespace {

TEST(FontTest, UnknownNamesResolveToASubstitute)
{
    for (const std::string name : {"DejaVu Sans", "Gill Sans", "Helvetica", "No Such Font 12345", ""}) {
        SCOPED_TRACE(name);
        Font font(name, 84);
        EXPECT_FALSE(font.familyName().empty());
        // Looking up a name alone and building a font from it must choose the same family, or text
        // would be reported in one font and measured in another.
        EXPECT_EQ(Font::matchedFamily(name), font.familyName());
        EXPECT_GT(font.ascent(), 0);
        EXPECT_GT(font.descent(), 0);
        EXPECT_GE(font.leading(), 0);
        // Descent is positive here, so the sum is the line's height; twice the size is a loose
        // bound that catches metrics left in unscaled font units.
        EXPECT_LT(font.ascent() + font.descent(), 84 * 2);
    }
}

// Every test program measures in fonts-dejavu-core's fonts alone (the font
// configuration its main sets): a machine's other fonts, such as
// fonts-noto-mono's monospace or fonts-urw-base35's Helvetica, never answer.
TEST(FontTest, TheTestsMeasureInDejaVuAlone)
{
    const std::pair<std::string, std::string> cases[] = {
        {"monospace", "DejaVu Sans Mono"},      {"sans-serif", "DejaVu Sans"},     {"serif", "DejaVu Serif"},
        {"Helvetica", "DejaVu Sans"},           {"Noto Sans Mono", "DejaVu Sans"}, {"Nimbus Sans", "DejaVu Sans"},
        {"Droid Sans Fallback", "DejaVu Sans"},
    };
    for (const auto& [name, family] : cases) {
        EXPECT_EQ(Font::matchedFamily(name), family) << name;
    }
}

TEST(FontTest, MetricsScaleWithSize)
{
    Font small("DejaVu Sans", 10);
    Font large("DejaVu Sans", 100);
    // Ten times the size must give ten times the metrics to within 1e-9, which rounding to whole
    // pixels would break.
    EXPECT_NEAR(large.ascent(), small.ascent() * 10, 1e-9);
    EXPECT_NEAR(large.descent(), small.descent() * 10, 1e-9);
    EXPECT_NEAR(TextLine("Hello", large).typographicWidth(), TextLine("Hello", small).typographicWidth() * 10, 1e-9);
}

TEST(TextLineTest, CaretOffsetsFollowTheText)
{
    Font font("DejaVu Sans", 84);
    struct Case {
        std::string text;
        // Also the caret index of the line's end. "ok 😀 go" counts 3 + 2 + 3 = 8.
        long length; // UTF-16 code units
    };
    const std::vector<Case> cases = {
        {"Hello world", 11},
        {"Привет мир", 10},
        {"e\xCC\x81t\xC3\xA9", 4},          // combining accent, then a precomposed one
        {"ok \xF0\x9F\x98\x80 go", 8},       // an emoji is two UTF-16 units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TextLine line(c.text, font);
        EXPECT_GT(line.typographicWidth(), 0);
        EXPECT_EQ(line.offsetForStringIndex(0), 0);
        EXPECT_DOUBLE_EQ(line.offsetForStringIndex(c.length), line.typographicWidth());
        // Indexes outside the text are clamped: past the end gives the full width, and below zero
        // gives 0.
        EXPECT_DOUBLE_EQ(line.offsetForStringIndex(c.length + 5), line.typographicWidth());
        EXPECT_EQ(line.offsetForStringIndex(-1), 0);
        double previous = 0;
        for (long i = 0; i <= c.length; ++i) {
            // Neighbours may be equal, since an index can fall inside an emoji's two units or
            // before a combining accent; the caret must just never move back.
            EXPECT_GE(line.offsetForStringIndex(i), previous) << "index " << i;
            previous = line.offsetForStringIndex(i);
        }
    }
}

TEST(TextLineTest, WordsSitWhereTheJoinedLineSetsThem)
{
    Font font("DejaVu Sans", 40);
    TextLine line("ab cdef", font);
    // Index 2 is the caret between "b" and the blank, so the offset equals the width of "ab" set
    // alone.
    double afterFirst = line.offsetForStringIndex(2);
    EXPECT_NEAR(afterFirst, TextLine("ab", font).typographicWidth(), 1e-6);
    EXPECT_GT(line.offsetForStringIndex(3), afterFirst); // the blank has width
    EXPECT_GT(TextLine("ab cdefg", font).typographicWidth(), line.typographicWidth());
    EXPECT_EQ(TextLine("", font).typographicWidth(), 0);
}

} // namespace
} // namespace platform::text
