/*
 * Runs small Core ML programs, written as text, that apply element-by-element operations, and
 * compares their outputs with answers obtained separately. The broadcasting and unary tests
 * compute those answers in C++ with a lambda per operation, so a new operation there needs only a
 * new table row; the other tests spell out expected numbers by hand. Data goes from vectors into
 * typed tensors, is bound to program inputs by name, and comes back by output name, so the program
 * text, its output list and the lookups must agree on names. Floating-point formulas are compared
 * within a tolerance; integers, booleans, selected values and fp16 roundings are compared exactly.
 * The tests share no state.
 */
#include "CoreMLTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace platform::coreml::testing {
namespace {

// Independent broadcast reference: decomposes each output index and maps it into each operand.
std::vector<float> referenceBroadcast(const Shape& out, const Tensor& x, const Tensor& y, const std::function<float(float, float)>& f)
{
    // Maps a flat row-major index of the result to the flat index of the operand element it reads.
    // With out {2, 3, 4} and flat 17 the coordinates are {1, 1, 1}: an operand of shape {2, 1, 4}
    // is read at 1 + 0 + 4 = 5, and one of shape {3, 1} at 0 + 1 = 1. A scalar has no dimensions,
    // so its offset stays 0.
    const auto index = [&](std::int64_t flat, const Shape& shape) {
        std::int64_t offset = 0;
        std::int64_t stride = 1;
        std::int64_t rest = flat;
        std::vector<std::int64_t> coords(out.size());
        // Counts down from the last dimension because it varies fastest. The test in the condition
        // comes before the decrement, so the unsigned counter still visits 0 and then stops.
        for (std::size_t d = out.size(); d-- > 0;) {
            coords[d] = rest % out[d];
            rest /= out[d];
        }
        for (std::size_t k = shape.size(); k-- > 0;) {
            // Shapes are aligned at their last dimensions: an operand of lower rank skips the
            // leading coordinates of the result.
            const std::int64_t c = coords[out.size() - shape.size() + k];
            // A dimension of size 1 is stretched by rereading its single element, whatever the
            // coordinate.
            offset += (shape[k] == 1 ? 0 : c) * stride;
            stride *= shape[k];
        }
        return offset;
    };
    const auto xv = values(x);
    const auto yv = values(y);
    std::vector<float> result;
    for (std::int64_t k = 0; k < runtime::elementCount(out); ++k) result.push_back(f(xv[index(k, x.shape())], yv[index(k, y.shape())]));
    return result;
}

TEST(ElementwiseOpsTest, BinaryOpsBroadcastLikeNumPy)
{
    struct Op {
        std::string name;
        std::function<float(float, float)> f;
    };
    const std::vector<Op> ops = {
        {"add", [](float a, float b) { return a + b; }},
        {"sub", [](float a, float b) { return a - b; }},
        {"mul", [](float a, float b) { return a * b; }},
        {"real_div", [](float a, float b) { return a / b; }},
        {"maximum", [](float a, float b) { return std::max(a, b); }},
        {"minimum", [](float a, float b) { return std::min(a, b); }},
        {"pow", [](float a, float b) { return std::pow(std::fabs(a), b); }},
        {"floor_div", [](float a, float b) { return std::floor(a / b); }},
        {"mod", [](float a, float b) { return a - std::floor(a / b) * b; }},
    };
    // The result shape is written out by hand instead of derived, since it also becomes the
    // declared type of the program's output.
    struct Shapes {
        Shape x, y, out;
    };
    // The pairs cover equal shapes, a lower rank on one side, both sides stretched at once, one
    // element against a matrix, a scalar, and rank 4.
    const std::vector<Shapes> shapes = {
        {{2, 3}, {2, 3}, {2, 3}}, {{2, 3}, {3}, {2, 3}}, {{2, 1, 4}, {3, 1}, {2, 3, 4}},
        {{1}, {2, 2}, {2, 2}},    {{}, {2, 3}, {2, 3}},  {{4, 1, 1, 5}, {1, 3, 1, 1}, {4, 3, 1, 5}},
    };
    // Advances for every operand, so x and y never get the same seed, and neither do two cases.
    unsigned seed = 1;
    for (const auto& op : ops) {
        for (const auto& s : shapes) {
            SCOPED_TRACE(op.name + " " + runtime::shapeText(s.x) + " " + runtime::shapeText(s.y));
            auto xv = randomValues(static_cast<std::size_t>(runtime::elementCount(s.x)), seed++, 3.0f);
            auto yv = randomValues(static_cast<std::size_t>(runtime::elementCount(s.y)), seed++, 3.0f);
            // Shifts values outwards by a half: 0.2 becomes 0.7 and -0.2 becomes -0.7. Both signs
            // survive, which floor_div and mod need to show how they round.
            for (auto& v : yv) v = v >= 0 ? v + 0.5f : v - 0.5f; // keep divisors away from zero
            // A negative base with a fractional exponent has no real result. The reference takes
            // the absolute value of the base, so the program must receive it too.
            if (op.name == "pow") {
                for (auto& v : xv) v = std::fabs(v);
            }
            const Tensor x = f32(s.x, xv);
            const Tensor y = f32(s.y, yv);
            const auto out = run(program13(tensorType(s.x) + " x, " + tensorType(s.y) + " y",
                                           "            " + tensorType(s.out) + " z = " + op.name + "(x = x, y = y)[name = string(\"z\")];", "z"),
                                 {{"x", x}, {"y", y}});
            expectNear(values(out.at("z")), referenceBroadcast(s.out, x, y, op.f), 1e-5f);
        }
    }
}

// The quotient rounds down and the remainder takes the divisor's sign. -7 by 2 gives -4 and -7 -
// (-4 * 2) = 1, where C++ operators would give -3 and -1; -7 by -2 gives 3 and -1.
TEST(ElementwiseOpsTest, IntegerDivisionFollowsPythonSigns)
{
    const auto text = program13("tensor<int32, [4]> x, tensor<int32, [4]> y",
                                "            tensor<int32, [4]> q = floor_div(x = x, y = y)[name = string(\"q\")];\n"
                                "            tensor<int32, [4]> r = mod(x = x, y = y)[name = string(\"r\")];\n"
                                "            tensor<bool, [4]> lt = less(x = x, y = y)[name = string(\"lt\")];",
                                "q, r, lt");
    const auto out = run(text, {{"x", i32({4}, {-7, 7, 7, -7})}, {"y", i32({4}, {2, -2, 2, -2})}});
    EXPECT_EQ(out.at("q").toInt64s(), (std::vector<std::int64_t>{-4, -4, 3, 3}));
    EXPECT_EQ(out.at("r").toInt64s(), (std::vector<std::int64_t>{1, -1, 1, -1}));
    EXPECT_EQ(out.at("lt").toInt64s(), (std::vector<std::int64_t>{1, 0, 0, 1}));
}

TEST(ElementwiseOpsTest, UnaryOpsMatchTheirFormulas)
{
    struct Case {
        std::string op;
        // Pasted directly after "x = x" in the call, so a non-empty value must begin with a comma.
        std::string extra;
        std::function<float(float)> f;
    };
    // The epsilons are large so that ignoring one would show: at 0.5, log with epsilon 0.5 is 0,
    // without it about -0.69. The gelu row with no mode expects the exact formula, which pins down
    // the default.
    const std::vector<Case> cases = {
        {"abs", "", [](float v) { return std::fabs(v); }},
        {"exp", "", [](float v) { return std::exp(v); }},
        {"exp2", "", [](float v) { return std::exp2(v); }},
        {"sqrt", "", [](float v) { return std::sqrt(std::fabs(v)); }},
        {"tanh", "", [](float v) { return std::tanh(v); }},
        {"erf", "", [](float v) { return std::erf(v); }},
        {"floor", "", [](float v) { return std::floor(v); }},
        {"ceil", "", [](float v) { return std::ceil(v); }},
        {"round", "", [](float v) { return std::nearbyint(v); }},
        {"sign", "", [](float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }},
        {"square", "", [](float v) { return v * v; }},
        {"sin", "", [](float v) { return std::sin(v); }},
        {"cos", "", [](float v) { return std::cos(v); }},
        {"log", ", epsilon = fp32(0.5)", [](float v) { return std::log(std::fabs(v) + 0.5f); }},
        {"rsqrt", ", epsilon = fp32(0.25)", [](float v) { return 1.0f / std::sqrt(std::fabs(v) + 0.25f); }},
        {"inverse", ", epsilon = fp32(0.125)", [](float v) { return 1.0f / (v + 0.125f); }},
        {"relu", "", [](float v) { return std::max(v, 0.0f); }},
        {"sigmoid", "", [](float v) { return 1.0f / (1.0f + std::exp(-v)); }},
        {"silu", "", [](float v) { return v / (1.0f + std::exp(-v)); }},
        {"clip", ", alpha = fp32(-0.5), beta = fp32(1.25)", [](float v) { return std::min(std::max(v, -0.5f), 1.25f); }},
        {"threshold", ", alpha = fp32(0.3)", [](float v) { return std::max(v, 0.3f); }},
        {"gelu", ", mode = string(\"EXACT\")", [](float v) { return 0.5f * v * (1.0f + std::erf(v / std::sqrt(2.0f))); }},
        {"gelu", "", [](float v) { return 0.5f * v * (1.0f + std::erf(v / std::sqrt(2.0f))); }},
        {"gelu", ", mode = string(\"TANH_APPROXIMATION\")",
         [](float v) { return 0.5f * v * (1.0f + std::tanh(std::sqrt(2.0f / 3.14159265f) * (v + 0.044715f * v * v * v))); }},
        {"gelu", ", mode = string(\"SIGMOID_APPROXIMATION\")", [](float v) { return v / (1.0f + std::exp(-1.702f * v)); }},
        {"tan", "", [](float v) { return std::tan(v); }},
        {"atan", "", [](float v) { return std::atan(v); }},
        {"sinh", "", [](float v) { return std::sinh(v); }},
        {"cosh", "", [](float v) { return std::cosh(v); }},
        {"relu6", "", [](float v) { return std::min(std::max(v, 0.0f), 6.0f); }},
        {"leaky_relu", ", alpha = fp32(0.25)", [](float v) { return v >= 0 ? v : 0.25f * v; }},
        {"elu", ", alpha = fp32(0.5)", [](float v) { return v > 0 ? v : 0.5f * (std::exp(v) - 1.0f); }},
        {"softplus", "", [](float v) { return std::log(1.0f + std::exp(v)); }},
        {"softsign", "", [](float v) { return v / (1.0f + std::fabs(v)); }},
        {"sigmoid_hard", ", alpha = fp32(0.25), beta = fp32(0.5)", [](float v) { return std::min(std::max(0.25f * v + 0.5f, 0.0f), 1.0f); }},
        {"linear_activation", ", alpha = fp32(2), beta = fp32(-1)", [](float v) { return 2.0f * v - 1.0f; }},
        {"scaled_tanh", ", alpha = fp32(2), beta = fp32(0.5)", [](float v) { return 2.0f * std::tanh(0.5f * v); }},
    };
    std::vector<float> input = randomValues(40, 7, 2.5f);
    // The ties 0.5, -1.5 and 2.5 must round to 0, -2 and 2, as nearbyint does in the default
    // rounding mode. With these three the input has 40 + 3 = 43 elements, the size declared in the
    // program text below; change both together.
    input.push_back(0.5f);
    input.push_back(-1.5f); // ties of round go to even
    input.push_back(2.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + c.extra);
        // A fresh copy per case keeps the absolute values taken below from reaching later
        // operations, which need negative inputs as well.
        std::vector<float> in = input;
        // These operations are undefined for negative inputs. The expected values are computed
        // from the same adjusted copy.
        if (c.op == "sqrt" || c.op == "log" || c.op == "rsqrt") {
            for (auto& v : in) v = std::fabs(v);
        }
        const auto out = run(program13("tensor<fp32, [43]> x", "            tensor<fp32, [43]> y = " + c.op + "(x = x" + c.extra + ")[name = string(\"y\")];", "y"),
                             {{"x", f32({43}, in)}});
        std::vector<float> expected;
        for (const float v : in) expected.push_back(c.f(v));
        expectNear(values(out.at("y")), expected, 1e-5f);
    }
}

