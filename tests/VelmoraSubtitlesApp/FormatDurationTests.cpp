/*
 * Checks both forms of formatDuration(): with one argument it writes Russian units, with a
 * localizer it takes them from the interface language. The second test ties the forms together by
 * demanding equal text for Russian.
 */
#include "VelmoraSubtitlesApp/FormatDuration.hpp"

#include "AppTestSupport.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

TEST(FormatDurationTest, SecondsBelowAMinuteMinutesAbove)
{
    struct Case {
        double seconds;
        std::string text;
    };
    // From 60 on, seconds are cut, not rounded: 125.9 is 2 min 05. Below 60 one decimal is
    // rounded, and -1.25, exactly halfway, goes to the even digit, -1.2. The last value is 2^63
    // minutes, one more than a signed 64-bit integer holds, so it is written in seconds, as NaN
    // and the infinities are.
    const std::vector<Case> cases = {
        {0, "0.0 с"},
        {12.34, "12.3 с"},
        {59.96, "60.0 с"}, // rounded, yet still below the minute limit
        {60, "1 мин 00 с"},
        {125.9, "2 мин 05 с"},
        {3599.99, "59 мин 59 с"},
        {7325, "122 мин 05 с"},
        {-1.25, "-1.2 с"},
        {std::numeric_limits<double>::quiet_NaN(), "nan с"},
        {std::numeric_limits<double>::infinity(), "inf с"},
        {-std::numeric_limits<double>::infinity(), "-inf с"},
        {9223372036854775807.0 * 60, "553402322211286548480.0 с"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatDuration(c.seconds), c.text);
    }
}

// The windows' estimates: units in the interface language, numbers as the
// log writes them, so a Russian estimate reads as the log's.
TEST(FormatDurationTest, TheWindowsEstimatesSpeakTheInterfaceLanguage)
{
    const auto table = [](const char* language) { return StringTable::forLocalisation(AppPaths::resourcesFolder(), {language}); };
    // Both languages are alive at once, so the units must come from the localizer passed in.
    const apptest::InterfaceLanguage russian(AppLanguage::russian, table("ru"));
    const apptest::InterfaceLanguage english(AppLanguage::english, table("en"));
    struct Case {
        double seconds;
        std::string russian;
        std::string english;
    };
    const std::vector<Case> cases = {
        {2, "2.0 с", "2.0 s"},
        {12.34, "12.3 с", "12.3 s"},
        {60, "1 мин 00 с", "1 min 00 s"},
        {125.9, "2 мин 05 с", "2 min 05 s"},
        {std::numeric_limits<double>::quiet_NaN(), "nan с", "nan s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.russian);
        EXPECT_EQ(formatDuration(c.seconds, russian.localizer()), c.russian);
        EXPECT_EQ(formatDuration(c.seconds, russian.localizer()), formatDuration(c.seconds));
        EXPECT_EQ(formatDuration(c.seconds, english.localizer()), c.english);
    }
}

} // namespace
} // namespace velmora::app
