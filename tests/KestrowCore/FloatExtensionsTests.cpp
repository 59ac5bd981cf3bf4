/*
 * Checks rounding of a float to a number of decimals, with ties going away from zero.
 */
#include "KestrowCore/FloatExtensions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrow {
namespace {

TEST(FloatExtensionsTest, RoundsHalvesAwayFromZero)
{
    struct Case {
        float value;
        int decimals;
        float expected;
    };
    // 0.125 and 2.5 are exact in binary and therefore true ties; rounding to even would give 0.12
    // and 2 instead.
    const std::vector<Case> cases = {
        {0.125f, 2, 0.13f}, {-0.125f, 2, -0.13f}, {1.23456f, 2, 1.23f},  {2.5f, 0, 3.0f},     {-2.5f, 0, -3.0f},
        {0.4999f, 0, 0.0f}, {1.0f, 3, 1.0f},      {0.98765f, 3, 0.988f}, {123.0f, 0, 123.0f}, {0.0f, 2, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(rounded(c.value, c.decimals), c.expected);
    }
}

} // namespace
} // namespace kestrow
