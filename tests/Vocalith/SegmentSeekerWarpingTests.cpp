#include "Vocalith/SegmentSeeker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Vocalith/WhisperError.hpp"
#include "tests/Support/MultiArrayFixtures.hpp"

namespace vocalith {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

MLMultiArray matrixOf(std::int64_t rows, std::int64_t columns, const std::vector<double>& values,
                      MLMultiArrayDataType type = MLMultiArrayDataType::float32)
{
    return testsupport::arrayOf({rows, columns}, type, values);
}

// Every monotone path from (0, 0) to (rows - 1, columns - 1) in unit steps right, down or
// diagonal, the one with the largest weight sum (least negated cost) kept.
struct BruteForce {
    const std::vector<double>& weights;
    std::int64_t rows, columns;
    AlignmentPath best{};
    double bestCost = std::numeric_limits<double>::infinity();

    void walk(AlignmentPath& path, std::int64_t i, std::int64_t j, double cost)
    {
        path.textIndices.push_back(i);
        path.timeIndices.push_back(j);
        cost -= weights[static_cast<std::size_t>(i * columns + j)];
        if (i == rows - 1 && j == columns - 1) {
            if (cost < bestCost) {
                bestCost = cost;
                best = path;
            }
        } else {
            if (i + 1 < rows && j + 1 < columns) walk(path, i + 1, j + 1, cost);
            if (i + 1 < rows) walk(path, i + 1, j, cost);
            if (j + 1 < columns) walk(path, i, j + 1, cost);
        }
        path.textIndices.pop_back();
        path.timeIndices.pop_back();
    }
};

AlignmentPath bruteForcePath(const std::vector<double>& weights, std::int64_t rows, std::int64_t columns)
{
    BruteForce search{weights, rows, columns};
    AlignmentPath path;
    search.walk(path, 0, 0, 0.0);
    return search.best;
}

// A path that starts at (0, 0), ends at the last cell and moves by one row, one column or both.
void expectConnectedPath(const AlignmentPath& path, std::int64_t rows, std::int64_t columns)
{
    ASSERT_FALSE(path.textIndices.empty());
    ASSERT_EQ(path.textIndices.size(), path.timeIndices.size());
    EXPECT_EQ(path.textIndices.front(), 0);
    EXPECT_EQ(path.timeIndices.front(), 0);
    EXPECT_EQ(path.textIndices.back(), rows - 1);
    EXPECT_EQ(path.timeIndices.back(), columns - 1);
    for (std::size_t p = 1; p < path.textIndices.size(); ++p) {
        const auto di = path.textIndices[p] - path.textIndices[p - 1];
        const auto dj = path.timeIndices[p] - path.timeIndices[p - 1];
        EXPECT_TRUE((di == 0 || di == 1) && (dj == 0 || dj == 1) && di + dj > 0) << "step " << p;
    }
}

struct Size {
    std::int64_t rows;
    std::int64_t columns;
};

void PrintTo(const Size& c, std::ostream* os) { *os << c.rows << "x" << c.columns; }

class WarpingBruteForceTest : public ::testing::TestWithParam<Size> {};

// Random weights make the least-cost path unique, so the warping must find exactly it.
TEST_P(WarpingBruteForceTest, FindsTheLeastCostMonotonePath)
{
    const auto [rows, columns] = GetParam();
    std::mt19937 engine(static_cast<unsigned>(rows * 100 + columns));
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> weights(static_cast<std::size_t>(rows * columns));
        for (auto& w : weights) w = uniform(engine);
        const auto path = SegmentSeeker().dynamicTimeWarping(matrixOf(rows, columns, weights));
        EXPECT_EQ(path, bruteForcePath(weights, rows, columns)) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WarpingBruteForceTest,
                         ::testing::Values(Size{1, 1}, Size{1, 6}, Size{6, 1}, Size{2, 2}, Size{2, 7}, Size{7, 2}, Size{3, 4}, Size{4, 3},
                                           Size{5, 5}, Size{4, 7}),
                         [](const auto& info) { return std::to_string(info.param.rows) + "x" + std::to_string(info.param.columns); });

// Ties are settled by the cell rule, which prefers the left move; with many ties the path
// must still join the first cell to the last.
TEST(WarpingTest, PathsOverTiedWeightsStayConnected)
{
    std::mt19937 engine(5);
    std::uniform_int_distribution<int> bit(0, 1);
    for (const auto [rows, columns] : {Size{1, 5}, Size{5, 1}, Size{3, 3}, Size{4, 9}, Size{9, 4}}) {
        std::vector<double> weights(static_cast<std::size_t>(rows * columns));
        for (auto& w : weights) w = bit(engine);
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns));
        expectConnectedPath(SegmentSeeker().dynamicTimeWarping(matrixOf(rows, columns, weights)), rows, columns);
    }
}

