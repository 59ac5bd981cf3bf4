/*
 * Runs one- to seven-operation programs through the runtime and compares the results with values
 * worked out by plain loops. A test writes the program as text, gives it random inputs with a
 * fresh seed for each tensor, and builds the expected values in the flat row-major order in which
 * the output is read back. Weights and biases are program inputs, so the loops and the runtime
 * work from the same vectors. The half-precision test differs: it runs one executable twice, with
 * float and with half storage, and checks the float run against the loops for the simpler shapes.
 * Tests share no state, only the two reference routines.
 */
#include "CoreMLTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::coreml::testing {
namespace {

// Plain-loop 1-D/2-D convolution over NCHW (1-D: H = 1).
std::vector<float> referenceConv(const std::vector<float>& x, std::int64_t N, std::int64_t C, std::int64_t H, std::int64_t W,
                                 const std::vector<float>& w, std::int64_t Cout, std::int64_t KH, std::int64_t KW,
                                 std::int64_t groups, std::int64_t sh, std::int64_t sw, std::int64_t dh, std::int64_t dw,
                                 std::int64_t padTop, std::int64_t padLeft, std::int64_t OH, std::int64_t OW, const std::vector<float>& bias)
{
    std::vector<float> out(static_cast<std::size_t>(N * Cout * OH * OW), 0.0f);
    // Both divisions must be exact, so groups has to divide C and Cout. With C = 4, Cout = 8 and
    // groups = 2, a group has 2 input and 4 output channels: output channel 5 is in group 5 / 4 =
    // 1 and reads input channels 2 and 3.
    const std::int64_t cinG = C / groups;
    const std::int64_t coutG = Cout / groups;
    for (std::int64_t n = 0; n < N; ++n)
        for (std::int64_t co = 0; co < Cout; ++co)
            for (std::int64_t oh = 0; oh < OH; ++oh)
                for (std::int64_t ow = 0; ow < OW; ++ow) {
                    // An empty bias vector means no bias. The sum is kept in double so that the
                    // rounding of the reference stays far below the tolerance of the comparison.
                    double acc = bias.empty() ? 0.0 : bias[static_cast<std::size_t>(co)];
                    const std::int64_t g = co / coutG;
                    for (std::int64_t ci = 0; ci < cinG; ++ci)
                        for (std::int64_t kh = 0; kh < KH; ++kh)
                            for (std::int64_t kw = 0; kw < KW; ++kw) {
                                // Position in the unpadded input under this kernel element. It is
                                // negative inside the leading padding: with padLeft = 1, the first
                                // window (ow = 0) starts at iw = -1.
                                const std::int64_t ih = oh * sh - padTop + kh * dh;
                                const std::int64_t iw = ow * sw - padLeft + kw * dw;
                                // Padding counts as zeros, so a position outside the input adds
                                // nothing. This also covers the bottom and right padding, which is
                                // not passed in and shows up only through larger OH and OW.
                                if (ih < 0 || ih >= H || iw < 0 || iw >= W) continue;
                                // ci counts inside the group. The input therefore needs the offset
                                // g * cinG, while the weight, laid out as [Cout, C / groups, KH,
                                // KW], is indexed with ci directly.
                                acc += static_cast<double>(x[static_cast<std::size_t>(((n * C + g * cinG + ci) * H + ih) * W + iw)]) *
                                       w[static_cast<std::size_t>(((co * cinG + ci) * KH + kh) * KW + kw)];
                            }
                    out[static_cast<std::size_t>(((n * Cout + co) * OH + oh) * OW + ow)] = static_cast<float>(acc);
                }
    return out;
}

// The width padding is written by hand in the table and the height padding is computed in the
// loop. Both feed the expected output shape and the reference, so a wrong split shows up as a
// wrong shape or as shifted values.
TEST(ConvolutionOpsTest, MatchesPlainLoopsForEveryPadTypeStrideDilationAndGroup)
{
    struct Case {
        std::string padType;
        std::vector<std::int64_t> customPad; // before/after per spatial dim
        std::int64_t stride;
        std::int64_t dilation;
        std::int64_t groups;
        bool twoD;
        // Expected split of the total padding of the last dimension (before, after).
        std::int64_t padBefore;
        std::int64_t padAfter;
    };
    // Width 10, kernel 3: "same" with stride 1 pads 1/1, with stride 2 total 1 -> 0/1 (same) or 1/0 (same_lower);
    // with dilation 2 the span is 5: total 4 -> 2/2.
    const std::vector<Case> cases = {
        {"valid", {}, 1, 1, 1, false, 0, 0},        {"valid", {}, 2, 1, 1, false, 0, 0},      {"same", {}, 1, 1, 1, false, 1, 1},
        {"same", {}, 2, 1, 1, false, 0, 1},         {"same_lower", {}, 2, 1, 1, false, 1, 0}, {"same", {}, 1, 2, 1, false, 2, 2},
        {"custom", {2, 1}, 1, 1, 1, false, 2, 1},   {"custom", {0, 3}, 2, 2, 1, false, 0, 3}, {"same", {}, 1, 1, 2, false, 1, 1},
        {"valid", {}, 1, 1, 4, false, 0, 0},        {"same", {}, 2, 1, 1, true, 0, 1},        {"custom", {1, 0, 2, 1}, 1, 2, 2, true, 2, 1},
        {"same_lower", {}, 2, 1, 4, true, 1, 0},
    };
    unsigned seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padType + " stride " + std::to_string(c.stride) + " dilation " + std::to_string(c.dilation) + " groups " +
                     std::to_string(c.groups) + (c.twoD ? " 2-D" : " 1-D"));
        // 4 and 8 channels divide evenly by the group counts 1, 2 and 4 used in the table. With 4
        // groups a group sees a single input channel and makes two outputs.
        const std::int64_t N = 2, C = 4, Cout = 8, W = 10, K = 3;
        // A 1-D case is treated as an image of height 1 with a kernel of height 1, so one
        // reference routine serves both. The shapes given to the program leave that dimension out.
        const std::int64_t H = c.twoD ? 7 : 1;
        const std::int64_t KH = c.twoD ? K : 1;
        const Shape xs = c.twoD ? Shape{N, C, H, W} : Shape{N, C, W};
        const Shape ws = c.twoD ? Shape{Cout, C / c.groups, KH, K} : Shape{Cout, C / c.groups, K};
        const auto xv = randomValues(static_cast<std::size_t>(runtime::elementCount(xs)), seed++);
        const auto wv = randomValues(static_cast<std::size_t>(runtime::elementCount(ws)), seed++);
        const auto bv = randomValues(static_cast<std::size_t>(Cout), seed++);
        // Padding of the height in 2-D cases follows the same rules (H = 7).
        std::int64_t padTop = 0, padBottom = 0;
        if (c.twoD) {
            if (c.padType == "custom") {
                padTop = c.customPad[0];
                padBottom = c.customPad[1];
            } else if (c.padType != "valid") {
                // The "same" types give ceil(H / stride) outputs, and the padding is what the last
                // window lacks. For H = 7, stride 2, kernel 3 and dilation 1: out = 4, total = 3 *
                // 2 + 2 + 1 - 7 = 2. The clamp to 0 below matters when the stride is larger than
                // the kernel span.
                const std::int64_t out = (H + c.stride - 1) / c.stride;
                const std::int64_t total = std::max<std::int64_t>(0, (out - 1) * c.stride + (KH - 1) * c.dilation + 1 - H);
                // An odd total puts its extra element after the data for "same" and before it for
                // "same_lower". An even total, such as the 2 for H = 7 with stride 2, is split
                // equally either way.
                padTop = c.padType == "same" ? total / 2 : total - total / 2;
                padBottom = total - padTop;
            }
        }
        // Counts the windows that fit fully into the padded width; the division drops a last
        // partial step. Custom padding 0/3 with stride 2 and dilation 2 gives (10 + 3 - 4 - 1) / 2
        // + 1 = 5, and "valid" with stride 2 gives 7 / 2 + 1 = 4.
        const std::int64_t OW = (W + c.padBefore + c.padAfter - (K - 1) * c.dilation - 1) / c.stride + 1;
        const std::int64_t OH = c.twoD ? (H + padTop + padBottom - (KH - 1) * c.dilation - 1) / c.stride + 1 : 1;
        const Shape os = c.twoD ? Shape{N, Cout, OH, OW} : Shape{N, Cout, OW};
        const std::string d = c.twoD ? "2" : "1";
        // The program text has a pad argument in every case, so the types without custom padding
        // get zeros: two values for each spatial dimension.
        std::vector<std::int64_t> pad = c.customPad.empty() ? std::vector<std::int64_t>(c.twoD ? 4 : 2, 0) : c.customPad;
        std::vector<std::int64_t> strides(c.twoD ? 2 : 1, c.stride), dilations(c.twoD ? 2 : 1, c.dilation);
        const std::string body =
            "            " + tensorType(os) + " y = conv(bias = b, dilations = " + intVector(dilations) + ", groups = int32(" +
            std::to_string(c.groups) + "), pad = " + intVector(pad) + ", pad_type = string(\"" + c.padType + "\"), strides = " +
            intVector(strides) + ", weight = w, x = x)[name = string(\"y\")];";
        const auto out = run(program13(tensorType(xs) + " x, " + tensorType(ws) + " w, " + tensorType({Cout}) + " b", body, "y"),
                             {{"x", f32(xs, xv)}, {"w", f32(ws, wv)}, {"b", f32({Cout}, bv)}});
        EXPECT_EQ(out.at("y").shape(), os);
        // For 1-D cases the height gets stride 1, dilation 1 and padding 0, so its loops run once
        // at position 0 and leave the width result unchanged.
        expectNear(values(out.at("y")),
                   referenceConv(xv, N, C, H, W, wv, Cout, KH, K, c.groups, c.twoD ? c.stride : 1, c.stride, c.twoD ? c.dilation : 1,
                                 c.dilation, padTop, c.padBefore, OH, OW, bv),
                   1e-4f);
    }
}

