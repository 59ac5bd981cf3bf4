/*
 * Runs small tensor programs and compares what comes back with reference results. A test writes
 * one or more operations as program text, wraps it with program13, passes it to run with a map of
 * named inputs, and reads the outputs by name through values or toInt64s. The reduction, softmax
 * and layer_norm tests recompute their references with plain nested loops over the same data; the
 * others mostly compare against short literals worked out by hand. The tests share no state, so
 * each can be read and changed alone.
 */
#include "CoreMLTestSupport.hpp"

#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

namespace platform::coreml::testing {
namespace {

// Crosses each reduction with each axis set. The reference folds the elements one by one in double
// precision, so it shares no axis handling with the operation under test.
TEST(ReductionOpsTest, ReduceOverAxesWithAndWithoutKeptDimensions)
{
    // x[i, j, k] = i * 12 + j * 4 + k - 10 over [2, 3, 4].
    std::vector<float> x(24);
    // The values run from -10 to 13, so the absolute-value, square, minimum and maximum reductions
    // all meet negative numbers, and index 10 holds a zero.
    for (int k = 0; k < 24; ++k) x[static_cast<std::size_t>(k)] = static_cast<float>(k - 10);
    // Reads the unmodified x, even for the two operations whose program input is altered below;
    // their step functions make the same change instead. For example at(1, 2, 3) reads index 12 +
    // 8 + 3 = 23, which holds 13.
    auto at = [&](int i, int j, int k) { return static_cast<double>(x[static_cast<std::size_t>(i * 12 + j * 4 + k)]); };
    // A reduction written as a fold: start from init, apply step to each element, then pass the
    // accumulator through finish.
    struct Op {
        std::string name;
        double init;
        std::function<double(double, double)> step;
        // The int is the number of elements folded; reduce_mean alone divides by it.
        std::function<double(double, int)> finish;
    };
    // The starting values of reduce_max and reduce_min lie far outside the data, so the first
    // element always replaces them. The steps of reduce_prod and reduce_log_sum contain the / 8
    // and |v| + 1 that the input loop applies; change one side and the other must follow.
    const std::vector<Op> ops = {
        {"reduce_sum", 0, [](double a, double v) { return a + v; }, [](double a, int) { return a; }},
        {"reduce_mean", 0, [](double a, double v) { return a + v; }, [](double a, int n) { return a / n; }},
        {"reduce_max", -1e30, [](double a, double v) { return std::max(a, v); }, [](double a, int) { return a; }},
        {"reduce_min", 1e30, [](double a, double v) { return std::min(a, v); }, [](double a, int) { return a; }},
        {"reduce_l1_norm", 0, [](double a, double v) { return a + std::fabs(v); }, [](double a, int) { return a; }},
        {"reduce_l2_norm", 0, [](double a, double v) { return a + v * v; }, [](double a, int) { return std::sqrt(a); }},
        {"reduce_sum_square", 0, [](double a, double v) { return a + v * v; }, [](double a, int) { return a; }},
        {"reduce_log_sum_exp", 0, [](double a, double v) { return a + std::exp(v); }, [](double a, int) { return std::log(a); }},
        {"reduce_prod", 1, [](double a, double v) { return a * (v / 8.0); }, [](double a, int) { return a; }},
        {"reduce_log_sum", 0, [](double a, double v) { return a + std::fabs(v) + 1.0; }, [](double a, int) { return std::log(a); }},
    };
    // out has to agree with axes and keep, because it is written into the program as the declared
    // type of y.
    struct Axes {
        std::vector<std::int64_t> axes;
        bool keep;
        Shape out;
    };
    // Covers a middle axis, a negative axis, two axes with a kept one between them, a full
    // reduction to a scalar (empty shape) and two leading axes kept as size 1.
    const std::vector<Axes> axesCases = {
        {{1}, false, {2, 4}}, {{-1}, true, {2, 3, 1}}, {{0, 2}, false, {3}}, {{0, 1, 2}, false, {}}, {{0, 1}, true, {1, 1, 4}},
    };
    for (const auto& op : ops) {
        for (const auto& a : axesCases) {
            SCOPED_TRACE(op.name + " " + intVector(a.axes));
            // reduce_prod sees x / 8 and reduce_log_sum |x| + 1 so their results stay finite and positive.
            std::vector<float> input = x;
            if (op.name == "reduce_prod")
                for (auto& v : input) v /= 8.0f;
            if (op.name == "reduce_log_sum")
                for (auto& v : input) v = std::fabs(v) + 1.0f;
            const auto out = run(program13("tensor<fp32, [2, 3, 4]> x",
                                           "            " + tensorType(a.out) + " y = " + op.name + "(axes = " + intVector(a.axes) +
                                               ", keep_dims = bool(" + (a.keep ? "true" : "false") + "), x = x)[name = string(\"y\")];",
                                           "y"),
                                 {{"x", f32({2, 3, 4}, input)}});
            // Adding 3 before the remainder maps a negative axis onto its position: -1 becomes 2,
            // while 1 stays 1.
            auto reduced = [&](int d) {
                for (const auto ax : a.axes) {
                    if ((ax + 3) % 3 == d) return true;
                }
                return false;
            };
            std::vector<float> expected;
            // A reduced dimension is visited once, so the loops produce the output elements in
            // row-major order whether or not the dimension is kept. With axes {0, 2} only j moves,
            // giving three values.
            for (int i = 0; i < (reduced(0) ? 1 : 2); ++i)
                for (int j = 0; j < (reduced(1) ? 1 : 3); ++j)
                    for (int k = 0; k < (reduced(2) ? 1 : 4); ++k) {
                        double acc = op.init;
                        int n = 0;
                        for (int ii = 0; ii < 2; ++ii)
                            for (int jj = 0; jj < 3; ++jj)
                                for (int kk = 0; kk < 4; ++kk) {
                                    // Skips elements that differ from the current output position
                                    // on a kept axis. With axes {0, 2} and j = 1, the 2 * 4 = 8
                                    // elements having jj = 1 remain, so n ends at 8.
                                    if ((!reduced(0) && ii != i) || (!reduced(1) && jj != j) || (!reduced(2) && kk != k)) continue;
                                    acc = op.step(acc, at(ii, jj, kk));
                                    ++n;
                                }
                        expected.push_back(static_cast<float>(op.finish(acc, n)));
                    }
            expectNear(values(out.at("y")), expected, 1e-5f);
        }
    }
    // The second row, {9, -2, 9}, has its maximum twice and index 0 is expected, so the first of
    // equal values wins. Down the columns, the minima of (1, 9), (7, -2) and (3, 9) sit in rows 0,
    // 1 and 0.
    const auto arg = run(
        program13(
            "tensor<fp32, [2, 3]> x",
            "            tensor<int32, [2]> y = reduce_argmax(axis = int32(-1), x = x)[name = string(\"y\")];\n"
            "            tensor<int32, [1, 3]> z = reduce_argmin(axis = int32(0), keep_dims = bool(true), x = x)[name = string(\"z\")];",
            "y, z"),
        {{"x", f32({2, 3}, {1, 7, 3, 9, -2, 9})}});
    EXPECT_EQ(arg.at("y").toInt64s(), (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(arg.at("z").toInt64s(), (std::vector<std::int64_t>{0, 1, 0}));
}

// Recomputes each element serially by viewing the shape as outer x size x inner around the single
// reduced axis.
TEST(ReductionOpsTest, LargeReductionsSpreadOverThreadsGiveEveryElement)
{
    // Shapes the threads split several ways: across the kept inner axis (an attention's heads
    // averaged per frame) and across rows (a long last axis reduced).
    struct Case {
        std::string op;
        Shape shape;
        std::int64_t axis;
    };
    // As outer x size x inner these are 3 x 12 x 1500, 40 x 3000 x 1 and 1 x 2 x 85. The last one
    // is small and reduces the leading axis, so there is no outer dimension to split.
    const std::vector<Case> cases = {{"reduce_mean", {3, 12, 1500}, 1}, {"reduce_max", {40, 3000}, 1}, {"reduce_sum", {2, 5, 17}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const auto count = static_cast<std::size_t>(runtime::elementCount(c.shape));
        const auto xv = randomValues(count, 41, 3.0f);
        Shape out = c.shape;
        // Reductions here drop their axis, so the declared output shape is the input shape without
        // it. The erase needs a non-negative axis, as does the d < c.axis test further down.
        out.erase(out.begin() + c.axis);
        const auto got = values(run(program13(tensorType(c.shape) + " x",
                                              "            " + tensorType(out) + " y = " + c.op + "(axes = " + intVector({c.axis}) +
                                                  ", keep_dims = bool(false), x = x)[name = string(\"y\")];",
                                              "y"),
                                    {{"x", f32(c.shape, xv)}})
                                    .at("y"));
        // Dimensions before the axis multiply into outer and those after it into inner; the axis
        // itself contributes a factor of 1.
        std::int64_t outer = 1, inner = 1;
        for (std::int64_t d = 0; d < static_cast<std::int64_t>(c.shape.size()); ++d)
            (d < c.axis ? outer : inner) *= d == c.axis ? 1 : c.shape[static_cast<std::size_t>(d)];
        const std::int64_t size = c.shape[static_cast<std::size_t>(c.axis)];
        // Must stop the test on a mismatch, since the loops below index got up to outer * inner.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(outer * inner));
        for (std::int64_t o = 0; o < outer; ++o) {
            for (std::int64_t i = 0; i < inner; ++i) {
                double acc = c.op == "reduce_max" ? -1e30 : 0.0;
                for (std::int64_t r = 0; r < size; ++r) {
                    // Neighbours along the reduced axis lie inner elements apart. In the first
                    // case o = 1, r = 2, i = 3 reads (12 + 2) * 1500 + 3 = 21003.
                    const double v = xv[static_cast<std::size_t>((o * size + r) * inner + i)];
                    acc = c.op == "reduce_max" ? std::max(acc, v) : acc + v;
                }
                if (c.op == "reduce_mean") acc /= static_cast<double>(size);
                // The tolerance grows with the result, because rounding error in a long float sum
                // grows with its size: 1e-4 around zero, 0.01 for a result of 99.
                ASSERT_NEAR(got[static_cast<std::size_t>(o * inner + i)], acc, 1e-4 * (1.0 + std::fabs(acc))) << o << ", " << i;
            }
        }
    }
}

// Divides each exponential by the sum of exponentials along the chosen axis, with the last axis
// given in its negative form.
TEST(ActivationOpsTest, SoftmaxNormalisesAlongItsAxis)
{
    for (const int axis : {-1, 1, 0}) {
        SCOPED_TRACE(axis);
        // Adding 10 keeps the seed positive for axis -1 and gives each axis its own data (seeds 9,
        // 11 and 10).
        const auto xv = randomValues(2 * 3 * 4, static_cast<unsigned>(axis + 10), 4.0f);
        const auto out = run(program13("tensor<fp32, [2, 3, 4]> x",
                                       "            tensor<fp32, [2, 3, 4]> y = softmax(axis = int32(" + std::to_string(axis) +
                                           "), x = x)[name = string(\"y\")];",
                                       "y"),
                             {{"x", f32({2, 3, 4}, xv)}});
        const int a = (axis + 3) % 3;
        const int dims[3] = {2, 3, 4};
        std::vector<float> expected(24);
        for (int i = 0; i < 24; ++i) {
            // Splits a flat index into its coordinates in [2, 3, 4]: 17 becomes {1, 1, 1}, as 12 +
            // 4 + 1 = 17.
            int c[3] = {i / 12, (i / 4) % 3, i % 4};
            double sum = 0;
            for (int r = 0; r < dims[a]; ++r) {
                int d[3] = {c[0], c[1], c[2]};
                // Only the coordinate on the softmax axis moves; the other two stay at the
                // element's own position, so the sum covers just its slice.
                d[a] = r;
                sum += std::exp(xv[static_cast<std::size_t>(d[0] * 12 + d[1] * 4 + d[2])]);
            }
            expected[static_cast<std::size_t>(i)] = static_cast<float>(std::exp(xv[static_cast<std::size_t>(i)]) / sum);
        }
        expectNear(values(out.at("y")), expected, 1e-5f);
    }
}

// Checks layer_norm against a reference loop, then instance_norm and batch_norm against values
// worked out by hand.
TEST(NormalizationOpsTest, LayerNormOverLastAxisAndOverChannels)
{
    struct Case {
        Shape shape;
        std::vector<std::int64_t> axes;
        std::int64_t normalised; // gamma length
    };
    // normalised must equal the product of the sizes on the listed axes, for example 3 * 5 = 15
    // for {1, 2}. Axes listed together must be adjacent, since the reference treats first to last
    // as one block.
    const std::vector<Case> cases = {{{2, 3, 5}, {-1}, 5}, {{1, 4, 1, 6}, {1}, 4}, {{2, 3, 5}, {1, 2}, 15}};
    unsigned seed = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(runtime::shapeText(c.shape) + intVector(c.axes));
        const auto xv = randomValues(static_cast<std::size_t>(runtime::elementCount(c.shape)), seed++, 3.0f);
        const auto gv = randomValues(static_cast<std::size_t>(c.normalised), seed++);
        const auto bv = randomValues(static_cast<std::size_t>(c.normalised), seed++);
        const auto out =
            run(program13(tensorType(c.shape) + " x, " + tensorType({c.normalised}) + " g, " + tensorType({c.normalised}) + " b",
                          "            " + tensorType(c.shape) + " y = layer_norm(axes = " + intVector(c.axes) +
                              ", beta = b, epsilon = fp32(0x1.4f8p-17), gamma = g, x = x)[name = string(\"y\")];",
                          "y"),
                {{"x", f32(c.shape, xv)}, {"g", f32({c.normalised}, gv)}, {"b", f32({c.normalised}, bv)}});
        // Reference: outer x normalised x inner layout.
        std::int64_t first = c.shape.size(), last = 0;
        for (auto a : c.axes) {
            // Turns a negative axis into its position: -1 in a rank 3 shape becomes 2.
            const auto ax =
                static_cast<std::int64_t>((a + static_cast<std::int64_t>(c.shape.size())) % static_cast<std::int64_t>(c.shape.size()));
            first = std::min(first, ax);
            last = std::max(last, ax);
        }
        // Sizes on either side of the normalised block. For {1, 4, 1, 6} with axis 1, outer is 1
        // and inner is 1 * 6 = 6, so six separate groups of four are normalised.
        std::int64_t outer = 1, inner = 1;
        for (std::int64_t d = 0; d < first; ++d) outer *= c.shape[static_cast<std::size_t>(d)];
        for (std::size_t d = static_cast<std::size_t>(last) + 1; d < c.shape.size(); ++d) inner *= c.shape[d];
        std::vector<float> expected(xv.size());
        // The same hexadecimal literal as in the program text, so both sides use the identical
        // epsilon with no decimal rounding between them.
        const float eps = 0x1.4f8p-17f;
        for (std::int64_t o = 0; o < outer; ++o)
            for (std::int64_t i = 0; i < inner; ++i) {
                double mean = 0, var = 0;
                for (std::int64_t r = 0; r < c.normalised; ++r) mean += xv[static_cast<std::size_t>((o * c.normalised + r) * inner + i)];
                mean /= static_cast<double>(c.normalised);
                for (std::int64_t r = 0; r < c.normalised; ++r) {
                    const double d = xv[static_cast<std::size_t>((o * c.normalised + r) * inner + i)] - mean;
                    var += d * d;
                }
                // This is the population variance: it divides by the count, not by the count minus
                // one.
                var /= static_cast<double>(c.normalised);
                for (std::int64_t r = 0; r < c.normalised; ++r) {
                    const auto k = static_cast<std::size_t>((o * c.normalised + r) * inner + i);
                    // Epsilon is added to the variance before the square root, and gamma and beta
                    // are indexed by the position inside the block. For axes {1, 2}, the element
                    // at row 2, column 1 uses entry 2 * 5 + 1 = 11.
                    expected[k] = static_cast<float>((xv[k] - mean) / std::sqrt(var + eps) * gv[static_cast<std::size_t>(r)] +
                                                     bv[static_cast<std::size_t>(r)]);
                }
            }
        expectNear(values(out.at("y")), expected, 1e-4f);
    }
    // instance_norm: each channel over its own positions; a constant channel becomes beta.
    const auto in = run(program13("tensor<fp32, [1, 2, 3]> x",
                                  "            tensor<fp32, [1, 2, 3]> y = instance_norm(beta = tensor<fp32, [2]>([0, 1]), epsilon = "
                                  "fp32(0.001), gamma = tensor<fp32, [2]>([1, 2]), x = x)[name = string(\"y\")];",
                                  "y"),
                        {{"x", f32({1, 2, 3}, {1, 2, 3, 5, 5, 5})}});
    // Channel 0 holds {1, 2, 3}: mean 2 and variance 2/3, so its outer elements become -scale and
    // +scale. In channel 1 every difference from the mean is 0, which leaves beta = 1 whatever
    // gamma is.
    const float scale = 1.0f / std::sqrt(2.0f / 3.0f + 0.001f);
    expectNear(values(in.at("y")), {-scale, 0.0f, scale, 1.0f, 1.0f, 1.0f}, 1e-5f);
    // batch_norm takes mean and variance as given instead of measuring x. Channel 0 gives (3 - 1)
    // / 2 * 2 + 1 = 3 and (5 - 1) / 2 * 2 + 1 = 5; channel 1 just subtracts 2. With epsilon 0
    // these are exact, so the comparison needs no tolerance.
    const auto bn = run(program13("tensor<fp32, [1, 2, 2]> x",
                                  "            tensor<fp32, [1, 2, 2]> y = batch_norm(beta = tensor<fp32, [2]>([1, 0]), epsilon = fp32(0), "
                                  "gamma = tensor<fp32, [2]>([2, 1]), "
                                  "mean = tensor<fp32, [2]>([1, 2]), variance = tensor<fp32, [2]>([4, 1]), x = x)[name = string(\"y\")];",
                                  "y"),
                        {{"x", f32({1, 2, 2}, {3, 5, 2, 0})}});
    EXPECT_EQ(values(bn.at("y")), (std::vector<float>{3, 5, 0, -2}));
}

TEST(IndexingOpsTest, GatherWrapsNegativeIndicesOnlyBeforeIos17)
{
    // Shared by both runs, so the target passed to program13 is the sole difference between them.
    const std::string body = "            tensor<fp32, [2, 2]> y = gather(axis = int32(1), indices = i, x = x)[name = string(\"y\")];";
    const std::map<std::string, Tensor> inputs = {{"x", f32({2, 3}, {0, 1, 2, 3, 4, 5})}, {"i", i32({2}, {-1, 0})}};
    // Index -1 selects the last column and 0 the first, so the rows {0, 1, 2} and {3, 4, 5} give
    // {2, 0} and {5, 3}.
    const auto old = run(program13("tensor<fp32, [2, 3]> x, tensor<int32, [2]> i", body, "y", "ios16"), inputs);
    EXPECT_EQ(values(old.at("y")), (std::vector<float>{2, 0, 5, 3}));
    // Building and running are both inside the checked expression, so a RuntimeError from either
    // satisfies it.
    EXPECT_THROW((void)run(program13("tensor<fp32, [2, 3]> x, tensor<int32, [2]> i", body, "y", "ios17"), inputs), runtime::RuntimeError);
    // An embedding lookup: the index shape [1, 3] takes the place of axis 0, giving [1, 3, 2], and
    // row 3 may be picked twice.
    const auto emb =
        run(program13("tensor<fp32, [4, 2]> x, tensor<int32, [1, 3]> i",
                      "            tensor<fp32, [1, 3, 2]> y = gather(axis = int32(0), indices = i, x = x)[name = string(\"y\")];", "y"),
            {{"x", f32({4, 2}, {0, 1, 2, 3, 4, 5, 6, 7})}, {"i", i32({1, 3}, {3, 0, 3})}});
    EXPECT_EQ(values(emb.at("y")), (std::vector<float>{6, 7, 0, 1, 6, 7}));
    // Unlike gather, each row of indices applies to its own row of x: {2, 2} reads 2 and 2 from
    // {0, 1, 2}, and {0, 1} reads 3 and 4 from {3, 4, 5}.
    const auto along =
        run(program13("tensor<fp32, [2, 3]> x, tensor<int32, [2, 2]> i",
                      "            tensor<fp32, [2, 2]> y = gather_along_axis(axis = int32(1), indices = i, x = x)[name = string(\"y\")];",
                      "y"),
            {{"x", f32({2, 3}, {0, 1, 2, 3, 4, 5})}, {"i", i32({2, 2}, {2, 2, 0, 1})}});
    EXPECT_EQ(values(along.at("y")), (std::vector<float>{2, 2, 3, 4}));
}

TEST(IndexingOpsTest, BandPartKeepsTheBand)
{
    struct Case {
        // How many diagonals are kept below and above the main one; -1 keeps that whole side. With
        // lower = 1 and upper = 0, element (1, 0) stays, but (2, 0) lies two below the diagonal
        // and becomes 0.
        int lower, upper;
        std::vector<float> expected;
    };
    // 3x3 of ones.
    const std::vector<Case> cases = {
        {0, -1, {1, 1, 1, 0, 1, 1, 0, 0, 1}}, // upper triangle
        {-1, 0, {1, 0, 0, 1, 1, 0, 1, 1, 1}}, // lower triangle (causal)
        {0, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {1, 0, {1, 0, 0, 1, 1, 0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + "," + std::to_string(c.upper));
        const auto out = run(program13("tensor<fp32, [3, 3]> x",
                                       "            tensor<fp32, [3, 3]> y = band_part(lower = int32(" + std::to_string(c.lower) +
                                           "), upper = int32(" + std::to_string(c.upper) + "), x = x)[name = string(\"y\")];",
                                       "y"),
                             {{"x", f32({3, 3}, std::vector<float>(9, 1.0f))}});
        EXPECT_EQ(values(out.at("y")), c.expected);
    }
}

TEST(IndexingOpsTest, TopkReturnsValuesAndIndices)
{
    // topk yields two outputs from one statement, and the same program also checks an exclusive
    // cumsum of x.
    const auto out =
        run(program13("tensor<fp32, [2, 4]> x",
                      "            tensor<fp32, [2, 2]> v, tensor<int32, [2, 2]> i = topk(axis = int32(-1), k = int32(2), x = x)[name = "
                      "string(\"t\")];\n"
                      "            tensor<fp32, [2, 4]> c = cumsum(axis = int32(1), exclusive = bool(true), x = x)[name = string(\"c\")];",
                      "v, i, c"),
            {{"x", f32({2, 4}, {1, 5, 3, 5, -1, -2, -3, 0})}});
    // Values come largest first. Row 0 holds 5 at positions 1 and 3, and the tie is expected in
    // index order.
    EXPECT_EQ(values(out.at("v")), (std::vector<float>{5, 5, 0, -1}));
    EXPECT_EQ(out.at("i").toInt64s(), (std::vector<std::int64_t>{1, 3, 3, 0}));
    // An exclusive sum leaves out the element itself: {1, 5, 3, 5} gives 0, 1, 1 + 5 = 6 and 6 + 3
    // = 9, and the final 5 is never added.
    EXPECT_EQ(values(out.at("c")), (std::vector<float>{0, 1, 6, 9, 0, -1, -3, -6}));
}

} // namespace
} // namespace platform::coreml::testing

namespace platform::coreml::testing {
namespace {

// All five operations read the same d, so the literals also show that no scatter changes its data
// operand: an in-place write would show up in the results of the others.
TEST(IndexingOpsTest, ScatterFamilyCombinesUpdatesIntoACopy)
{
    const auto text = program13(
        "tensor<fp32, [3, 2]> d, tensor<int32, [2]> i, tensor<fp32, [2, 2]> u",
        "            tensor<fp32, [3, 2]> add = scatter(axis = int32(0), data = d, indices = i, mode = string(\"add\"), updates = u)[name "
        "= string(\"a\")];\n"
        "            tensor<fp32, [3, 2]> upd = scatter(axis = int32(0), data = d, indices = i, mode = string(\"update\"), updates = "
        "u)[name = string(\"b\")];\n"
        "            tensor<fp32, [3, 2]> ax = scatter_along_axis(axis = int32(1), data = d, indices = tensor<int32, [3, 2]>([[1, 1], [0, "
        "0], [1, 0]]), mode = string(\"max\"), updates = tensor<fp32, [3, 2]>([[5, 6], [-1, 7], [0, 9]]))[name = string(\"c\")];\n"
        "            tensor<fp32, [3, 2]> nd = scatter_nd(data = d, indices = tensor<int32, [2, 2]>([[0, 1], [2, 0]]), mode = "
        "string(\"mul\"), updates = tensor<fp32, [2]>([10, 100]))[name = string(\"e\")];\n"
        "            tensor<fp32, [2, 2]> g = gather_nd(indices = tensor<int32, [2, 1]>([[2], [0]]), x = d)[name = string(\"g\")];",
        "add, upd, ax, nd, g");
    const auto out = run(text, {{"d", f32({3, 2}, {1, 2, 3, 4, 5, 6})}, {"i", i32({2}, {2, 2})}, {"u", f32({2, 2}, {10, 20, 30, 40})}});
    EXPECT_EQ(values(out.at("add")), (std::vector<float>{1, 2, 3, 4, 45, 66})); // both rows land on row 2
    // With a repeated index in update mode the later row replaces the earlier one, so the result
    // depends on updates being applied in order.
    EXPECT_EQ(values(out.at("upd")), (std::vector<float>{1, 2, 3, 4, 30, 40}));
    // Row 0 sends both 5 and 6 to column 1, giving max(2, 5, 6) = 6. In row 1, -1 loses to 3 and
    // then 7 wins; in row 2, column 1 keeps its 6 against 0 and column 0 rises from 5 to 9.
    EXPECT_EQ(values(out.at("ax")), (std::vector<float>{1, 6, 7, 4, 9, 6}));
    // Each index pair addresses a single element: (0, 1) becomes 2 * 10 = 20 and (2, 0) becomes 5
    // * 100 = 500.
    EXPECT_EQ(values(out.at("nd")), (std::vector<float>{1, 20, 3, 4, 500, 6}));
    // One-element index tuples address whole rows, here row 2 and then row 0.
    EXPECT_EQ(values(out.at("g")), (std::vector<float>{5, 6, 1, 2}));
}

TEST(IndexingOpsTest, OneHotArgsortAndQuantize)
{
    const auto text = program13(
        "tensor<int32, [3]> i, tensor<fp32, [4]> x",
        "            tensor<fp32, [4, 3]> h = one_hot(axis = int32(0), indices = i, off_value = fp32(-1), on_value = fp32(2), "
        "one_hot_vector_size = int32(4))[name = string(\"h\")];\n"
        "            tensor<int32, [4]> s = argsort(ascending = bool(true), x = x)[name = string(\"s\")];\n"
        "            tensor<int8, [4]> q = quantize(input = x, output_dtype = string(\"int8\"), scale = fp32(0.5), zero_point = "
        "int8(3))[name = string(\"q\")];\n"
        "            tensor<fp32, [4]> dq = dequantize(input = q, scale = fp32(0.5), zero_point = int8(3))[name = string(\"dq\")];",
        "h, s, q, dq");
    const auto out = run(text, {{"i", i32({3}, {1, 3, 0})}, {"x", f32({4}, {0.75f, -100.0f, 0.25f, 70.0f})}});
    // Axis 0 puts the new dimension first, so each index owns a column: 1, 3 and 0 place the 2 in
    // rows 1, 3 and 0 of columns 0, 1 and 2. Row 2 is selected by none and stays at -1.
    EXPECT_EQ(values(out.at("h")), (std::vector<float>{-1, -1, 2, 2, -1, -1, -1, -1, -1, -1, 2, -1}));
    // Positions in x from smallest to largest: -100, 0.25, 0.75, 70.
    EXPECT_EQ(out.at("s").toInt64s(), (std::vector<std::int64_t>{1, 2, 0, 3}));
    // 0.75/0.5 + 3 = 4.5 -> 4 (ties to even); -197 -> -128; 3.5 -> 4; 143 -> 127.
    EXPECT_EQ(out.at("q").toInt64s(), (std::vector<std::int64_t>{4, -128, 4, 127}));
    // Computes (q - 3) * 0.5, so rounded and clamped inputs do not come back: 0.75 returns as 0.5,
    // -100 as (-128 - 3) * 0.5 = -65.5 and 70 as 62.
    EXPECT_EQ(values(out.at("dq")), (std::vector<float>{0.5f, -65.5f, 0.5f, 62.0f}));
}

TEST(IndexingOpsTest, Ios18ConstexprGroupsAndVectorTables)
{
    // lut [2, 1, 4, 2]: two row groups, 2-element vectors along axis 1; indices [2, 2] -> out [2, 4].
    const auto text = program13("tensor<fp32, [1]> x",
                                "            tensor<fp32, [2, 4]> l = constexpr_lut_to_dense(indices = tensor<uint2, [2, 2]>([[0, 3], [1, "
                                "2]]), lut = tensor<fp32, [2, 1, 4, 2]>("
                                "[[[[0, 1], [2, 3], [4, 5], [6, 7]]], [[[10, 11], [12, 13], [14, 15], [16, 17]]]]), vector_axis = "
                                "int32(1))[name = string(\"l\")];\n"
                                "            tensor<fp32, [2, 4]> b = constexpr_blockwise_shift_scale(data = tensor<int8, [2, 4]>([[1, 2, "
                                "3, 4], [5, 6, 7, 8]]), offset = tensor<int8, [1, 2]>([[1, 2]]), "
                                "scale = tensor<fp32, [1, 2]>([[2, 10]]))[name = string(\"b\")];\n"
                                "            tensor<fp32, [2, 3]> s = constexpr_sparse_to_dense(mask = tensor<uint1, [2, 3]>([[1, 0, 1], "
                                "[0, 0, 1]]), nonzero_data = tensor<fp32, [3]>([7, 8, 9]))[name = string(\"s\")];",
                                "l, b, s");
    // None of the three operations reads x; it is passed because the program declares it as an
    // input.
    const auto out = run(text, {{"x", f32({1}, {0})}});
    // Row 0 looks up 0 and 3 in the first table, giving {0, 1} and {6, 7}; row 1 looks up 1 and 2
    // in the second, giving {12, 13} and {14, 15}.
    EXPECT_EQ(values(out.at("l")), (std::vector<float>{0, 1, 6, 7, 12, 13, 14, 15}));
    // Scale and offset of shape [1, 2] over data [2, 4] cover blocks of two rows by two columns.
    // The left block is (v - 1) * 2, so 5 becomes 8; the right block is (v - 2) * 10, so 7 becomes
    // 50.
    EXPECT_EQ(values(out.at("b")), (std::vector<float>{0, 2, 10, 20, 8, 10, 50, 60}));
    // The stored values fill the set mask positions in row-major order, and the cleared positions
    // become 0.
    EXPECT_EQ(values(out.at("s")), (std::vector<float>{7, 0, 8, 0, 0, 9}));
}

} // namespace
} // namespace platform::coreml::testing