struct TieCase {
    std::string name;
    Size size;
    std::vector<double> weights;
    AlignmentPath expected;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class WarpingTieTest : public ::testing::TestWithParam<TieCase> {};

TEST_P(WarpingTieTest, FollowsTheCellRule)
{
    const TieCase& c = GetParam();
    EXPECT_EQ(SegmentSeeker().dynamicTimeWarping(matrixOf(c.size.rows, c.size.columns, c.weights, MLMultiArrayDataType::float16)),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Matrices, WarpingTieTest,
                         ::testing::Values(TieCase{"single", {1, 1}, {0.5}, {{0}, {0}}},
                                           // At the last cell all three candidates tie and the left move wins.
                                           TieCase{"identity", {2, 2}, {1, 0, 0, 1}, {{0, 1, 1}, {0, 0, 1}}},
                                           TieCase{
                                               "twoTokens", {2, 4}, {0.9, 0.1, 0, 0, 0, 0.2, 0.8, 0.1}, {{0, 0, 1, 1, 1}, {0, 1, 1, 2, 3}}},
                                           // Zeros everywhere: left along the last row, then up to the first cell.
                                           TieCase{"zeros", {2, 3}, {0, 0, 0, 0, 0, 0}, {{0, 1, 1, 1}, {0, 0, 1, 2}}}),
                         [](const auto& info) { return info.param.name; });

TEST(WarpingTest, CellRuleSendsEveryOtherTieLeft)
{
    struct Cell {
        double diagonal, up, left, value;
        std::pair<double, int> expected;
    };
    const std::vector<Cell> cells{
        {0, 1, 2, 0.5, {-0.5, 0}}, // diagonal strictly smallest
        {1, 0, 2, 0.0, {0.0, 1}},  // up strictly smallest
        {2, 1, 0, 0.0, {0.0, 2}},  // left strictly smallest
        {1, 1, 2, 0.0, {2.0, 2}},  // diagonal and up tie below left: left, with the larger cost
        {1, 1, 1, 0.5, {0.5, 2}},  // all tie
        {2, 1, 1, 0.0, {1.0, 2}},  // up and left tie
        {1, 2, 1, 0.0, {1.0, 2}},  // diagonal and left tie
    };
    for (const auto& c : cells)
        EXPECT_EQ(SegmentSeeker::minCostAndTrace(c.diagonal, c.up, c.left, c.value), c.expected)
            << c.diagonal << " " << c.up << " " << c.left;
}

// NaN or infinite weights carry no alignment; they must not steer the path off the matrix.
TEST(WarpingTest, NonFiniteWeightsStillGiveAPathInsideTheMatrix)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf, -inf}) {
        for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
            std::vector<double> weights(12, bad);
            weights[5] = 1.0;
            expectConnectedPath(SegmentSeeker().dynamicTimeWarping(matrixOf(3, 4, weights, type)), 3, 4);
        }
    }
    // Doubles beyond the float range would overflow a path's sum.
    expectConnectedPath(
        SegmentSeeker().dynamicTimeWarping(matrixOf(2, 3, {1e308, -1e308, 1e308, -1e308, 1e308, 1e308}, MLMultiArrayDataType::float64)), 2,
        3);
}

TEST(WarpingTest, MatricesThatAreNotTwoDimensionalAreRefused)
{
    const std::vector<std::vector<std::int64_t>> shapes{{4}, {1, 2, 3}, {0, 3}, {3, 0}};
    for (const auto& shape : shapes) {
        try {
            (void)SegmentSeeker().dynamicTimeWarping(MLMultiArray(shape, MLMultiArrayDataType::float32));
            FAIL() << "expected an error for " << shape.size() << " dimensions";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Case::segmentingFailed);
            EXPECT_EQ(error.message(), "Invalid alignment matrix shape");
        }
    }
}

TEST(WarpingTest, BacktraceEndsOnAnyTable)
{
    // A table without moves: every cell counts as diagonal, the border leads home.
    const AlignmentPath path = SegmentSeeker().backtrace(TraceMatrix(3, 5));
    EXPECT_EQ(path.textIndices, (std::vector<std::int64_t>{-1, -1, 0, 1}));
    EXPECT_EQ(path.timeIndices, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(SegmentSeeker().backtrace(TraceMatrix(1, 1)), AlignmentPath{});
    EXPECT_EQ(SegmentSeeker().backtrace(TraceMatrix(0, 0)), AlignmentPath{});
}

} // namespace
} // namespace vocalith