TEST(ConvolutionOpsTest, PointwiseConvOverChannelsIsAMatrixProduct)
{
    // The encoder's "linear" layers: weight [Cout, Cin, 1, 1] over [1, Cin, 1, T].
    const std::int64_t Cin = 6, Cout = 5, T = 9;
    const auto xv = randomValues(static_cast<std::size_t>(Cin * T), 3);
    const auto wv = randomValues(static_cast<std::size_t>(Cout * Cin), 4);
    // Bias, strides, padding, dilations and groups are left out of the text, so this also
    // exercises the defaults of conv.
    const auto out = run(program13("tensor<fp32, [1, 6, 1, 9]> x, tensor<fp32, [5, 6, 1, 1]> w",
                                   "            tensor<fp32, [1, 5, 1, 9]> y = conv(weight = w, x = x)[name = string(\"y\")];", "y"),
                         {{"x", f32({1, Cin, 1, T}, xv)}, {"w", f32({Cout, Cin, 1, 1}, wv)}});
    std::vector<float> expected;
    for (std::int64_t co = 0; co < Cout; ++co)
        for (std::int64_t t = 0; t < T; ++t) {
            float acc = 0;
            // With batch and height both 1, x is a Cin x T matrix and w a Cout x Cin matrix, so
            // the flat indices are those of an ordinary product. Six terms are few enough to sum
            // in float.
            for (std::int64_t ci = 0; ci < Cin; ++ci) acc += wv[static_cast<std::size_t>(co * Cin + ci)] * xv[static_cast<std::size_t>(ci * T + t)];
            expected.push_back(acc);
        }
    expectNear(values(out.at("y")), expected, 1e-5f);
}

