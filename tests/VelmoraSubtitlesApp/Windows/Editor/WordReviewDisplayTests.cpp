/*
 * Checks how a reviewed word is shown in the editor: its severity, flag and colour, the coloured
 * runs over a text, the tooltip and the time span. Tokens built by hand go straight to the display
 * functions, so no window is needed. The first test fixes the severity bounds that the run and
 * tooltip tests then rely on.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/ReviewTestSupport.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora::app;
using namespace velmora::app::windowstest;
namespace display = velmora::app::WordReviewDisplay;

namespace {

TEST(WordReviewDisplayTest, SeverityAndColourFollowTheProbabilityBounds)
{
    struct Case {
        std::optional<float> probability;
        // The severity the token carries. It decides alone when there is no probability; otherwise
        // the worse of the two readings wins, so 0.9 with a critical token stays critical.
        WordReviewSeverity own;
        bool edited;
        WordReviewSeverity displayed;
        // An edited word is not flagged even when its displayed severity is critical, as the last
        // row shows.
        bool flagged;
        QColor color;
    };
    // The lower bound belongs to the milder side: 0.5 is still uncertain, while 0.49 is critical
    // even though its token says uncertain.
    const Case cases[] = {
        {0.75F, WordReviewSeverity::normal, false, WordReviewSeverity::normal, false, Theme::text()},
        {0.5F, WordReviewSeverity::normal, false, WordReviewSeverity::uncertain, true, display::uncertainColor()},
        {0.49F, WordReviewSeverity::uncertain, false, WordReviewSeverity::critical, true, display::criticalColor()},
        {std::nullopt, WordReviewSeverity::uncertain, false, WordReviewSeverity::uncertain, true, display::uncertainColor()},
        {std::nullopt, WordReviewSeverity::normal, false, WordReviewSeverity::normal, false, Theme::text()},
        {0.6F, WordReviewSeverity::critical, false, WordReviewSeverity::critical, true, display::criticalColor()},
        {0.9F, WordReviewSeverity::critical, false, WordReviewSeverity::critical, true, display::criticalColor()},
        {0.2F, WordReviewSeverity::critical, true, WordReviewSeverity::critical, false, Theme::userEdited()},
    };
    for (const auto& c : cases) {
        const auto made = token({"w", c.probability, c.own, c.edited});
        const std::string label = (c.probability ? std::to_string(*c.probability) : "none") + " " + std::to_string(static_cast<int>(c.own));
        EXPECT_EQ(display::displayedSeverity(made), c.displayed) << label;
        EXPECT_EQ(display::isFlagged(made), c.flagged) << label;
        EXPECT_EQ(display::wordColor(made), c.color) << label;
    }
}

TEST(WordReviewDisplayTest, WordsAreMatchedToTokensByPositionAndBlanksStayUncoloured)
{
    const auto normal = token({"a", 0.9F});
    const auto critical = token({"b", 0.1F});
    using Runs = std::vector<display::ColourRun>;
    // Token texts play no part: "ab" takes the colour of token "a" because both come first.
    // Offsets count the blanks, so two leading spaces put "ab" at 2 and the tab puts "cd" at 5.
    EXPECT_EQ(display::colourRuns(QStringLiteral("  ab\tcd\nef "), {normal, critical}),
              (Runs{{2, 2, Theme::text()}, {5, 2, display::criticalColor()}})); // "ef" has no token
    EXPECT_EQ(display::colourRuns(QStringLiteral("   "), {normal}), Runs{});
    EXPECT_EQ(display::colourRuns(QString(), {normal}), Runs{});
    EXPECT_EQ(display::colourRuns(QStringLiteral("x y"), {}), Runs{});
}

TEST(WordReviewDisplayTest, TooltipListsEditedAndFlaggedWordsWithTheirReasons)
{
    ModelFixture f;
    const Localizer& text = f.model->text();
    EXPECT_EQ(display::reviewHelp(text, {token({"ok", 0.9F})}), QStringLiteral("Все слова распознаны уверенно"));
    EXPECT_EQ(display::reviewHelp(text, {}), QStringLiteral("Все слова распознаны уверенно"));
    const std::vector<WordReviewToken> tokens = {
        token({"ok", 0.9F}),
        token({"low", 0.42F, WordReviewSeverity::normal, false, "уверенность Whisper"}),
        token({"bare", std::nullopt, WordReviewSeverity::uncertain, false, "нет пословной оценки"}),
        token({"typed", std::nullopt, WordReviewSeverity::normal, true, "изменено пользователем"}),
    };
    // "ok" is left out, and "low" is listed for its 0.42 although its own severity is normal.
    // Without a probability the percentage is dropped. "typed" appears because it was edited, not
    // because it is flagged.
    EXPECT_EQ(display::reviewHelp(text, tokens),
              QStringLiteral("low (42%): уверенность Whisper\nbare: нет пословной оценки\ntyped: изменено пользователем"));
}

TEST(WordReviewDisplayTest, TimeSpanReadsMinutesSecondsAndMilliseconds)
{
    // Minutes run past 59 instead of turning into hours: 3725.25 s is 62 × 60 + 5.25.
    EXPECT_EQ(display::timeSpan(75.5, 3725.25), QStringLiteral("01:15.500 — 62:05.250"));
    // Milliseconds are cut, not rounded; rounding 59.9999 would carry into the next minute.
    EXPECT_EQ(display::timeSpan(0, 59.9999), QStringLiteral("00:00.000 — 00:59.999"));
    // Negative and NaN times both read as zero.
    EXPECT_EQ(display::timeSpan(-3, std::nan("")), QStringLiteral("00:00.000 — 00:00.000"));
}

} // namespace
