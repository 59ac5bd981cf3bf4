#include "VelmoraSubtitlesApp/FormatDuration.hpp"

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

} // namespace
} // namespace velmora::app