// m, k and n are the sizes after transposition: the result is m x n and k is the summed dimension.
// The stored a is m x k, or k x m with ta; the stored b is k x n, or n x k with tb.
std::vector<float> referenceMatmul(const std::vector<float>& a, const std::vector<float>& b, std::int64_t m, std::int64_t k, std::int64_t n,
                                   bool ta, bool tb)
{
    std::vector<float> out(static_cast<std::size_t>(m * n));
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            double acc = 0;
            for (std::int64_t p = 0; p < k; ++p) {
                // Transposing changes the index and moves no data. For a stored 4 x 3 matrix with
                // ta, m = 3 and k = 4, so the element for i = 1, p = 2 is a[2 * 3 + 1] = a[7].
                const float av = ta ? a[static_cast<std::size_t>(p * m + i)] : a[static_cast<std::size_t>(i * k + p)];
                const float bv = tb ? b[static_cast<std::size_t>(j * k + p)] : b[static_cast<std::size_t>(p * n + j)];
                acc += static_cast<double>(av) * bv;
            }
            out[static_cast<std::size_t>(i * n + j)] = static_cast<float>(acc);
        }
    return out;
}

TEST(LinearAlgebraOpsTest, MatmulTransposesBroadcastsBatchesAndPromotesVectors)
{
    struct Case {
        Shape x, y;
        bool tx, ty;
        Shape out;
    };
    const std::vector<Case> cases = {
        {{3, 4}, {4, 5}, false, false, {3, 5}},
        {{4, 3}, {5, 4}, true, true, {3, 5}},
        {{2, 3, 4}, {4, 5}, false, false, {2, 3, 5}},
        {{2, 1, 3, 4}, {3, 4, 5}, false, false, {2, 3, 3, 5}},
        {{2, 3, 4}, {2, 5, 4}, false, true, {2, 3, 5}},
        {{4}, {4, 5}, false, false, {5}},
        {{3, 4}, {4}, false, false, {3}},
        {{2, 4, 3}, {2, 4, 5}, true, false, {2, 3, 5}},
        {{2, 4, 3}, {1, 5, 4}, true, true, {2, 3, 5}},
        // Products too large for the in-place small-product loop go to OpenBLAS one by one.
        {{2, 70, 64}, {2, 64, 70}, false, false, {2, 70, 70}},
        {{2, 64, 70}, {2, 70, 64}, true, true, {2, 70, 70}},
    };
    unsigned seed = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(runtime::shapeText(c.x) + " x " + runtime::shapeText(c.y));
        const auto xv = randomValues(static_cast<std::size_t>(runtime::elementCount(c.x)), seed++);
        const auto yv = randomValues(static_cast<std::size_t>(runtime::elementCount(c.y)), seed++);
        const auto out = run(program13(tensorType(c.x) + " x, " + tensorType(c.y) + " y",
                                       "            " + tensorType(c.out) + " z = matmul(transpose_x = bool(" + (c.tx ? "true" : "false") +
                                           "), transpose_y = bool(" + (c.ty ? "true" : "false") + "), x = x, y = y)[name = string(\"z\")];",
                                       "z"),
                             {{"x", f32(c.x, xv)}, {"y", f32(c.y, yv)}});
        // A wrong shape ends the test here, since comparing flat values laid out for another shape
        // would say nothing useful.
        ASSERT_EQ(out.at("z").shape(), c.out);
        // Reference: walk the broadcast batch explicitly.
        Shape xs = c.x, ys = c.y;
        // A vector on the left becomes a row and a vector on the right a column. {4} times {4, 5}
        // is computed as 1 x 4 times 4 x 5; the five values match the expected shape {5} because
        // the added dimension does not change the flat order.
        if (xs.size() == 1) xs.insert(xs.begin(), 1);
        if (ys.size() == 1) ys.push_back(1);
        // The last two dimensions are read as stored, so transposing swaps their roles: {4, 3}
        // with transpose_x gives m = 3 and k = 4.
        const std::int64_t m = c.tx ? xs.back() : xs[xs.size() - 2];
        const std::int64_t k = c.tx ? xs[xs.size() - 2] : xs.back();
        const std::int64_t n = c.ty ? ys[ys.size() - 2] : ys.back();
        const Shape xb(xs.begin(), xs.end() - 2), yb(ys.begin(), ys.end() - 2);
        const std::size_t rank = std::max(xb.size(), yb.size());
        Shape batch(rank, 1);
        for (std::size_t i = 0; i < rank; ++i) {
            // Batch shapes are aligned at their last dimension, and missing leading ones count as
            // 1. For {2, 1} and {3} the pairs are (2, 1) and (1, 3), giving the batch {2, 3}.
            const std::int64_t a = i + xb.size() >= rank ? xb[i + xb.size() - rank] : 1;
            const std::int64_t b = i + yb.size() >= rank ? yb[i + yb.size() - rank] : 1;
            // The larger size is the broadcast size because two valid sizes are either equal or
            // one of them is 1. Incompatible sizes are not detected here, so the table must not
            // contain them.
            batch[i] = std::max(a, b);
        }
        std::vector<float> expected;
        // For operands without batch dimensions this relies on elementCount giving 1 for an empty
        // shape: one pass with both offsets at 0.
        for (std::int64_t bi = 0; bi < runtime::elementCount(batch); ++bi) {
            std::int64_t rest = bi, xo = 0, yo = 0, xstride = 1, ystride = 1;
            // Splits the flat batch number into indices, last dimension first, and builds the
            // matrix number in each operand as it goes. With batch {2, 3}, x batch {2, 1} and y
            // batch {3}, bi = 4 is index (1, 1), so xo = 1 and yo = 1.
            for (std::size_t d = rank; d-- > 0;) {
                const std::int64_t idx = rest % batch[d];
                rest /= batch[d];
                if (d + xb.size() >= rank) {
                    const std::int64_t size = xb[d + xb.size() - rank];
                    // A dimension of size 1 is reused for every index along it, so it adds nothing
                    // to the offset. The stride grows by the operand's own size, not by the
                    // broadcast size.
                    xo += (size == 1 ? 0 : idx) * xstride;
                    xstride *= size;
                }
                if (d + yb.size() >= rank) {
                    const std::int64_t size = yb[d + yb.size() - rank];
                    yo += (size == 1 ? 0 : idx) * ystride;
                    ystride *= size;
                }
            }
            // xo and yo count whole matrices, so they are multiplied by the element count of one
            // matrix. That count is the same whether the matrix is stored transposed or not.
            const std::vector<float> a(xv.begin() + xo * m * k, xv.begin() + (xo + 1) * m * k);
            const std::vector<float> b(yv.begin() + yo * k * n, yv.begin() + (yo + 1) * k * n);
            const auto r = referenceMatmul(a, b, m, k, n, c.tx, c.ty);
            expected.insert(expected.end(), r.begin(), r.end());
        }
        expectNear(values(out.at("z")), expected, 1e-5f);
    }
}

