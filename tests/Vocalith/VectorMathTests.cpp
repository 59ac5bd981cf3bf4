/*
 * Checks logSumExp, argmax and maxScaled of VectorMath on float rows. The log-sum-exp results are
 * held against a reference worked out here in double precision, the maxima against positions
 * placed by hand. Row lengths such as 7, 8, 13 and 19 take in rows that are no multiple of eight,
 * so leftover elements count as well.
 */
#include "Vocalith/VectorMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace vocalith {
namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

TEST(VectorMathTest, LogSumExpMatchesDoublePrecisionForAnyLengthAndScale)
{
    std::mt19937 engine(4);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    for (std::size_t length : {1u, 7u, 8u, 13u, 1000u, 51865u}) {
        std::vector<float> values(length);
        for (auto& value : values) value = normal(engine);
        // Minus infinity adds exp(-inf) = 0 to the sum. In the row of length 1 it lands on index
        // 0, the single element, so nothing finite is left.
        values[length / 2] = minusInfinity;
        for (float scale : {1.0f, 2.5f, 0.3f}) {
            double largest = -INFINITY;
            for (float v : values) largest = std::max(largest, static_cast<double>(v) * scale);
            double sum = 0.0;
            for (float v : values) sum += std::exp(static_cast<double>(v) * scale - largest);
            // With one element, largest stays -inf and -inf - -inf is NaN, so the reference for
            // that length is set by hand.
            const double expected = length == 1 ? -INFINITY : largest + std::log(sum);
            const float got = VectorMath::logSumExp(values, scale);
            if (length == 1) {
                EXPECT_EQ(got, minusInfinity);
            } else {
                // The absolute 1e-6 keeps the tolerance usable where the expected value is near
                // zero.
                EXPECT_NEAR(got, expected, 1e-5 * std::fabs(expected) + 1e-6) << length << " x " << scale;
            }
        }
    }
    EXPECT_EQ(VectorMath::logSumExp(std::vector<float>(9, minusInfinity)), minusInfinity);
}

TEST(VectorMathTest, ArgmaxTakesTheFirstLargestAndSkipsNaN)
{
    std::vector<float> values(21, 0.0f);
    values[3] = std::numeric_limits<float>::quiet_NaN();
    values[9] = 2.0f;
    values[17] = 2.0f;
    values[20] = 1.5f;
    EXPECT_EQ(VectorMath::argmax(values), 9u);
    EXPECT_EQ(VectorMath::maxScaled(values, 1.0f), 2.0f);
    EXPECT_EQ(VectorMath::argmax(std::vector<float>(5, minusInfinity)), 0u);
    EXPECT_EQ(VectorMath::argmax(std::vector<float>(19, minusInfinity)), 0u);

    // Equal maxima in different lanes and groups, and in the partial last group.
    struct Case {
        std::vector<std::size_t> maxima;
        std::size_t expected;
    };
    // For {10, 5} the answer is 5. Taken in groups of eight, 10 sits in lane 2 and 5 in lane 5, so
    // choosing by lane before group would wrongly give 10.
    for (const Case& c : {Case{{10, 5}, 5}, Case{{13, 18}, 13}, Case{{18}, 18}, Case{{0, 7}, 0}}) {
        std::vector<float> row(19, -1.0f);
        for (auto at : c.maxima) row[at] = 3.0f;
        EXPECT_EQ(VectorMath::argmax(row), c.expected);
    }
}

} // namespace
} // namespace vocalith