// Element 0 serves the division and element 1, a zero, the logarithms. The default epsilon of
// 1e-45 is far below the smallest fp16 subnormal, 2^-24, so it rounds to zero there.
TEST(ElementwiseOpsTest, Fp16ResultsAreRoundedAndDefaultEpsilonsVanish)
{
    // 1/3 in fp16 is 0.333251953125; log of 0 with the fp16 default epsilon is -inf.
    const auto text = program13("tensor<fp16, [2]> x, tensor<fp16, [2]> y",
                                "            tensor<fp16, [2]> q = real_div(x = x, y = y)[name = string(\"q\")];\n"
                                "            tensor<fp16, [2]> l = log(x = x)[name = string(\"l\")];\n"
                                "            tensor<fp32, [2]> x32 = cast(x = x, dtype = string(\"fp32\"))[name = string(\"c\")];\n"
                                "            tensor<fp32, [2]> l32 = log(x = x32)[name = string(\"l32\")];",
                                "q, l, l32");
    const auto out = run(text, {{"x", f32({2}, {1.0f, 0.0f}, DataType::fp16)}, {"y", f32({2}, {3.0f, 1.0f}, DataType::fp16)}});
    // Compared exactly: an unrounded fp32 quotient, about 0.3333333, must fail.
    EXPECT_EQ(values(out.at("q"))[0], 0.333251953125f);
    EXPECT_TRUE(std::isinf(values(out.at("l"))[1]));
    // In fp32 the epsilon survives as the smallest subnormal, so the result is finite, about
    // -103.28.
    EXPECT_NEAR(values(out.at("l32"))[1], std::log(1e-45f), 1e-3f); // fp32 keeps the default 1e-45
}