TEST(LinearAlgebraOpsTest, MatmulScaledByAScalarGivesTheScaledProduct)
{
    // A product times a power of two becomes one scaled product; other factors, and products
    // that are read elsewhere too, stay two operations. Every result must be the same either way.
    const Shape xs = {2, 3, 4};
    const Shape ys = {2, 4, 5};
    // Rounds the values to ones that fp16 can hold, so the float reference starts from the same
    // numbers as the program and input conversion adds no error.
    const auto toHalf = [](std::vector<float> v) {
        for (auto& e : v) e = halfBitsToFloat(floatToHalfBits(e));
        return v;
    };
    const auto xv = toHalf(randomValues(24, 71));
    const auto yv = toHalf(randomValues(40, 72));
    const std::string t = "tensor<fp16, [2, 3, 5]>";
    // Three copies of the same product meet three situations: p has a power of two as factor and a
    // single reader, q has a factor that is no power of two and stands first in the mul, and r has
    // a power of two but is read by d as well.
    const std::string body = "            " + t + " p = matmul(x = x, y = y)[name = string(\"p\")];\n"
                             "            " + t + " a = mul(x = p, y = fp16(0x1p-3))[name = string(\"a\")];\n"
                             "            " + t + " q = matmul(x = x, y = y)[name = string(\"q\")];\n"
                             "            " + t + " b = mul(x = fp16(0x1.338p-2), y = q)[name = string(\"b\")];\n"
                             "            " + t + " r = matmul(x = x, y = y)[name = string(\"r\")];\n"
                             "            " + t + " c = mul(x = r, y = fp16(-0x1p+1))[name = string(\"c\")];\n"
                             "            " + t + " d = add(x = r, y = c)[name = string(\"d\")];";
    const auto exe = compile(program13("tensor<fp16, [2, 3, 4]> x, tensor<fp16, [2, 4, 5]> y", body, "a, b, c, d"));
    // The body lists seven operations, so 6 means that exactly one pair was joined. A lower count
    // would mean that q or r was folded too, although r is still needed on its own for d.
    EXPECT_EQ(exe->nodeCount(), 6u); // only p * 2^-3 became one operation
    const auto out = exe->run({{"x", f32(xs, xv, DataType::fp16)}, {"y", f32(ys, yv, DataType::fp16)}}, nullptr);
    std::vector<float> product;
    for (std::int64_t b = 0; b < 2; ++b) {
        // One x matrix has 3 * 4 = 12 values and one y matrix 4 * 5 = 20, hence the slice bounds
        // for batch b.
        const auto r = referenceMatmul(std::vector<float>(xv.begin() + b * 12, xv.begin() + (b + 1) * 12),
                                       std::vector<float>(yv.begin() + b * 20, yv.begin() + (b + 1) * 20), 3, 4, 5, false, false);
        product.insert(product.end(), r.begin(), r.end());
    }
    const float third = halfBitsToFloat(floatToHalfBits(0.3f));
    std::vector<float> a, b, c, d;
    for (const float v : product) {
        a.push_back(v * 0.125f);
        b.push_back(v * third);
        c.push_back(v * -2.0f);
        // d adds r and c = -2r, which leaves -r. It comes out right only if the unscaled product
        // is still available next to the scaled one.
        d.push_back(-v);
    }
    // fp16 results: half an fp16 ulp of rounding plus the rounded inputs.
    expectNear(values(out.at("a")), a, 4e-3f);
    expectNear(values(out.at("b")), b, 4e-3f);
    // c doubles the product and its rounding error with it, so it gets the widest tolerance of the
    // four.
    expectNear(values(out.at("c")), c, 2e-2f);
    expectNear(values(out.at("d")), d, 1e-2f);
}

