/*
 * Checks the runtime's element-wise and matrix loops against scalar or double-precision
 * references, and the half-precision tensors that feed them. Most loop checks go through
 * forBothPaths, which runs them with the vector units on and then off; the switch outlives the
 * call, so it is turned back on afterwards. Approximations and long sums get a tolerance, while
 * arithmetic and half conversions must match bit for bit. The tensor tests follow half bits
 * through widening, views, clones and conversion, and use pointer equality to tell shared storage
 * from copies.
 */
#include "tests/Platform/CoreML/CoreMLTestSupport.hpp"

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/RuntimeContext.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace platform::coreml::runtime {
namespace {

// Inputs around the edges of the approximations: both ends of the exp range, its under- and
// overflow, the tails of gelu, signed zeros, infinities and NaN; 19 values also exercise the
// loop tails that are shorter than a vector.
const std::vector<float> kEdgeInputs = {0.0f,
                                        -0.0f,
                                        1e-8f,
                                        -1e-8f,
                                        0.5f,
                                        -0.5f,
                                        1.0f,
                                        -3.0f,
                                        5.5f,
                                        -9.75f,
                                        20.0f,
                                        -30.0f,
                                        80.0f,
                                        -80.0f,
                                        88.0f,
                                        -87.0f,
                                        -100.0f,
                                        89.0f,
                                        -std::numeric_limits<float>::infinity()};

// Gives count evenly spaced values with both ends included, then the edge inputs. count must be at
// least 2, since the step divides by count - 1. With 2001 points the array has 2020 elements,
// which is 252 groups of eight and a tail of four.
std::vector<float> spread(int count, float low, float high)
{
    std::vector<float> v;
    for (int k = 0; k < count; ++k) v.push_back(low + (high - low) * static_cast<float>(k) / static_cast<float>(count - 1));
    v.insert(v.end(), kEdgeInputs.begin(), kEdgeInputs.end());
    return v;
}

// Runs `check` with the AVX2 loops (where the CPU has them) and with the plain ones.
template <typename F>
void forBothPaths(F check)
{
    for (const bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector loops" : "plain loops");
        testhooks::setVectorUnitsEnabled(vector);
        check();
    }
    // Leaves the switch on for later tests. A failed ASSERT inside check returns only from check,
    // so this line is still reached.
    testhooks::setVectorUnitsEnabled(true);
}

// Falls back to the absolute error where the reference is zero and a ratio would be undefined. A
// NaN in got makes the result NaN, which fails an EXPECT_LT.
double relativeError(double got, double want)
{
    if (want == 0.0) return std::fabs(got);
    return std::fabs(got - want) / std::fabs(want);
}

TEST(VectorMathTest, ExpShiftedMatchesExpAndSumsItsResults)
{
    forBothPaths([] {
        const std::vector<float> x = spread(2001, -87.0f, 88.0f);
        for (const float shift : {0.0f, 3.5f}) {
            SCOPED_TRACE(shift);
            std::vector<float> out(x.size());
            const float sum = vectormath::expShifted(x.data(), shift, out.data(), static_cast<std::int64_t>(x.size()));
            double total = 0.0;
            for (std::size_t k = 0; k < x.size(); ++k) {
                SCOPED_TRACE(x[k]);
                const double want = std::exp(static_cast<double>(x[k] - shift)); // the float difference is the input
                // The two limits sit next to the smallest normal and the largest finite float.
                // Beyond them a relative error means little, so the result need only be tiny or
                // infinite.
                if (want < 1.2e-38) {
                    EXPECT_LE(out[k], 1.2e-38f); // below the normal range: zero or tiny
                } else if (want > 3.4e38) {
                    EXPECT_TRUE(std::isinf(out[k]));
                } else {
                    EXPECT_LT(relativeError(out[k], want), 1e-6);
                }
                total += out[k];
            }
            // With shift 0 the input 89 overflows to infinity, so the sum is left out. With shift
            // 3.5 the largest exponent is 85.5 and the total stays finite. The looser bound allows
            // for rounding over about two thousand additions.
            if (std::isfinite(total)) {
                EXPECT_LT(relativeError(sum, total), 1e-5);
            }
        }
        // NaN has a call of its own, since in the arrays above it would turn the sum into NaN; a
        // length of 1 is also shorter than a vector.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        float out = 0.0f;
        vectormath::expShifted(&nan, 0.0f, &out, 1);
        EXPECT_TRUE(std::isnan(out));
    });
}

TEST(VectorMathTest, GeluMatchesTheErfFormIncludingItsTails)
{
    forBothPaths([] {
        const std::vector<float> x = spread(4001, -12.0f, 12.0f);
        std::vector<float> out(x.size());
        vectormath::geluExact(x.data(), out.data(), static_cast<std::int64_t>(x.size()));
        for (std::size_t k = 0; k < x.size(); ++k) {
            SCOPED_TRACE(x[k]);
            const double v = x[k];
            if (std::isinf(v)) continue; // -inf * 0, NaN as in the plain formula
            // erfc keeps the negative tail that 1 + erf would lose: at -9.75 erf rounds to -1 in
            // double precision and the sum would be 0.
            const double want = 0.5 * v * std::erfc(-v / std::sqrt(2.0));
            // Relative where the value is not vanishingly small, absolute otherwise.
            if (std::fabs(want) > 1e-30) {
                // The exp argument -x^2/2 carries the float rounding of x^2 into the far tail.
                EXPECT_LT(relativeError(out[k], want), std::fabs(v) < 5.0 ? 2e-6 : 2e-5);
            } else {
                EXPECT_LT(std::fabs(out[k]), 1e-30);
            }
        }
    });
}

TEST(VectorMathTest, HalfMatVecMatchesADoubleProductForEveryRowAndVector)
{
    forBothPaths([] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        // The widths fall below, on and above multiples of eight, the number of floats in an AVX2
        // vector: 33 is four vectors and one element, 100 is twelve and four.
        for (const std::int64_t cols : {1, 7, 8, 33, 100, 768}) {
            SCOPED_TRACE(cols);
            const std::int64_t rows = 37;
            const std::int64_t vectors = 3;
            std::vector<std::uint16_t> bits(static_cast<std::size_t>(rows * cols));
            for (auto& b : bits) b = floatToHalfBits(dist(rng));
            std::vector<float> x(static_cast<std::size_t>(vectors * cols));
            for (auto& v : x) v = dist(rng);
            const Tensor w = Tensor::halves(DataType::fp16, {rows, cols}, bits.data());
            // Output laid out [vector][row] as a linear layer writes it.
            std::vector<float> y(static_cast<std::size_t>(rows * vectors), -1.0f);
            // The last two arguments are the steps between rows and between vectors in y, so row r
            // of vector t lands at t * rows + r, where the check reads it. The -1 fill helps to
            // show elements left unwritten or added to instead of replaced.
            kernels::halfMatVec(w, rows, cols, x.data(), vectors, y.data(), 1, rows);
            for (std::int64_t t = 0; t < vectors; ++t) {
                for (std::int64_t r = 0; r < rows; ++r) {
                    double want = 0.0;
                    for (std::int64_t k = 0; k < cols; ++k)
                        want += static_cast<double>(halfBitsToFloat(bits[static_cast<std::size_t>(r * cols + k)])) *
                                x[static_cast<std::size_t>(t * cols + k)];
                    // Rounding errors of mixed sign grow roughly with the square root of the
                    // number of terms: 100 columns allow 1e-5 * 10 + 1e-6 = 1.01e-4.
                    EXPECT_NEAR(y[static_cast<std::size_t>(t * rows + r)], want, 1e-5 * std::sqrt(static_cast<double>(cols)) + 1e-6);
                }
            }
            // The small-product loop's dot product shares the dispatch.
            EXPECT_NEAR(
                vectormath::dot(x.data(), x.data() + cols, cols),
                [&] {
                    double sum = 0.0;
                    for (std::int64_t k = 0; k < cols; ++k)
                        sum += static_cast<double>(x[static_cast<std::size_t>(k)]) * x[static_cast<std::size_t>(cols + k)];
                    return sum;
                }(),
                1e-5 * std::sqrt(static_cast<double>(cols)) + 1e-6);
        }
    });
}

TEST(VectorMathTest, HalfTensorWidensOnDemandAndKeepsItsBits)
{
    // Besides ordinary numbers these are infinity, the largest finite half, the smallest subnormal
    // and negative zero, where a widening that handles only normal values would go wrong.
    const std::vector<std::uint16_t> bits = {
        floatToHalfBits(1.5f), floatToHalfBits(-2.0f), 0x7c00, floatToHalfBits(65504.0f), 0x0001, 0x8000};
    const Tensor t = Tensor::halves(DataType::fp16, {2, 3}, bits.data());
    ASSERT_NE(t.halfBits(), nullptr);
    EXPECT_TRUE(t.hasData());
    const std::vector<float> want = {1.5f, -2.0f, std::numeric_limits<float>::infinity(), 65504.0f, halfBitsToFloat(0x0001), -0.0f};
    EXPECT_EQ(t.toFloats(), want);
    const Tensor view = t.reshaped({6});
    EXPECT_TRUE(view.sharesStorage(t));
    EXPECT_EQ(view.f(), t.f());    // one widened copy however many views read it
    const Tensor copy = t.clone(); // stays half precision, in storage of its own
    ASSERT_NE(copy.halfBits(), nullptr);
    EXPECT_NE(copy.halfBits(), t.halfBits());
    EXPECT_EQ(copy.toFloats(), want);
    // For a product: a small weight reads the kept wide copy, a large one a copy of its own.
    std::unique_ptr<kernels::Scratch> scratch;
    // gemmFloats returns either the tensor's own wide copy, leaving scratch empty, or a pointer
    // into a buffer that scratch owns. In the second case the pointer lasts only as long as that
    // buffer does.
    EXPECT_EQ(kernels::gemmFloats(t, scratch), t.f());
    EXPECT_EQ(scratch, nullptr);
    const std::int64_t large = kernels::kKeptWideElements + 3;
    std::vector<std::uint16_t> many(static_cast<std::size_t>(large));
    for (std::size_t k = 0; k < many.size(); ++k) many[k] = bits[k % bits.size()];
    const Tensor big = Tensor::halves(DataType::fp16, {large}, many.data());
    const float* floats = kernels::gemmFloats(big, scratch);
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(floats, scratch->data());
    // Sampling keeps the check quick. The step 9973 leaves remainder 1 when divided by the six
    // patterns, so successive samples go through them in turn; the last element, which the steps
    // can miss, is checked after the loop.
    for (std::int64_t k = 0; k < large; k += 9973) EXPECT_EQ(floats[k], want[static_cast<std::size_t>(k) % want.size()]) << k;
    EXPECT_EQ(floats[large - 1], want[static_cast<std::size_t>(large - 1) % want.size()]);
}

TEST(VectorMathTest, KernelsThatRoundTheirOwnFp16ResultsGiveTheRoundedFp32Result)
{
    // Each program is one operation, once in fp32 and once in fp16 over the same (fp16-exact)
    // inputs: the fp16 result must be exactly the fp32 result rounded to half precision, which
    // catches a kernel that claims to have rounded its result but missed some of it. Shapes are
    // large enough for the threaded and the vector loops, and odd for their tails.
    struct Case {
        // Inputs are bound to a, b and c in order, and op refers to them by these names. In the
        // layer norms b is the scale gamma and c the offset beta, while in the convolution b is
        // the weight and c the bias.
        std::string name;
        std::vector<Shape> inputs;
        std::string op;
        Shape out;
    };
    // Last dimensions such as 1001 and 2003 leave one and three elements after whole groups of
    // eight.
    const std::vector<Case> cases = {
        {"softmax", {{3, 5, 1001}}, "softmax(axis = int32(-1), x = a)", {3, 5, 1001}},
        {"gelu", {{1, 37, 1, 2003}}, "gelu(mode = string(\"EXACT\"), x = a)", {1, 37, 1, 2003}},
        {"layer norm over channels",
         {{1, 40, 1, 1501}, {40}, {40}},
         "layer_norm(axes = tensor<int32, [1]>([1]), beta = c, gamma = b, x = a)",
         {1, 40, 1, 1501}},
        {"layer norm over rows",
         {{50, 771}, {771}, {771}},
         "layer_norm(axes = tensor<int32, [1]>([1]), beta = c, gamma = b, x = a)",
         {50, 771}},
        {"broadcast add", {{1, 33, 1, 2001}, {1, 1, 1, 2001}}, "add(x = a, y = b)", {1, 33, 1, 2001}},
        {"same-shape mul", {{70001}, {70001}}, "mul(x = a, y = b)", {70001}},
        {"conv with bias", {{1, 48, 1, 1503}, {37, 48, 1, 1}, {37}}, "conv(bias = c, weight = b, x = a)", {1, 37, 1, 1503}},
        {"batched matmul", {{3, 130, 64}, {3, 64, 131}}, "matmul(x = a, y = b)", {3, 130, 131}},
    };
    const std::vector<std::string> names = {"a", "b", "c"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, Tensor> inputs;
        std::string params32, params16;
        for (std::size_t k = 0; k < c.inputs.size(); ++k) {
            auto v = testing::randomValues(static_cast<std::size_t>(elementCount(c.inputs[k])), 90 + static_cast<unsigned>(k), 2.0f);
            // Without this the fp16 program could start from other numbers than the fp32 one, and
            // the results could differ for reasons that have nothing to do with the kernel.
            for (auto& e : v) e = halfBitsToFloat(floatToHalfBits(e));
            inputs[names[k]] = Tensor::floats(v, c.inputs[k]);
            if (k > 0) {
                params32.append(", ");
                params16.append(", ");
            }
            params32.append(testing::tensorType(c.inputs[k])).append(" ").append(names[k]);
            params16.append(testing::tensorType(c.inputs[k], "fp16")).append(" ").append(names[k]);
        }
        const auto wide = testing::run(
            testing::program13(params32, "            " + testing::tensorType(c.out) + " y = " + c.op + "[name = string(\"y\")];", "y"),
            inputs);
        std::map<std::string, Tensor> halfInputs;
        for (const auto& [name, t] : inputs) halfInputs[name] = t.retyped(DataType::fp16);
        const auto narrow = testing::run(
            testing::program13(params16, "            " + testing::tensorType(c.out, "fp16") + " y = " + c.op + "[name = string(\"y\")];",
                               "y"),
            halfInputs);
        std::vector<float> expected = wide.at("y").toFloats();
        // Rounding once, at the end, is the reference: a kernel that also rounded its intermediate
        // results could differ from it.
        for (auto& e : expected) e = halfBitsToFloat(floatToHalfBits(e));
        const std::vector<float> got = narrow.at("y").toFloats();
        ASSERT_EQ(got.size(), expected.size());
        // Bits are compared, so a zero of the wrong sign counts as a mismatch. Counting gives one
        // failure for a case instead of one for each of tens of thousands of elements.
        std::size_t mismatches = 0;
        for (std::size_t k = 0; k < got.size(); ++k) mismatches += std::memcmp(&got[k], &expected[k], 4) != 0 ? 1 : 0;
        EXPECT_EQ(mismatches, 0u);
    }
}

// Plain == would not do here: it treats 0 and -0 as equal and a NaN as equal to nothing. Two NaNs
// match whatever their payloads, and all other values must agree in their bits.
bool sameBits(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(VectorMathTest, ArithmeticGivesTheScalarResultsBitForBitForEveryStrideAndLength)
{
    // Fused arithmetic is only correct if these loops equal the separate operations exactly,
    // including the half-precision rounding (ties, overflow to infinity, subnormals) and the
    // tails shorter than a vector; nothing may be written past the end.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Several values sit at the edges of half rounding: 65519 goes down to 65504 but 65520 to
    // infinity; 2049 and 2051 are ties that go to the even neighbours 2048 and 2052; 3.0e-8 lies
    // just above half the smallest subnormal and rounds up to it, while -2.9e-8 rounds to negative
    // zero.
    const std::vector<float> special = {0.0f,    -0.0f,   inf,     -inf,     nan,     65504.0f,    65519.0f, 65520.0f, -70000.0f,
                                        2049.0f, 2051.0f, 3.0e-8f, -2.9e-8f, 6.0e-5f, 1.0f / 3.0f, 1e-38f,   3.0e38f,  1.0f};
    std::vector<float> a = testing::randomValues(80, 31, 3.0f);
    std::vector<float> b = testing::randomValues(80, 32, 3.0f);
    // The steps 7 and 5 share no factor with the 18 special values, so each block gives every one
    // of them a different partner, and never itself: a[0] = 0 meets b[0] = -inf. The second block
    // puts them at 40 and up with other partners; the remaining elements stay random.
    for (std::size_t k = 0; k < special.size(); ++k) {
        a[k] = special[k];
        b[k] = special[(k * 7 + 3) % special.size()];
        a[40 + k] = special[(k * 5 + 1) % special.size()];
        b[40 + k] = special[k];
    }
    struct Op {
        runtime::Arithmetic op;
        const char* name;
        float (*f)(float, float);
    };
    const std::vector<Op> ops = {
        {runtime::Arithmetic::add, "add", [](float x, float y) { return x + y; }},
        {runtime::Arithmetic::sub, "sub", [](float x, float y) { return x - y; }},
        {runtime::Arithmetic::mul, "mul", [](float x, float y) { return x * y; }},
        {runtime::Arithmetic::div, "div", [](float x, float y) { return x / y; }},
    };
    const float sentinel = -12345.5f;
    forBothPaths([&] {
        for (const auto& op : ops) {
            // A stride of 0 reads the same element for each result, which is how a scalar operand
            // is broadcast.
            for (const auto& [sa, sb] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {0, 1}, {1, 0}, {0, 0}}) {
                // The lengths cover nothing to do, one less and one more than a vector of eight,
                // and longer runs with tails: 23 is two vectors and seven, 67 is eight and three.
                // From start 5 the longest run ends at index 71, inside the 80 inputs.
                for (const std::int64_t n : {0, 1, 7, 8, 9, 23, 64, 67}) {
                    for (const bool half : {false, true}) {
                        SCOPED_TRACE(std::string(op.name) + " strides " + std::to_string(sa) + "," + std::to_string(sb) + " n " +
                                     std::to_string(n) + (half ? " half" : ""));
                        for (const std::size_t start : {std::size_t{0}, std::size_t{5}}) { // unaligned starts too
                            // Nine spare elements are more than one vector, so a full vector
                            // stored just past the end still lands inside the buffer and is seen.
                            std::vector<float> out(static_cast<std::size_t>(n) + 9, sentinel);
                            vectormath::arithmetic(op.op, a.data() + start, sa, b.data() + start, sb, out.data(), n, half);
                            std::size_t wrong = 0;
                            for (std::int64_t k = 0; k < n; ++k) {
                                float want = op.f(a[start + static_cast<std::size_t>(k * sa)], b[start + static_cast<std::size_t>(k * sb)]);
                                if (half) want = halfBitsToFloat(floatToHalfBits(want));
                                if (!sameBits(out[static_cast<std::size_t>(k)], want) && ++wrong <= 3) {
                                    ADD_FAILURE() << "element " << k << ": " << out[static_cast<std::size_t>(k)] << " instead of " << want;
                                }
                            }
                            for (std::size_t k = static_cast<std::size_t>(n); k < out.size(); ++k)
                                EXPECT_EQ(out[k], sentinel) << "written past the end at " << k;
                        }
                    }
                }
            }
        }
    });
    testhooks::setVectorUnitsEnabled(false);
    EXPECT_FALSE(RuntimeContext::instance().vectorUnitsActive());
    testhooks::setVectorUnitsEnabled(true);
}

TEST(VectorMathTest, HalfConversionsAgreeWithTheScalarOnes)
{
    forBothPaths([] {
        // Every half bit pattern, and floats around every rounding boundary, through the loops
        // and the scalar conversions.
        std::vector<std::uint16_t> halves(65536);
        // The counter is 32 bits wide because a 16-bit one would wrap to 0 before reaching 65536
        // and the loop would never end.
        for (std::uint32_t h = 0; h < 65536; ++h) halves[h] = static_cast<std::uint16_t>(h);
        std::vector<float> widened(halves.size());
        vectormath::widenHalves(halves.data(), widened.data(), static_cast<std::int64_t>(halves.size()));
        // NaNs too, signalling ones included: the loops' tails and the vector parts must agree.
        std::vector<float> floats = {std::bit_cast<float>(0x7f800001u), std::bit_cast<float>(0xffbfffffu),
                                     std::bit_cast<float>(0x7fc12345u), std::bit_cast<float>(0xfffff000u)};
        for (std::uint32_t h = 0; h < 65536; ++h) {
            const float f = halfBitsToFloat(static_cast<std::uint16_t>(h));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[h]), std::bit_cast<std::uint32_t>(f)) << h;
            if (std::isnan(f)) continue;
            floats.push_back(f);
            floats.push_back(std::nextafter(f, INFINITY));
            floats.push_back(std::nextafter(f, -INFINITY));
            // As a float the factor is 1 + 2^-11: for f = 1 it gives the exact tie between 1 and
            // the next half, 1.0009765625, which goes to the even one, 1. For other values it
            // lands near a midpoint or beyond it.
            floats.push_back(f * 1.0004882812f); // near the midpoint to the next half
        }
        std::vector<std::uint16_t> narrowed(floats.size());
        vectormath::narrowToHalves(floats.data(), narrowed.data(), static_cast<std::int64_t>(floats.size()));
        std::vector<float> rounded = floats;
        // Rounds in place, so it works on a copy and floats stays as the input for the scalar
        // references.
        vectormath::roundToHalf(rounded.data(), static_cast<std::int64_t>(rounded.size()));
        for (std::size_t k = 0; k < floats.size(); ++k) {
            ASSERT_EQ(narrowed[k], floatToHalfBits(floats[k])) << floats[k];
            ASSERT_EQ(std::bit_cast<std::uint32_t>(rounded[k]), std::bit_cast<std::uint32_t>(roundToHalf(floats[k]))) << floats[k];
        }
    });
}

