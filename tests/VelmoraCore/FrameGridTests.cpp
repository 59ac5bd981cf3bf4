/*
 * Feeds seconds and an optional frame duration to FrameGrid::snap and compares the exact fraction
 * it returns. Rows cover ordinary rounding, ties, the grid used without a frame, and inputs that
 * have no representable result.
 */
#include "VelmoraCore/FrameGrid.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "Printers.hpp"

namespace velmora {
namespace {

TEST(FrameGridTest, SnapRoundsToFramesHalvesAwayFromZero)
{
    struct Case {
        double seconds;
        std::optional<RationalTime> frame;
        std::optional<RationalTime> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // With a frame, the count of frames is rounded and multiplied back: 2.0 s is about 59.94
    // frames of 1001/30000, so 60 frames give 1001/500. Ties go outward, as 0.1 s at 1/25 is 2.5
    // frames and becomes 3, while -0.06 s is -1.5 and becomes -2. Without a frame the step is a
    // millisecond. An input that rounds to zero yields a zero time, which differs from the nullopt
    // given for NaN, infinity or overflow.
    const std::vector<Case> cases = {
        {2.0, RationalTime(1001, 30000), RationalTime(1001, 500)},
        {0.5, std::nullopt, RationalTime(1, 2)},
        {0.1, RationalTime(1, 25), RationalTime(3, 25)},
        {0.1, std::nullopt, RationalTime(1, 10)},
        {0.1, RationalTime(1, 4), RationalTime()},
        {4.5, RationalTime(1, 25), RationalTime(113, 25)},
        {-0.0005, std::nullopt, RationalTime(-1, 1000)},
        {-0.06, RationalTime(1, 25), RationalTime(-2, 25)},
        {2.0, RationalTime(), RationalTime(2, 1)}, // a zero frame is no grid
        {nan, std::nullopt, std::nullopt},
        {inf, RationalTime(1, 25), std::nullopt},
        {1e300, std::nullopt, std::nullopt},
        {1e17, RationalTime(1001, 30000), std::nullopt}, // 1001 x 3e18 frames overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.seconds << " on " << (c.frame ? c.frame->fcpxmlString() : "none"));
        EXPECT_EQ(FrameGrid::snap(c.seconds, c.frame), c.expected);
    }
}

} // namespace
} // namespace velmora