TEST(LinearAlgebraOpsTest, LinearIsInputTimesTransposedWeightPlusBias)
{
    const auto xv = randomValues(2 * 3 * 4, 8);
    const auto wv = randomValues(5 * 4, 9);
    const std::vector<float> bv = {1, 2, 3, 4, 5};
    const auto out = run(program13("tensor<fp32, [2, 3, 4]> x, tensor<fp32, [5, 4]> w, tensor<fp32, [5]> b",
                                   "            tensor<fp32, [2, 3, 5]> y = linear(bias = b, weight = w, x = x)[name = string(\"y\")];", "y"),
                         {{"x", f32({2, 3, 4}, xv)}, {"w", f32({5, 4}, wv)}, {"b", f32({5}, bv)}});
    // The same weight applies to every row, so the leading dimensions 2 and 3 fold into 6 rows of
    // 4 values. The weight is stored as [outputs, inputs] = 5 x 4, which is why b is read
    // transposed.
    auto expected = referenceMatmul(xv, wv, 6, 4, 5, false, true);
    // The output feature varies fastest, so k % 5 picks its bias: k = 7 is row 1, feature 2, and
    // gets bv[2] = 3.
    for (std::size_t k = 0; k < expected.size(); ++k) expected[k] += bv[k % 5];
    expectNear(values(out.at("y")), expected, 1e-5f);
}

TEST(LinearAlgebraOpsTest, EinsumSupportsBothPatternsUnderLetterRenaming)
{
    struct Case {
        std::string equation;
        Shape a, b, out;
    };
    const std::vector<Case> cases = {
        {"nchw,nwhu->nchu", {2, 3, 4, 5}, {2, 5, 4, 6}, {2, 3, 4, 6}},
        {"bkqd,bdqt->bkqt", {1, 3, 4, 5}, {2, 5, 1, 6}, {2, 3, 4, 6}}, // renamed, n and h broadcast
        {"chw,whu->chu", {3, 4, 5}, {5, 4, 6}, {3, 4, 6}},
        {"ijk,kjl->ijl", {3, 1, 5}, {5, 4, 6}, {3, 4, 6}},
        {"bchq,bkhc->bkhq", {2, 5, 4, 6}, {2, 3, 4, 5}, {2, 3, 4, 6}}, // operands in the other order
    };
    unsigned seed = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.equation);
        const auto av = randomValues(static_cast<std::size_t>(runtime::elementCount(c.a)), seed++);
        const auto bv = randomValues(static_cast<std::size_t>(runtime::elementCount(c.b)), seed++);
        // The choice goes by the exact text of the equation. Renaming letters in that table row
        // without changing this line would give the reference its operands in the wrong order.
        const bool swapped = c.equation == "bchq,bkhc->bkhq";
        const auto out = run(program13(tensorType(c.a) + " a, " + tensorType(c.b) + " b",
                                       "            " + tensorType(c.out) + " y = einsum(equation = string(\"" + c.equation +
                                           "\"), values = (a, b))[name = string(\"y\")];",
                                       "y"),
                             {{"a", f32(c.a, av)}, {"b", f32(c.b, bv)}});
        // The reference contracts "first" [n,c,h,w] with "second" [n,w,h,u].
        const Shape& first = swapped ? c.b : c.a;
        // In the swapped equation the summed letter c is the last dimension of b and the second of
        // a. So b, {2, 3, 4, 5}, takes the [n, c, h, w] role and a, {2, 5, 4, 6}, the [n, w, h, u]
        // role.
        const Shape& second = swapped ? c.a : c.b;
        const auto& fv = swapped ? bv : av;
        const auto& sv = swapped ? av : bv;
        Shape a4 = first, b4 = second, o4 = c.out;
        // The three-letter equations have no batch letter. A leading 1 on both operands and on the
        // output lets the four-dimensional loops below handle them without changing the flat
        // order.
        if (a4.size() == 3) {
            a4.insert(a4.begin(), 1);
            b4.insert(b4.begin(), 1);
            o4.insert(o4.begin(), 1);
        }
        std::vector<float> expected;
        for (std::int64_t n = 0; n < o4[0]; ++n)
            for (std::int64_t ch = 0; ch < o4[1]; ++ch)
                for (std::int64_t h = 0; h < o4[2]; ++h)
                    for (std::int64_t u = 0; u < o4[3]; ++u) {
                        double acc = 0;
                        for (std::int64_t w = 0; w < a4[3]; ++w) {
                            // n and h are kept in the output and may be broadcast: an operand with
                            // size 1 there is read at index 0 throughout. In the second case the
                            // first operand repeats over n (1 to 2) and the second over h (1 to
                            // 4).
                            const std::int64_t an = a4[0] == 1 ? 0 : n, ah = a4[2] == 1 ? 0 : h;
                            const std::int64_t bn = b4[0] == 1 ? 0 : n, bh = b4[2] == 1 ? 0 : h;
                            acc += static_cast<double>(fv[static_cast<std::size_t>(((an * a4[1] + ch) * a4[2] + ah) * a4[3] + w)]) *
                                   sv[static_cast<std::size_t>(((bn * b4[1] + w) * b4[2] + bh) * b4[3] + u)];
                        }
                        expected.push_back(static_cast<float>(acc));
                    }
        expectNear(values(out.at("y")), expected, 1e-5f);
    }
}

