#include "VelmoraSubtitlesApp/Windows/Controls/TimeText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::app {
namespace {

TEST(TimeText, ReadsMinutesSecondsAndMilliseconds)
{
    const struct {
        double seconds;
        const char* text;
    } rows[] = {
        {0, "00:00.000"},
        {59.9999, "00:59.999"},
        {75.5, "01:15.500"},
        {3725.25, "62:05.250"},
        {-1, "00:00.000"},
        {std::nan(""), "00:00.000"},
        {std::numeric_limits<double>::infinity(), "00:00.000"},
        // Beyond 64-bit milliseconds the conversion would be undefined.
        {1e300, "00:00.000"},
        // Past 32-bit milliseconds the arithmetic stays exact.
        {3'000'000.0, "50000:00.000"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TimeText::minutesSeconds(row.seconds).toStdString(), row.text) << row.seconds;
    }
}

} // namespace
} // namespace velmora::app
