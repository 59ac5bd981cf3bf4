/*
 * Checks the text names of the title styles and the flags that decide which parts a style uses.
 * Names must survive a round trip, and the hash of a style must equal the hash of its name as a
 * string_view.
 */
#include "VelmoraCore/SubtitleTitleStyle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(SubtitleTitleStyleTest, RawValuesRoundTripExactly)
{
    for (SubtitleTitleStyle style : {SubtitleTitleStyle::plain, SubtitleTitleStyle::basic,
                                     SubtitleTitleStyle::focusBlur, SubtitleTitleStyle::karaokeGradient}) {
        SCOPED_TRACE(std::string(rawValue(style)));
        EXPECT_EQ(subtitleTitleStyleFromRawValue(rawValue(style)), style);
        EXPECT_EQ(std::hash<SubtitleTitleStyle>{}(style), std::hash<std::string_view>{}(rawValue(style)));
    }
    // One literal ties a name to its style, which the round trip alone cannot do.
    EXPECT_EQ(subtitleTitleStyleFromRawValue("focusBlur"), SubtitleTitleStyle::focusBlur);
    // Matching is exact: other case, outer spaces, empty text and a shortened name all give
    // nullopt.
    for (const char* text : {"FocusBlur", " plain", "plain ", "", "karaoke"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(subtitleTitleStyleFromRawValue(text), std::nullopt);
    }
}

TEST(SubtitleTitleStyleTest, FlagsPerStyle)
{
    struct Case {
        SubtitleTitleStyle style;
        bool styled, divider, focus, karaoke;
    };
    // The flags build on each other: basic turns on two, focusBlur adds the blur, and
    // karaokeGradient keeps that blur and adds its own.
    const std::vector<Case> cases = {
        {SubtitleTitleStyle::plain, false, false, false, false},
        {SubtitleTitleStyle::basic, true, true, false, false},
        {SubtitleTitleStyle::focusBlur, true, true, true, false},
        {SubtitleTitleStyle::karaokeGradient, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.style)));
        EXPECT_EQ(usesStyledBasicTitle(c.style), c.styled);
        EXPECT_EQ(usesCustomDivider(c.style), c.divider);
        EXPECT_EQ(usesFocusBlur(c.style), c.focus);
        EXPECT_EQ(usesKaraokeGradient(c.style), c.karaoke);
    }
}

} // namespace
} // namespace velmora
