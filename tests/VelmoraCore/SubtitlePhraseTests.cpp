/*
 * Checks how a phrase joins its lines, and which defaults and mode names the split options carry.
 * The mode names are tested in both directions, from enum to text and back.
 */
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraCore/PhraseSplitOptions.hpp"
#include "SubtitlePrinters.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

TEST(SubtitlePhraseTest, TextJoinsTheLinesWithLineFeeds)
{
    // Line feeds stand only between lines, so two empty lines give one. No lines and one empty
    // line both give empty text.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{""}, ""},
        {{"Привет всем"}, "Привет всем"},
        {{"first line", "second"}, "first line\nsecond"},
        {{"", ""}, "\n"},
    };
    for (const auto& [lines, text] : cases) {
        SCOPED_TRACE(text);
        // The outer parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        EXPECT_EQ((SubtitlePhrase{lines, 0, 1, {}}).text(), text);
    }
}

TEST(PhraseSplitOptionsTest, DefaultsAndModeRawValues)
{
    const PhraseSplitOptions options;
    EXPECT_EQ(options.mode, PhraseSplitOptions::Mode::phrases);
    EXPECT_EQ(options.maxLines, 2);
    EXPECT_EQ(options.maxCharsPerLine, 32);
    EXPECT_EQ(options.pauseThreshold, 0.6);
    EXPECT_EQ(options.maxDuration, 7.0);
    EXPECT_EQ(options.minDuration, 1.0);
    EXPECT_EQ(options.frameDuration, std::nullopt);

    for (const auto mode : {PhraseSplitOptions::Mode::phrases, PhraseSplitOptions::Mode::oneWord}) {
        EXPECT_EQ(PhraseSplitOptions::modeFromRawValue(PhraseSplitOptions::rawValue(mode)), mode);
    }
    // The round trip above would pass with other spellings too; these literals fix the exact text.
    EXPECT_EQ(PhraseSplitOptions::rawValue(PhraseSplitOptions::Mode::phrases), "phrases");
    EXPECT_EQ(PhraseSplitOptions::rawValue(PhraseSplitOptions::Mode::oneWord), "oneWord");
    for (const char* text : {"", "Phrases", "oneword", "one_word", " phrases", "words"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PhraseSplitOptions::modeFromRawValue(text), std::nullopt);
    }
}

} // namespace
} // namespace velmora