TEST(LinearAlgebraOpsTest, AttentionAppliesBoolAndFloatMasks)
{
    const std::int64_t B = 2, L = 3, S = 4, E = 5, EV = 2;
    const auto q = randomValues(static_cast<std::size_t>(B * L * E), 21);
    const auto k = randomValues(static_cast<std::size_t>(B * S * E), 22);
    const auto v = randomValues(static_cast<std::size_t>(B * S * EV), 23);
    // Causal-like mask: position j visible from i when j <= i + 1.
    std::vector<std::int32_t> boolMask;
    std::vector<float> floatMask;
    for (std::int64_t i = 0; i < L; ++i)
        for (std::int64_t j = 0; j < S; ++j) {
            // Query 0 sees keys 0 and 1, query 1 sees keys 0 to 2, and query 2 sees all four. So
            // no row is fully masked, and the softmax below has something to divide by.
            boolMask.push_back(j <= i + 1 ? 1 : 0);
            // A float mask is added to the scores. At -1e4 the exponential underflows to zero, so
            // a hidden key gets the same weight as under the bool mask and one set of expected
            // values serves both runs.
            floatMask.push_back(j <= i + 1 ? 0.0f : -1e4f);
        }
    std::vector<float> expected;
    for (std::int64_t b = 0; b < B; ++b)
        for (std::int64_t i = 0; i < L; ++i) {
            std::vector<double> w(static_cast<std::size_t>(S));
            // The start value lies between the -1e300 given to hidden keys and any real score, so
            // peak ends up as the largest visible score.
            double peak = -1e30, sum = 0;
            for (std::int64_t j = 0; j < S; ++j) {
                double dot = 0;
                for (std::int64_t e = 0; e < E; ++e) dot += q[static_cast<std::size_t>((b * L + i) * E + e)] * k[static_cast<std::size_t>((b * S + j) * E + e)];
                w[static_cast<std::size_t>(j)] = j <= i + 1 ? dot / std::sqrt(static_cast<double>(E)) : -1e300;
                peak = std::max(peak, w[static_cast<std::size_t>(j)]);
            }
            for (auto& x : w) {
                // Subtracting the peak does not change the softmax, but makes the largest exponent
                // 0: no term can overflow and the sum is at least 1. Hidden keys are recognised by
                // their marker value and get weight 0 exactly.
                x = x < -1e299 ? 0.0 : std::exp(x - peak);
                sum += x;
            }
            for (std::int64_t ev = 0; ev < EV; ++ev) {
                double acc = 0;
                for (std::int64_t j = 0; j < S; ++j) acc += w[static_cast<std::size_t>(j)] / sum * v[static_cast<std::size_t>((b * S + j) * EV + ev)];
                expected.push_back(static_cast<float>(acc));
            }
        }
    for (const bool useBool : {true, false}) {
        SCOPED_TRACE(useBool ? "bool mask" : "float mask");
        // The mask has no batch dimension, so one 3 x 4 mask must be broadcast over both batches.
        // Only the declared type of m and the tensor passed for it differ between the two runs.
        const auto out = run(program13(std::string("tensor<fp32, [2, 3, 5]> q, tensor<fp32, [2, 4, 5]> k, tensor<fp32, [2, 4, 2]> v, ") +
                                           (useBool ? "tensor<bool, [3, 4]> m" : "tensor<fp32, [3, 4]> m"),
                                       "            tensor<fp32, [2, 3, 2]> y = scaled_dot_product_attention(attn_mask = m, key = k, query = q, "
                                       "value = v)[name = string(\"y\")];",
                                       "y"),
                             {{"q", f32({B, L, E}, q)},
                              {"k", f32({B, S, E}, k)},
                              {"v", f32({B, S, EV}, v)},
                              {"m", useBool ? i32({L, S}, boolMask, DataType::boolean) : f32({L, S}, floatMask)}});
        expectNear(values(out.at("y")), expected, 1e-4f);
    }
}

} // namespace
} // namespace platform::coreml::testing