TEST(VectorMathTest, VectorHalfMatrixMatchesADoubleSumForEveryWidthAndStride)
{
    forBothPaths([] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (const std::int64_t rows : {1, 5, 64}) {
            for (const std::int64_t cols : {1, 7, 31, 32, 33, 70}) {
                for (const std::int64_t xStride : {1, 3}) {
                    for (const float alpha : {1.0f, 0.125f}) {
                        SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(cols) + " columns, x stride " +
                                     std::to_string(xStride) + ", alpha " + std::to_string(alpha));
                        // Rows start ldh apart, three more than are used: with 7 columns row p
                        // begins at p * 10. The spare elements hold random numbers, so a loop that
                        // read them or took cols as the row step would give wrong sums.
                        const std::int64_t ldh = cols + 3; // rows of a wider matrix
                        std::vector<std::uint16_t> h(static_cast<std::size_t>(rows * ldh));
                        for (auto& e : h) e = floatToHalfBits(dist(rng));
                        std::vector<float> x(static_cast<std::size_t>(rows * xStride));
                        for (auto& e : x) e = dist(rng);
                        std::vector<float> out(static_cast<std::size_t>(cols) + 5, -7.0f);
                        // Writes alpha times the product of the row vector x and the matrix h,
                        // replacing what out held. The fill of -7 would show in a sum added to it,
                        // and the five extra elements catch writes past the end.
                        vectormath::vectorHalfMatrix(x.data(), xStride, h.data(), rows, cols, ldh, alpha, out.data());
                        for (std::int64_t j = 0; j < cols; ++j) {
                            double want = 0.0;
                            for (std::int64_t p = 0; p < rows; ++p) {
                                want += static_cast<double>(x[static_cast<std::size_t>(p * xStride)]) *
                                        halfBitsToFloat(h[static_cast<std::size_t>(p * ldh + j)]);
                            }
                            EXPECT_NEAR(out[static_cast<std::size_t>(j)], alpha * want, 1e-5 * std::sqrt(static_cast<double>(rows)) + 1e-6)
                                << "column " << j;
                        }
                        for (std::size_t k = static_cast<std::size_t>(cols); k < out.size(); ++k)
                            EXPECT_EQ(out[k], -7.0f) << "written past the end";
                    }
                }
            }
        }
    });
}

