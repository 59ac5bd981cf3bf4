/*
 * Runs small programs that reshape, reorder, slice, join, pad and fill tensors, and compares the
 * results with values worked out by hand. Most tests go through runOne, which feeds a single input
 * x holding 0, 1, 2 and so on, so an element's value is also its row-major position in x and a
 * misplaced element shows up by its number. Tests that need several inputs or results write their
 * program text themselves, call run and look the results up by name. Invalid requests are expected
 * to throw RuntimeError.
 */
#include "CoreMLTestSupport.hpp"

#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace platform::coreml::testing {
namespace {

std::vector<float> iota(std::size_t n)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

// Wraps one operation in a program and returns its result y. The text in call must stop at its
// closing parenthesis, since the name attribute and semicolon are appended here. Any xType other
// than "fp32" gets an int32 input of zeros instead of the counting values.
Tensor runOne(const Shape& xShape, const std::string& resultType, const std::string& call, const std::string& opset = "ios18",
              const std::string& xType = "fp32")
{
    const auto out = run(
        program13(tensorType(xShape, xType) + " x", "            " + resultType + " y = " + call + "[name = string(\"y\")];", "y", opset),
        {{"x", xType == "fp32" ? f32(xShape, iota(static_cast<std::size_t>(runtime::elementCount(xShape))))
                               : i32(xShape, std::vector<std::int32_t>(static_cast<std::size_t>(runtime::elementCount(xShape)), 0))}});
    return out.at("y");
}

TEST(ShapeOpsTest, ReshapeZeroFollowsTheOpsetRule)
{
    struct Case {
        std::string opset;
        Shape x;
        std::vector<std::int64_t> shape;
        Shape expected; // empty: the reshape is invalid
    };
    // A -1 takes what the other sizes leave of x's elements: {0, 4, -1} on 24 elements gives 24 /
    // (2 * 4) = 3. Under the right-aligned rule {0, 0, -1} on {3, 4} puts the first 0 left of x,
    // so it becomes 1, the second takes 3, and -1 becomes 12 / 3 = 4.
    const std::vector<Case> cases = {
        {"ios16", {2, 3, 4}, {0, 4, -1}, {2, 4, 3}}, // same length: 0 copies x.shape[i]
        {"ios16", {2, 3, 4}, {0, -1}, {}},           // other length: 0 is a zero size, -1 cannot be inferred
        {"ios17", {2, 3, 4}, {0, -1}, {3, 8}},       // aligned from the right: 0 takes x.shape[1]
        {"ios17", {2, 3, 4}, {-1, 0, 0}, {2, 3, 4}}, {"ios17", {3, 4}, {0, 0, -1}, {1, 3, 4}}, // a 0 left of x's dimensions becomes 1
        {"ios18", {2, 3, 4}, {4, -1}, {4, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opset + " " + runtime::shapeText(c.x) + " -> " + intVector(c.shape));
        const std::string call = "reshape(shape = " + intVector(c.shape) + ", x = x)";
        // The declared type fixes only the rank, with one ? for each requested size, so the sizes
        // compared below come from the reshape and are not given by the program text.
        std::string type = "tensor<fp32, [";
        for (std::size_t i = 0; i < c.shape.size(); ++i) type += (i ? ", ?" : "?");
        type += "]>";
        if (c.expected.empty()) {
            EXPECT_THROW((void)runOne(c.x, type, call, c.opset), runtime::RuntimeError);
            continue;
        }
        const Tensor y = runOne(c.x, type, call, c.opset);
        EXPECT_EQ(y.shape(), c.expected);
        EXPECT_EQ(values(y), iota(static_cast<std::size_t>(runtime::elementCount(c.x))));
    }
}

TEST(ShapeOpsTest, TransposeExpandSqueezeMoveDimensions)
{
    // Result dimension d is dimension perm[d] of x, so y[k][i][j] is x[i][j][k], whose value is i
    // * 12 + j * 4 + k; the result begins 0, 4, 8, 12.
    const Tensor t = runOne({2, 3, 4}, "tensor<fp32, [4, 2, 3]>", "transpose(perm = " + intVector({2, 0, 1}) + ", x = x)");
    std::vector<float> expected;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j) expected.push_back(static_cast<float>(i * 12 + j * 4 + k));
    EXPECT_EQ(values(t), expected);
    // Negative axes count in the result's rank, not x's: with four result dimensions -2 means 2,
    // which puts the new ones at 0 and 2.
    EXPECT_EQ(runOne({2, 3}, "tensor<fp32, [1, 2, 1, 3]>", "expand_dims(axes = " + intVector({0, -2}) + ", x = x)").shape(),
              (Shape{1, 2, 1, 3}));
    // Squeezing a dimension that is not 1 leaves it alone.
    EXPECT_EQ(runOne({1, 3, 1}, "tensor<fp32, [3, 1]>", "squeeze(axes = " + intVector({0}) + ", x = x)").shape(), (Shape{3, 1}));
    EXPECT_EQ(runOne({1, 3, 1}, "tensor<fp32, [1, 3]>", "squeeze(axes = " + intVector({1, 2}) + ", x = x)").shape(), (Shape{1, 3}));
    EXPECT_EQ(runOne({1, 3, 1}, "tensor<fp32, [3]>", "squeeze(x = x)").shape(), (Shape{3}));
}

TEST(ShapeOpsTest, ReverseFlattenAndIdentity)
{
    EXPECT_EQ(values(runOne({2, 3}, "tensor<fp32, [2, 3]>", "reverse(axes = " + intVector({1}) + ", x = x)")),
              (std::vector<float>{2, 1, 0, 5, 4, 3}));
    EXPECT_EQ(values(runOne({2, 3}, "tensor<fp32, [2, 3]>", "reverse(x = x)")), (std::vector<float>{5, 4, 3, 2, 1, 0}));
    // The axis splits the dimensions into two groups that are multiplied out: -1 leaves 2 * 3 = 6
    // before it and 4 from it on.
    EXPECT_EQ(runOne({2, 3, 4}, "tensor<fp32, [6, 4]>", "flatten2d(axis = int32(-1), x = x)").shape(), (Shape{6, 4}));
    EXPECT_EQ(values(runOne({2, 2}, "tensor<fp32, [2, 2]>", "identity(x = x)")), (std::vector<float>{0, 1, 2, 3}));
}

TEST(ShapeOpsTest, SliceByIndexHonoursMasksAndNegativeStrides)
{
    // Negative begins count from the end, so -1 in the second dimension is 5, and stride -1 down
    // to an excluded end of 0 gives 5, 4, 3, 2, 1. A masked bound gives way to the edge the stride
    // starts from or runs to. A squeezed dimension takes the one element at begin, drops out of
    // the shape and ignores its end: {-1, -2} with both squeezed is row 1, column 4, value 6 + 4 =
    // 10, as a scalar.
    struct Case {
        std::vector<std::int64_t> begin, end, stride;
        std::vector<bool> beginMask, endMask, squeezeMask;
        Shape shape;
        std::vector<float> expected;
    };
    // x = [[0..5], [6..11]] (shape [2, 6]).
    const std::vector<Case> cases = {
        {{0, 1}, {2, 5}, {1, 2}, {false, false}, {false, false}, {false, false}, {2, 2}, {1, 3, 7, 9}},
        {{0, -1}, {2, 0}, {1, -1}, {false, false}, {false, false}, {false, false}, {2, 5}, {5, 4, 3, 2, 1, 11, 10, 9, 8, 7}},
        {{0, -1}, {2, 0}, {1, -2}, {false, false}, {false, true}, {false, false}, {2, 3}, {5, 3, 1, 11, 9, 7}}, // end mask, negative stride
        {{1, 4}, {0, 0}, {1, 1}, {false, false}, {true, true}, {false, false}, {1, 2}, {10, 11}},
        {{0, 9}, {0, 2}, {1, 1}, {true, false}, {true, false}, {false, false}, {2, 0}, {}}, // begin past the end: empty
        {{-1, 2}, {0, 0}, {1, 1}, {false, false}, {true, true}, {true, false}, {4}, {8, 9, 10, 11}},
        {{-1, -2}, {0, 0}, {1, 1}, {false, false}, {false, false}, {true, true}, {}, {10}},
        // Contiguous blocks (whole rows, the whole tensor) come out as views of x.
        {{1, 0}, {2, 6}, {1, 1}, {false, false}, {false, false}, {false, false}, {1, 6}, {6, 7, 8, 9, 10, 11}},
        {{0, 0}, {2, 6}, {1, 1}, {false, false}, {false, false}, {false, false}, {2, 6}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {{0, 0}, {2, 6}, {2, 1}, {false, false}, {false, false}, {false, false}, {1, 6}, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(runtime::shapeText(c.shape));
        auto bools = [](const std::vector<bool>& v) {
            std::string t = "tensor<bool, [" + std::to_string(v.size()) + "]>([";
            for (std::size_t i = 0; i < v.size(); ++i) t += (i ? ", " : "") + std::string(v[i] ? "true" : "false");
            return t + "])";
        };
        const Tensor y = runOne({2, 6}, tensorType(c.shape),
                                "slice_by_index(begin = " + intVector(c.begin) + ", begin_mask = " + bools(c.beginMask) +
                                    ", end = " + intVector(c.end) + ", end_mask = " + bools(c.endMask) +
                                    ", squeeze_mask = " + bools(c.squeezeMask) + ", stride = " + intVector(c.stride) + ", x = x)");
        EXPECT_EQ(values(y), c.expected);
    }
    // Size -1 reaches to the end of its dimension: rows from 1 leave one row, and columns 3 to 5
    // of it hold 6 + 3 = 9 to 11.
    EXPECT_EQ(values(runOne({2, 6}, "tensor<fp32, [1, 3]>",
                            "slice_by_size(begin = " + intVector({1, 3}) + ", size = " + intVector({-1, 3}) + ", x = x)")),
              (std::vector<float>{9, 10, 11}));
}

TEST(ShapeOpsTest, SliceUpdateWritesOnlyTheSlice)
{
    // The update has the slice's shape, rows 0 and 1 by column 4, so it lands at positions 4 and
    // 10. Negative values cannot be mistaken for those of x.
    const auto out = run(program13("tensor<fp32, [2, 6]> x, tensor<fp32, [2, 1]> u",
                                   "            tensor<fp32, [2, 6]> y = slice_update(begin = " + intVector({0, 4}) +
                                       ", end = " + intVector({2, 5}) + ", update = u, x = x)[name = string(\"y\")];",
                                   "y"),
                         {{"x", f32({2, 6}, iota(12))}, {"u", f32({2, 1}, {-1, -2})}});
    EXPECT_EQ(values(out.at("y")), (std::vector<float>{0, 1, 2, 3, -1, 5, 6, 7, 8, 9, -2, 11}));
}

TEST(ShapeOpsTest, ConcatSplitStackAndInterleave)
{
    // The split takes c, so a result feeding a later operation is covered too. k holds the same
    // sequence as c because stacking on axis 1 places row r of a just before row r of b.
    const auto text = program13(
        "tensor<fp32, [2, 2]> a, tensor<fp32, [2, 2]> b",
        "            tensor<fp32, [2, 4]> c = concat(axis = int32(1), values = (a, b))[name = string(\"c\")];\n"
        "            tensor<fp32, [4, 2]> i = concat(axis = int32(0), interleave = bool(true), values = (a, b))[name = string(\"i\")];\n"
        "            tensor<fp32, [2, 1]> s0, tensor<fp32, [2, 3]> s1 = split(axis = int32(1), split_sizes = " +
            intVector({1, 3}) +
            ", x = c)[name = string(\"s\")];\n"
            "            tensor<fp32, [2, 2, 2]> k = stack(axis = int32(1), values = (a, b))[name = string(\"k\")];",
        "c, i, s0, s1, k");
    const auto out = run(text, {{"a", f32({2, 2}, {1, 2, 3, 4})}, {"b", f32({2, 2}, {5, 6, 7, 8})}});
    EXPECT_EQ(values(out.at("c")), (std::vector<float>{1, 2, 5, 6, 3, 4, 7, 8}));
    EXPECT_EQ(values(out.at("i")), (std::vector<float>{1, 2, 5, 6, 3, 4, 7, 8})); // rows a0, b0, a1, b1
    EXPECT_EQ(values(out.at("s0")), (std::vector<float>{1, 3}));
    EXPECT_EQ(values(out.at("s1")), (std::vector<float>{2, 5, 6, 4, 7, 8}));
    EXPECT_EQ(values(out.at("k")), (std::vector<float>{1, 2, 5, 6, 3, 4, 7, 8}));
    const auto inter = run(program13("tensor<fp32, [1, 3]> a, tensor<fp32, [1, 3]> b",
                                     "            tensor<fp32, [1, 6]> i = concat(axis = int32(-1), interleave = bool(true), values = (a, "
                                     "b))[name = string(\"i\")];",
                                     "i"),
                           {{"a", f32({1, 3}, {1, 2, 3})}, {"b", f32({1, 3}, {4, 5, 6})}});
    EXPECT_EQ(values(inter.at("i")), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(ShapeOpsTest, PadModesTileAndRanges)
{
    // The pad list gives a before and an after amount for the trailing dimension here, so {2, 1}
    // leaves the first one alone. Reflect mirrors around the edge element without repeating it:
    // the two places before index 0 come from indices 2 and 1. Four places would need index 4,
    // which a dimension of size 4 lacks, so that request throws.
    struct Case {
        std::string mode;
        std::vector<float> expected;
    };
    // x = [0, 1, 2, 3] padded 2 before, 1 after on the last dimension.
    const std::vector<Case> cases = {
        {"constant", {9, 9, 0, 1, 2, 3, 9}},
        {"reflect", {2, 1, 0, 1, 2, 3, 2}},
        {"replicate", {0, 0, 0, 1, 2, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Tensor y = runOne({1, 4}, "tensor<fp32, [1, 7]>",
                                "pad(constant_val = fp32(9), mode = string(\"" + c.mode + "\"), pad = " + intVector({2, 1}) + ", x = x)");
        EXPECT_EQ(values(y), c.expected);
    }
    // Reflection cannot reach past the opposite edge.
    EXPECT_THROW((void)runOne({1, 4}, "tensor<fp32, [1, 9]>", "pad(mode = string(\"reflect\"), pad = " + intVector({4, 1}) + ", x = x)"),
                 runtime::RuntimeError);
}

TEST(ShapeOpsTest, ShapeFillRangeAndTile)
{
    // The shape reaches fill as a computed tensor, not a constant, so the filled size follows from
    // x. The range excludes its end: 1, 4, 7 stop before 10.
    const auto text =
        program13("tensor<fp32, [2, 3]> x",
                  "            tensor<int32, [2]> s = shape(x = x)[name = string(\"s\")];\n"
                  "            tensor<fp32, [2, 3]> f = fill(shape = s, value = fp32(-10000))[name = string(\"f\")];\n"
                  "            tensor<int32, [3]> r = range_1d(end = int32(10), start = int32(1), step = int32(3))[name = string(\"r\")];\n"
                  "            tensor<fp32, [4, 3]> t = tile(reps = " +
                      intVector({2, 1}) + ", x = x)[name = string(\"t\")];",
                  "s, f, r, t");
    const auto out = run(text, {{"x", f32({2, 3}, iota(6))}});
    EXPECT_EQ(out.at("s").toInt64s(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(values(out.at("f")), std::vector<float>(6, -10000.0f));
    EXPECT_EQ(out.at("r").toInt64s(), (std::vector<std::int64_t>{1, 4, 7}));
    EXPECT_EQ(values(out.at("t")), (std::vector<float>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
}

} // namespace
} // namespace platform::coreml::testing