namespace platform::coreml::testing {
namespace {

// The reference works the other way round from referenceConv: it goes through the inputs and adds
// each one, times the kernel, to the outputs it reaches. No output depends on a single loop pass,
// so values are complete only after all loops end.
TEST(ConvolutionOpsTest, TransposedConvScattersEachInputThroughTheKernel)
{
    struct Case {
        std::string padType;
        std::vector<std::int64_t> pad;
        std::int64_t stride, dilation, groups;
        bool twoD;
    };
    const std::vector<Case> cases = {
        {"valid", {}, 1, 1, 1, false}, {"valid", {}, 2, 1, 1, false}, {"custom", {1, 2}, 2, 1, 2, false},
        {"same", {}, 2, 1, 1, false},  {"valid", {}, 2, 2, 1, true},  {"custom", {1, 0, 0, 1}, 3, 1, 2, true},
    };
    unsigned seed = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padType + " stride " + std::to_string(c.stride) + (c.twoD ? " 2-D" : " 1-D"));
        // coutG is the number of outputs per group, so Cout is 3 or 6. The weight is [Cin, Cout /
        // groups, KH, K], with the input channels first, unlike the weight of conv.
        const std::int64_t N = 1, Cin = 4, coutG = 3, W = 5, K = 3;
        const std::int64_t H = c.twoD ? 3 : 1, KH = c.twoD ? K : 1;
        const std::int64_t Cout = coutG * c.groups;
        const Shape xs = c.twoD ? Shape{N, Cin, H, W} : Shape{N, Cin, W};
        const Shape ws = c.twoD ? Shape{Cin, coutG, KH, K} : Shape{Cin, coutG, K};
        const auto xv = randomValues(static_cast<std::size_t>(runtime::elementCount(xs)), seed++);
        const auto wv = randomValues(static_cast<std::size_t>(runtime::elementCount(ws)), seed++);
        // Gives the elements cut off in front and the resulting output size for spatial dimension
        // i. For width 5, kernel 3, stride 2 and dilation 1 the full result has 4 * 2 + 2 + 1 = 11
        // elements; custom padding {1, 2} drops 1 in front and 2 behind, leaving 8.
        auto crop = [&](std::int64_t in, std::int64_t k, std::size_t i) -> std::pair<std::int64_t, std::int64_t> {
            const std::int64_t full = (in - 1) * c.stride + (k - 1) * c.dilation + 1;
            if (c.padType == "custom") return {c.pad[2 * i], full - c.pad[2 * i] - c.pad[2 * i + 1]};
            if (c.padType == "same") {
                // "same" yields exactly in * stride outputs. In the example with width 5 and
                // stride 2, total = 11 - 10 = 1 and total / 2 = 0, so the single extra element is
                // cut at the end.
                const std::int64_t total = full - in * c.stride;
                return {total / 2, in * c.stride};
            }
            return {0, full};
        };
        const auto [padTop, OH] = c.twoD ? crop(H, KH, 0) : std::pair<std::int64_t, std::int64_t>{0, 1};
        // The width is the last spatial dimension: index 1 of the pad pairs in 2-D, but index 0 in
        // 1-D, where there is just one pair.
        const auto [padLeft, OW] = crop(W, K, c.twoD ? 1 : 0);
        const Shape os = c.twoD ? Shape{N, Cout, OH, OW} : Shape{N, Cout, OW};
        // The zeros are needed, since the loops add to the elements and some are not reached at
        // all: with stride 2 and dilation 2 the inputs land on even positions only, so the odd
        // ones must come out as 0.
        std::vector<float> expected(static_cast<std::size_t>(runtime::elementCount(os)), 0.0f);
        const std::int64_t cinG = Cin / c.groups;
        for (std::int64_t ci = 0; ci < Cin; ++ci)
            for (std::int64_t ih = 0; ih < H; ++ih)
                for (std::int64_t iw = 0; iw < W; ++iw)
                    for (std::int64_t co = 0; co < coutG; ++co)
                        for (std::int64_t kh = 0; kh < KH; ++kh)
                            for (std::int64_t kw = 0; kw < K; ++kw) {
                                const std::int64_t oh = ih * (c.twoD ? c.stride : 1) + kh * (c.twoD ? c.dilation : 1) - padTop;
                                const std::int64_t ow = iw * c.stride + kw * c.dilation - padLeft;
                                // Here padding removes output instead of adding input:
                                // contributions that fall into the cropped border are dropped.
                                // With padLeft = 1, input 0 and kernel element 0 land at -1.
                                if (oh < 0 || oh >= OH || ow < 0 || ow >= OW) continue;
                                // An input channel feeds the outputs of its own group only. With 2
                                // groups cinG is 2, so input channel 3 is in group 1 and writes to
                                // output channels 3 to 5.
                                const std::int64_t outChannel = (ci / cinG) * coutG + co;
                                // There is no batch index because N is 1; a larger N would need
                                // one here and in the read of x.
                                expected[static_cast<std::size_t>((outChannel * OH + oh) * OW + ow)] +=
                                    xv[static_cast<std::size_t>((ci * H + ih) * W + iw)] * wv[static_cast<std::size_t>(((ci * coutG + co) * KH + kh) * K + kw)];
                            }
        const std::vector<std::int64_t> pad = c.pad.empty() ? std::vector<std::int64_t>(c.twoD ? 4 : 2, 0) : c.pad;
        const std::vector<std::int64_t> strides(c.twoD ? 2 : 1, c.stride), dilations(c.twoD ? 2 : 1, c.dilation);
        const auto out = run(program13(tensorType(xs) + " x, " + tensorType(ws) + " w",
                                       "            " + tensorType(os) + " y = conv_transpose(dilations = " + intVector(dilations) + ", groups = int32(" +
                                           std::to_string(c.groups) + "), pad = " + intVector(pad) + ", pad_type = string(\"" + c.padType +
                                           "\"), strides = " + intVector(strides) + ", weight = w, x = x)[name = string(\"y\")];",
                                       "y"),
                             {{"x", f32(xs, xv)}, {"w", f32(ws, wv)}});
        expectNear(values(out.at("y")), expected, 1e-5f);
    }
}