TEST(VectorMathTest, ViewsOfHalfTensorsShareTheBitsAndReadTheirOwnPart)
{
    std::vector<std::uint16_t> bits;
    std::vector<float> all;
    for (int k = 0; k < 24; ++k) {
        all.push_back(roundToHalf(0.37f * static_cast<float>(k) - 3.0f));
        bits.push_back(floatToHalfBits(all.back()));
    }
    const Tensor t = Tensor::halves(DataType::fp16, {4, 6}, bits.data());
    const auto part = [&](std::size_t from, std::size_t count) {
        return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(from + count));
    };

    // A view read before its tensor was ever widened, then one read after.
    const Tensor early = t.view(6, {2, 6});
    // A view's offset counts elements, not bytes or rows: 6 skips row 0, so early is rows 1 and 2.
    ASSERT_EQ(early.halfBits(), t.halfBits() + 6);
    EXPECT_EQ(early.toFloats(), part(6, 12));
    EXPECT_EQ(t.toFloats(), all);
    const Tensor late = t.view(18, {6});
    EXPECT_EQ(late.toFloats(), part(18, 6));
    // Offsets of a view of a view add up: 3 within early, which starts at 6, is element 9 of t.
    const Tensor inner = early.view(3, {4});
    EXPECT_EQ(inner.halfBits(), t.halfBits() + 9);
    EXPECT_EQ(inner.toFloats(), part(9, 4));
    EXPECT_EQ(inner.reshaped({2, 2}).toFloats(), part(9, 4));

    // Its bytes are its own half-precision elements.
    const auto bytes = early.elementBytes();
    // Twelve elements of two bytes; the size is the view's, not the 48 bytes of the whole tensor.
    EXPECT_EQ(bytes.size(), 24u);
    EXPECT_EQ(static_cast<const void*>(bytes.data()), static_cast<const void*>(t.halfBits() + 6));
    // The view is already in half precision, so toHalves hands back the same bits without a copy.
    EXPECT_EQ(early.toHalves().halfBits(), early.halfBits());
    const Tensor copy = early.clone();
    ASSERT_NE(copy.halfBits(), nullptr);
    EXPECT_FALSE(copy.sharesStorage(early));
    EXPECT_EQ(copy.toFloats(), part(6, 12));

    // A float tensor's view: same elements, four bytes each.
    const Tensor floats = Tensor::floats(all, {4, 6});
    const Tensor fv = floats.view(6, {12});
    EXPECT_EQ(fv.f(), floats.f() + 6);
    EXPECT_EQ(fv.elementBytes().size(), 48u);
    EXPECT_TRUE(fv.sharesStorage(floats));
    EXPECT_TRUE(Tensor::shapeOnly(DataType::fp16, {3}).elementBytes().empty());
}