// Integers drop the fraction towards zero, and int8 then wraps modulo 256: 300 - 256 = 44 and -129
// + 256 = 127. A bool tests the original value against zero, so 0.1 is true although its int32 is
// 0. In fp16, 0.1 becomes the nearest half, 0.0999755859375.
TEST(ElementwiseOpsTest, CastTruncatesWrapsAndRounds)
{
    const auto text = program13("tensor<fp32, [6]> x",
                                "            tensor<int32, [6]> i = cast(x = x, dtype = string(\"int32\"))[name = string(\"i\")];\n"
                                "            tensor<int8, [6]> b = cast(x = x, dtype = string(\"int8\"))[name = string(\"b\")];\n"
                                "            tensor<bool, [6]> t = cast(x = x, dtype = string(\"bool\"))[name = string(\"t\")];\n"
                                "            tensor<fp16, [6]> h = cast(x = x, dtype = string(\"fp16\"))[name = string(\"h\")];",
                                "i, b, t, h");
    const auto out = run(text, {{"x", f32({6}, {1.9f, -1.9f, 0.0f, 300.0f, -129.0f, 0.1f})}});
    EXPECT_EQ(out.at("i").toInt64s(), (std::vector<std::int64_t>{1, -1, 0, 300, -129, 0}));
    EXPECT_EQ(out.at("b").toInt64s(), (std::vector<std::int64_t>{1, -1, 0, 44, 127, 0}));
    EXPECT_EQ(out.at("t").toInt64s(), (std::vector<std::int64_t>{1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(values(out.at("h"))[5], 0.0999755859375f);
}

TEST(ElementwiseOpsTest, LogicalOpsWorkOnBooleans)
{
    // The result named x does not clash with the parameter x of the calls, because the program's
    // inputs are a and b.
    const auto text = program13("tensor<bool, [4]> a, tensor<bool, [4]> b",
                                "            tensor<bool, [4]> n = logical_and(x = a, y = b)[name = string(\"n\")];\n"
                                "            tensor<bool, [4]> o = logical_or(x = a, y = b)[name = string(\"o\")];\n"
                                "            tensor<bool, [4]> x = logical_xor(x = a, y = b)[name = string(\"x\")];\n"
                                "            tensor<bool, [4]> na = logical_not(x = a)[name = string(\"na\")];\n"
                                "            tensor<bool, [4]> e = equal(x = a, y = b)[name = string(\"e\")];",
                                "n, o, x, na, e");
    // Read together, a and b list the four rows of a truth table in the order 00, 01, 10, 11, and
    // the expected vectors follow that order.
    const auto out = run(text, {{"a", i32({4}, {0, 0, 1, 1}, DataType::boolean)}, {"b", i32({4}, {0, 1, 0, 1}, DataType::boolean)}});
    EXPECT_EQ(out.at("n").toInt64s(), (std::vector<std::int64_t>{0, 0, 0, 1}));
    EXPECT_EQ(out.at("o").toInt64s(), (std::vector<std::int64_t>{0, 1, 1, 1}));
    EXPECT_EQ(out.at("x").toInt64s(), (std::vector<std::int64_t>{0, 1, 1, 0}));
    EXPECT_EQ(out.at("na").toInt64s(), (std::vector<std::int64_t>{1, 1, 0, 0}));
    EXPECT_EQ(out.at("e").toInt64s(), (std::vector<std::int64_t>{1, 0, 0, 1}));
}

// No operand has the result's shape: the condition stretches along columns, a along rows, and the
// scalar b along both. The true first row takes a's 1, 2, 3 and the false second row repeats 9.
TEST(ElementwiseOpsTest, SelectBroadcastsThreeWays)
{
    const auto text = program13("tensor<bool, [2, 1]> c, tensor<fp32, [1, 3]> a, tensor<fp32, []> b",
                                "            tensor<fp32, [2, 3]> y = select(a = a, b = b, cond = c)[name = string(\"y\")];", "y");
    const auto out = run(text, {{"c", i32({2, 1}, {1, 0}, DataType::boolean)}, {"a", f32({1, 3}, {1, 2, 3})}, {"b", f32({}, {9})}});
    EXPECT_EQ(values(out.at("y")), (std::vector<float>{1, 2, 3, 9, 9, 9}));
}

} // namespace
} // namespace platform::coreml::testing