TEST(LinearAlgebraOpsTest, BatchedProductsWithHalfPrecisionOperandsMatchTheFloatProduct)
{
    // Attention heads read fp16 keys and values as half bits (inputs, slices of a cache): each
    // layout must give the product of the same values held as floats, up to summation order.
    struct Case {
        std::string name;
        Shape x, y;
        bool tx, ty;
        bool xHalf, yHalf;
        Shape out;
        // Scaled by a power of two that the product absorbs.
        bool scaled = false;
        // y is the second of two blocks of one half-precision cache.
        bool ySliced = false;
    };
    const std::vector<Case> cases = {
        {"query row times keys", {8, 1, 64}, {8, 64, 40}, false, false, false, true, {8, 1, 40}},
        {"transposed query column times keys", {8, 64, 1}, {8, 64, 40}, true, false, false, true, {8, 1, 40}},
        {"broadcast batches, odd width", {2, 1, 1, 64}, {1, 3, 64, 33}, false, false, false, true, {2, 3, 1, 33}},
        {"a vector times keys", {64}, {8, 64, 40}, false, false, false, true, {8, 40}},
        {"query row times many keys", {3, 1, 48}, {3, 48, 300}, false, false, false, true, {3, 1, 300}},
        {"many values times a column", {3, 37, 48}, {3, 48, 1}, false, false, true, false, {3, 37, 1}},
        {"values times a column", {8, 40, 64}, {8, 64, 1}, false, false, true, false, {8, 40, 1}},
        {"values times a transposed row", {8, 40, 64}, {8, 1, 64}, false, true, true, false, {8, 40, 1}},
        {"broadcast batches, transposed row", {2, 1, 40, 64}, {1, 3, 1, 64}, false, true, true, false, {2, 3, 40, 1}},
        {"values times a vector", {8, 40, 64}, {64}, false, false, true, false, {8, 40}},
        {"both half", {4, 3, 16}, {4, 16, 5}, false, false, true, true, {4, 3, 5}},
        {"several rows times half keys", {4, 3, 16}, {4, 16, 5}, false, false, false, true, {4, 3, 5}},
        {"transposed half times a column", {4, 16, 3}, {4, 16, 1}, true, false, true, false, {4, 3, 1}},
        {"query row times transposed half keys", {8, 1, 64}, {8, 40, 64}, false, true, false, true, {8, 1, 40}},
        {"query row times keys, scaled", {8, 1, 64}, {8, 64, 40}, false, false, false, true, {8, 1, 40}, true},
        {"values times a transposed row, scaled", {8, 40, 64}, {8, 1, 64}, false, true, true, false, {8, 40, 1}, true},
        {"both half, scaled", {4, 3, 16}, {4, 16, 5}, false, false, true, true, {4, 3, 5}, true},
        {"query times a slice of a cache", {1, 4, 1, 64}, {1, 4, 64, 40}, false, false, false, true, {1, 4, 1, 40}, false, true},
    };
    // The tensor is declared fp32, as the program's parameter is, while its values are handed over
    // as 16-bit halves. So the same compiled program accepts either storage.
    const auto halfTensor = [](const std::vector<float>& v, const Shape& shape) {
        std::vector<std::uint16_t> bits;
        for (const float e : v) bits.push_back(floatToHalfBits(e));
        return Tensor::halves(DataType::fp32, shape, bits.data());
    };
    unsigned seed = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shape yParam = c.y;
        // Doubles the first dimension of the parameter while c.y stays the shape of one block: for
        // the cache case the program takes {2, 4, 64, 40} and the product sees {1, 4, 64, 40}.
        if (c.ySliced) yParam[0] = 2;
        std::string body;
        std::string y = "y";
        if (c.ySliced) {
            Shape begin(c.y.size(), 0), end = c.y;
            // Begin {1, 0, 0, 0} and end {2, 4, 64, 40} select the second block. Starting at 1
            // makes the slice begin away from the start of the data, so an offset that gets lost
            // would give wrong values.
            begin[0] = 1;
            end[0] = 2;
            body += "            " + tensorType(c.y) + " ys = slice_by_index(begin = " + intVector(begin) + ", end = " + intVector(end) +
                    ", x = y)[name = string(\"ys\")];\n";
            y = "ys";
        }
        const std::string product = "matmul(transpose_x = bool(" + std::string(c.tx ? "true" : "false") + "), transpose_y = bool(" +
                                    (c.ty ? "true" : "false") + "), x = x, y = " + y + ")";
        // The product is written as a separate p that only the mul reads, with factor 2^-3: the
        // pattern that joins into one scaled product.
        if (c.scaled) {
            body += "            " + tensorType(c.out) + " p = " + product + "[name = string(\"p\")];\n";
            body += "            " + tensorType(c.out) + " z = mul(x = p, y = fp32(0x1p-3))[name = string(\"z\")];";
        } else {
            body += "            " + tensorType(c.out) + " z = " + product + "[name = string(\"z\")];";
        }
        // Compiled once and run twice, so the storage of the inputs is the only difference between
        // the two results.
        const auto exe = compile(program13(tensorType(c.x) + " x, " + tensorType(yParam) + " y", body, "z"));
        auto xv = randomValues(static_cast<std::size_t>(runtime::elementCount(c.x)), seed++);
        auto yv = randomValues(static_cast<std::size_t>(runtime::elementCount(yParam)), seed++);
        // Both runs must see identical numbers. Without this rounding the half tensors would hold
        // slightly different values from the float ones, and the difference could exceed the
        // tolerance.
        for (auto& e : xv) e = roundToHalf(e);
        for (auto& e : yv) e = roundToHalf(e);
        const auto want = values(exe->run({{"x", f32(c.x, xv)}, {"y", f32(yParam, yv)}}, nullptr).at("z"));
        const auto got = exe->run({{"x", c.xHalf ? halfTensor(xv, c.x) : f32(c.x, xv)}, {"y", c.yHalf ? halfTensor(yv, yParam) : f32(yParam, yv)}}, nullptr);
        ASSERT_EQ(got.at("z").shape(), c.out);
        expectNear(values(got.at("z")), want, 1e-5f);
        // The float product itself against plain loops, for the first batch and the last.
        if (c.x.size() == 3 && c.y.size() == 3 && c.x[0] == c.y[0] && !c.scaled) {
            // Limited to three-dimensional operands with equal batch sizes, where batch b starts
            // at b times the matrix size and no broadcasting has to be worked out. Scaled cases
            // are left out because the plain product lacks the factor.
            const std::int64_t m = c.tx ? c.x[2] : c.x[1], k = c.tx ? c.x[1] : c.x[2], n = c.ty ? c.y[1] : c.y[2];
            for (const std::int64_t b : {std::int64_t{0}, c.x[0] - 1}) {
                const auto r = referenceMatmul(std::vector<float>(xv.begin() + b * m * k, xv.begin() + (b + 1) * m * k),
                                               std::vector<float>(yv.begin() + b * k * n, yv.begin() + (b + 1) * k * n), m, k, n, c.tx, c.ty);
                // Checks the float run, not the half one. The half run was compared with it above,
                // so for these cases both are tied to the plain loops.
                expectNear(std::vector<float>(want.begin() + b * m * n, want.begin() + (b + 1) * m * n), r, 1e-5f);
            }
        }
    }
}

} // namespace
} // namespace platform::coreml::testing