TEST(VectorMathTest, ViewsOfHalfTensorsCountAsSharingStorage)
{
    // Views at an offset count as sharing, half-precision ones too: the executable relies on it
    // to tell results that alias their operands or a caller's input array.
    std::vector<std::uint16_t> bits(12, floatToHalfBits(1.5f));
    const Tensor t = Tensor::halves(DataType::fp16, {12}, bits.data());
    EXPECT_TRUE(t.view(4, {4}).sharesStorage(t));
    EXPECT_TRUE(t.sharesStorage(t.view(0, {12})));
    // Sharing is decided by the storage and not by the contents: a second tensor made from the
    // same bits is equal but separate.
    EXPECT_FALSE(t.view(0, {4}).sharesStorage(Tensor::halves(DataType::fp16, {12}, bits.data())));
}

TEST(VectorMathTest, HalfPrecisionStorageHoldsTheRoundedValues)
{
    // allocateHalves and writableHalfBits: bits written are the values read.
    Tensor h = Tensor::allocateHalves(DataType::fp16, {3, 5});
    ASSERT_NE(h.writableHalfBits(), nullptr);
    EXPECT_EQ(h.writableHalfBits(), h.halfBits());
    std::vector<float> want;
    for (int k = 0; k < 15; ++k) {
        want.push_back(roundToHalf(static_cast<float>(k) / 7.0f - 1.0f));
        h.writableHalfBits()[k] = floatToHalfBits(want.back());
    }
    EXPECT_EQ(h.toFloats(), want);
    EXPECT_EQ(h.elementBytes().size(), 30u);
    EXPECT_THROW((void)Tensor::allocateHalves(DataType::int32, {2}), std::invalid_argument);

    // toHalves rounds like a conversion to fp16, tails and threads included; the source stays.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> special = {1.0f / 3.0f, 65519.0f, 65520.0f, -1e6f, 3.0e-8f, -0.0f, inf, 2049.0f, 6.1e-5f};
    for (const std::int64_t n : {std::int64_t{9}, std::int64_t{19}, std::int64_t{300001}}) {
        SCOPED_TRACE(n);
        std::vector<float> v = testing::randomValues(static_cast<std::size_t>(n), 77, 100.0f);
        // Scatters the special values through the array; the next loop writes them backwards into
        // the last nine places, so the tail has them too. With n = 9 they fill the whole tensor.
        for (std::size_t k = 0; k < v.size(); k += 997) v[k] = special[(k / 997) % special.size()];
        for (std::size_t k = 0; k < special.size() && k < v.size(); ++k) v[v.size() - 1 - k] = special[k];
        // The type says fp16 but the elements are kept as unrounded floats, which is why v comes
        // back unchanged at the end of the loop body.
        const Tensor f = Tensor::floats(v, {n}, DataType::fp16);
        const Tensor half = f.toHalves();
        ASSERT_NE(half.halfBits(), nullptr);
        EXPECT_EQ(half.dtype(), DataType::fp16);
        EXPECT_EQ(half.shape(), f.shape());
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < v.size(); ++k) wrong += half.halfBits()[k] != floatToHalfBits(v[k]) ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(f.toFloats(), v);
    }
    const Tensor ints = Tensor::ints({1, 2, 3});
    // Inputs with nothing to convert pass through: integers keep their values and get no half
    // bits, a tensor without data stays without, and an empty one stays at zero elements.
    EXPECT_EQ(ints.toHalves().halfBits(), nullptr);
    EXPECT_EQ(ints.toHalves().toInt64s(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_FALSE(Tensor::shapeOnly(DataType::fp16, {4}).toHalves().hasData());
    EXPECT_EQ(Tensor::floats({}, {0}, DataType::fp16).toHalves().numel(), 0);
}

} // namespace
} // namespace platform::coreml::runtime
