/*
 * Computes elementwise operations: arithmetic, comparisons, logic, unary functions, casts and
 * selection. Two-operand kernels pass a small function to runBroadcast, which picks the cheapest
 * loop for the two shapes; unary ones pass theirs to unaryApply. Operations are template
 * arguments, so the choice is made at compile time and not per element. Kernels declare their
 * result before they return from a shape-only run, which lets shapes be worked out without values.
 * registerElementwiseOps connects them all to the op table.
 */
#include "Platform/CoreML/Runtime/Arithmetic.hpp"
#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

enum class Compare { eq, ne, lt, le, gt, ge };
// The leading l is needed because and, or and xor are reserved words in C++.
enum class Logic { land, lor, lxor };

// Keeps the low 32 bits by going through unsigned types: 2147483648 becomes -2147483648.
std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }

// Integer arithmetic wraps to 32 bits; division and modulo by zero give 0.
std::int32_t applyInt(Arithmetic op, std::int32_t a, std::int32_t b)
{
    // In 64 bits the sum, difference and product of two 32-bit values cannot overflow, so wrapping
    // happens in one place, wrap32.
    const std::int64_t x = a;
    const std::int64_t y = b;
    switch (op) {
    case Arithmetic::add: return wrap32(x + y);
    case Arithmetic::sub: return wrap32(x - y);
    case Arithmetic::mul: return wrap32(x * y);
    // Rounds toward zero, so -7 / 2 is -3, where floorDiv gives -4. The smallest value divided by
    // -1 is 2147483648 in 64 bits and wraps back to the smallest value.
    case Arithmetic::div: return y == 0 ? 0 : wrap32(x / y);
    case Arithmetic::pow: {
        if (y < 0) return x == 1 ? 1 : 0;
        // The product is formed in unsigned arithmetic, where overflow wraps instead of being
        // undefined, and wrap32 needs just the low bits.
        std::int64_t r = 1;
        for (std::int64_t k = 0; k < y && k < 64; ++k)
            r = static_cast<std::int64_t>(static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(x));
        return wrap32(r);
    }
    case Arithmetic::maximum: return std::max(a, b);
    case Arithmetic::minimum: return std::min(a, b);
    case Arithmetic::floorDiv: {
        if (y == 0) return 0;
        std::int64_t q = x / y;
        // C++ division truncates, so an inexact quotient of operands with different signs is one
        // too high: -7 / 2 gives -3 with remainder -1 and is lowered to -4.
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
        return wrap32(q);
    }
    case Arithmetic::mod: {
        if (y == 0) return 0;
        std::int64_t r = x % y;
        // Gives the result the sign of the divisor, matching floorDiv: -7 mod 3 goes from -1 to 2,
        // and 7 mod -3 from 1 to -2.
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return wrap32(r);
    }
    }
    return 0;
}

// For floats the usual NaN rules apply: a NaN operand makes ne true and the other five false.
template <typename T>
bool compare(Compare op, T a, T b)
{
    switch (op) {
    case Compare::eq: return a == b;
    case Compare::ne: return a != b;
    case Compare::lt: return a < b;
    case Compare::le: return a <= b;
    case Compare::gt: return a > b;
    case Compare::ge: return a >= b;
    }
    return false;
}

// Rounds a piece of a result to half precision while it is in cache (fp16 results only).
template <typename Out>
void roundPiece(bool half, Out* out, std::int64_t begin, std::int64_t end)
{
    // Decided at compile time, so for int32 results the float-only rounding call is not even
    // instantiated.
    if constexpr (std::is_same_v<Out, float>) {
        if (half) vectormath::roundToHalf(out + begin, end - begin);
    }
}

// Writes f(x, y) for each element of outShape, which must be the broadcast of both operand shapes.
// Equal shapes and single-element operands get flat loops, other shapes are handled row by row.
// The caller keeps xp, yp and out alive; f runs on several threads at once, so it must not change
// shared state.
template <typename Out, typename In, typename F>
void runBroadcast(const Shape& outShape, const Tensor& x, const In* xp, const Tensor& y, const In* yp, Out* out, F f, bool half = false)
{
    const std::int64_t n = elementCount(outShape);
    if (x.shape() == outShape && y.shape() == outShape) {
        parallelFor(n, kElementGrain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) out[k] = f(xp[k], yp[k]);
            roundPiece(half, out, begin, end);
        });
    } else if (x.shape() == outShape && y.numel() == 1) {
        // Read once up front, so the loop has one moving input. Testing numel and not the shape
        // also lets {1, 1} and rank 0 take this path.
        const In b = yp[0];
        parallelFor(n, kElementGrain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) out[k] = f(xp[k], b);
            roundPiece(half, out, begin, end);
        });
    } else if (y.shape() == outShape && x.numel() == 1) {
        const In a = xp[0];
        parallelFor(n, kElementGrain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) out[k] = f(a, yp[k]);
            roundPiece(half, out, begin, end);
        });
    } else if (!outShape.empty() && n > 0) {
        // Rows of the last dimension spread over threads; the common stride pairs get loops the
        // compiler vectorises.
        const Shape xs = broadcastStrides(x.shape(), outShape);
        const Shape ys = broadcastStrides(y.shape(), outShape);
        const Shape* strides[] = {&xs, &ys};
        const std::size_t rank = outShape.size();
        const std::int64_t inner = outShape[rank - 1];
        // The last-dimension stride is 1 where an operand has its own values along the row and 0
        // where one value repeats. For x of {2, 3} and y of {2, 1} there are 2 rows of 3 with sa =
        // 1 and sb = 0.
        const std::int64_t sa = xs[rank - 1];
        const std::int64_t sb = ys[rank - 1];
        // The enclosing test for n > 0 guarantees that inner is at least 1, so neither division
        // can fail. The grain is counted in rows, at least one.
        parallelFor(n / inner, std::max<std::int64_t>(1, kElementGrain / inner), [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t row = first; row < last; ++row) {
                std::int64_t offsets[2];
                // The start of a row is computed from its number over the leading dimensions, not
                // carried along, so a thread can begin at any row.
                broadcastOffsets(std::span(outShape.data(), rank - 1), row, strides, offsets);
                Out* o = out + row * inner;
                const In* pa = xp + offsets[0];
                const In* pb = yp + offsets[1];
                if (sa == 1 && sb == 1) {
                    for (std::int64_t k = 0; k < inner; ++k) o[k] = f(pa[k], pb[k]);
                } else if (sa == 1 && sb == 0) {
                    const In vb = pb[0];
                    for (std::int64_t k = 0; k < inner; ++k) o[k] = f(pa[k], vb);
                } else if (sa == 0 && sb == 1) {
                    const In va = pa[0];
                    for (std::int64_t k = 0; k < inner; ++k) o[k] = f(va, pb[k]);
                } else {
                    for (std::int64_t k = 0; k < inner; ++k) o[k] = f(pa[k * sa], pb[k * sb]);
                }
            }
            // Rows are contiguous in the output, so the rows first to last form one piece that can
            // be rounded in one call.
            roundPiece(half, out, first * inner, last * inner);
        });
    } else {
        // A rank 0 result already matched the equal-shape case, so what arrives here has a zero
        // dimension, for which the row split could divide by zero.
        forEachBroadcast(outShape, broadcastStrides(x.shape(), outShape), broadcastStrides(y.shape(), outShape),
                         [&](std::int64_t o, std::int64_t a, std::int64_t b) { out[o] = f(xp[a], yp[b]); });
    }
}

// Elementwise operands share one element type, and arithmetic keeps it.
void requireSameTypes(const OpContext& c, const Tensor& x, const Tensor& y, bool arithmetic)
{
    if (x.dtype() != y.dtype()) {
        c.fail("operands x (" + std::string(name(x.dtype())) + ") and y (" + std::string(name(y.dtype())) + ") differ in type");
    }
    if (arithmetic) {
        // Comparisons skip this check, since their result is bool whatever the operands are.
        c.require(c.outputType(0) == x.dtype(),
                  "result declared " + std::string(name(c.outputType(0))) + " for " + std::string(name(x.dtype())) + " operands");
    }
}

// The operands x and y of a binary operation and its result of their broadcast shape.
struct BinaryOperands {
    // The tensors are references to ones the context hands out, while the shape is owned. Callers
    // unpack the members by position.
    const Tensor& x;
    const Tensor& y;
    Shape shape;
    Tensor& out;
};

BinaryOperands binaryOperands(OpContext& c, bool arithmetic)
{
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    requireSameTypes(c, x, y, arithmetic);
    Shape shape = broadcastShapes(x.shape(), y.shape());
    Tensor& out = c.out(0, shape);
    // The shape is moved just now, after c.out has used it.
    return {x, y, std::move(shape), out};
}

template <Arithmetic op>
void binaryKernel(OpContext& c)
{
    // The result's storage kind picks the arithmetic; requireSameTypes has made sure the operands
    // have the result's type.
    const auto [x, y, shape, out] = binaryOperands(c, true);
    if (c.shapeOnly()) return;
    if (out.kind() == StorageKind::f32) {
        // sx and sy back xp and yp if a conversion is needed, so they must outlive the loop.
        std::vector<float> sx, sy;
        const float* xp = floatsOf(x, sx);
        const float* yp = floatsOf(y, sy);
        float* o = out.f();
        // The broadcasting loops round their pieces themselves; the element-by-element one does not.
        const bool half = !shape.empty() && elementCount(shape) > 0 && c.takeRounding(0);
        // takeRounding stands last in the condition, so it is asked just for results whose loops
        // will do the rounding. For rank 0 or empty results the kernel leaves rounding alone and
        // half stays false.
        runBroadcast(
            shape, x, xp, y, yp, o, [](float a, float b) { return apply(op, a, b); }, half);
    } else if (out.kind() == StorageKind::i32) {
        std::vector<std::int32_t> sx, sy;
        const std::int32_t* xp = intsOf(x, sx);
        const std::int32_t* yp = intsOf(y, sy);
        runBroadcast(shape, x, xp, y, yp, out.i(), [](std::int32_t a, std::int32_t b) { return applyInt(op, a, b); });
    } else {
        c.fail("string operands are not supported");
    }
}

template <Compare op>
void compareKernel(OpContext& c)
{
    const auto [x, y, shape, out] = binaryOperands(c, false);
    c.require(out.kind() == StorageKind::i32, "comparison results must be bool");
    if (c.shapeOnly()) return;
    if (x.kind() == StorageKind::i32 && y.kind() == StorageKind::i32) {
        // Integers are compared as integers because a float cannot tell 16777217 from 16777216.
        runBroadcast(shape, x, x.i(), y, y.i(), out.i(), [](std::int32_t a, std::int32_t b) { return std::int32_t{compare(op, a, b)}; });
    } else {
        std::vector<float> sx, sy;
        runBroadcast(shape, x, floatsOf(x, sx), y, floatsOf(y, sy), out.i(),
                     [](float a, float b) { return std::int32_t{compare(op, a, b)}; });
    }
}

template <Logic op>
void logicKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    c.require(x.kind() == StorageKind::i32 && y.kind() == StorageKind::i32, "logical operations need bool operands");
    const Shape shape = broadcastShapes(x.shape(), y.shape());
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    runBroadcast(shape, x, x.i(), y, y.i(), out.i(), [](std::int32_t a, std::int32_t b) {
        // Operands are reduced to true or false first, so 2 and 1 count as equal for xor even
        // though their bits differ.
        const bool p = a != 0;
        const bool q = b != 0;
        if constexpr (op == Logic::land) return std::int32_t{p && q};
        else if constexpr (op == Logic::lor) return std::int32_t{p || q};
        else return std::int32_t{p != q};
    });
}

// Unary float function; integer results go through double.
template <typename F>
void unaryApply(OpContext& c, F f)
{
    const Tensor& x = c.in("x");
    // The result has the shape of x; its declared type, not that of x, picks the branch below.
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    const std::int64_t n = x.numel();
    if (out.kind() == StorageKind::f32) {
        std::vector<float> sx;
        const float* xp = floatsOf(x, sx);
        float* o = out.f();
        parallelFor(n, kElementGrain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) o[k] = f(xp[k]);
        });
    } else if (out.kind() == StorageKind::i32) {
        std::vector<float> sx;
        const float* xp = floatsOf(x, sx);
        std::int32_t* o = out.i();
        for (std::int64_t k = 0; k < n; ++k) {
            const float v = f(xp[k]);
            // Converting a NaN or an out-of-range float to an integer is undefined, hence the 0
            // and the clamp. The upper bound is the largest float below 2^31, because 2147483647
            // itself would round up to 2^31. In-range values are truncated toward zero.
            o[k] = std::isfinite(v) ? static_cast<std::int32_t>(std::clamp(v, -2147483648.0f, 2147483520.0f)) : 0;
        }
    } else {
        c.fail("string operand is not supported");
    }
}

// EXPR is pasted into a lambda whose parameter is v, so it must use that name. Functions that need
// node parameters are written out further down, since this lambda captures nothing.
#define UNARY(NAME, EXPR)                                                                                                                  \
    void NAME(OpContext& c)                                                                                                                \
    {                                                                                                                                      \
        unaryApply(c, [](float v) { return static_cast<float>(EXPR); });                                                                   \
    }

// In the default rounding mode nearbyint sends ties to the even neighbour, so 2.5 becomes 2 and
// 3.5 becomes 4. The sign of a NaN comes out as 0, because both comparisons fail.
UNARY(absKernel, std::fabs(v))
UNARY(expKernel, std::exp(v))
UNARY(exp2Kernel, std::exp2(v))
UNARY(sqrtKernel, std::sqrt(v))
UNARY(sinKernel, std::sin(v))
UNARY(cosKernel, std::cos(v))
UNARY(tanKernel, std::tan(v))
UNARY(asinKernel, std::asin(v))
UNARY(acosKernel, std::acos(v))
UNARY(atanKernel, std::atan(v))
UNARY(sinhKernel, std::sinh(v))
UNARY(coshKernel, std::cosh(v))
UNARY(atanhKernel, std::atanh(v))
UNARY(tanhKernel, std::tanh(v))
UNARY(erfKernel, std::erf(v))
UNARY(floorKernel, std::floor(v))
UNARY(ceilKernel, std::ceil(v))
UNARY(roundKernel, std::nearbyint(v))
UNARY(signKernel, (v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f)))
UNARY(squareKernel, v* v)
#undef UNARY

// Default epsilon, rounded like an fp16 constant when the operand is fp16.
float epsilonFor(const OpContext& c, double fallback)
{
    double eps = c.floatParam("epsilon", fallback);
    // An epsilon given by the node is used unchanged. A default of 1e-12 is below the smallest
    // half-precision value and so vanishes for fp16 operands, while 1e-4 survives with a small
    // rounding error.
    if (!c.has("epsilon") && c.in("x").dtype() == DataType::fp16) eps = roundToHalf(static_cast<float>(eps));
    return static_cast<float>(eps);
}

void logKernel(OpContext& c)
{
    // As a float this default is the smallest subnormal, so an fp32 zero gives about -103.3
    // instead of minus infinity, provided subnormals are not flushed to zero.
    const float eps = epsilonFor(c, 1e-45);
    unaryApply(c, [eps](float v) { return std::log(v + eps); });
}

void rsqrtKernel(OpContext& c)
{
    // Added under the root, so with the default an fp32 zero gives about 1000000 rather than
    // infinity.
    const float eps = epsilonFor(c, 1e-12);
    unaryApply(c, [eps](float v) { return 1.0f / std::sqrt(v + eps); });
}

void inverseKernel(OpContext& c)
{
    // The shift keeps its sign for negative inputs too: 0 gives about 10000, and an input of
    // exactly -eps still divides by zero.
    const float eps = epsilonFor(c, 1e-4);
    unaryApply(c, [eps](float v) { return 1.0f / (v + eps); });
}

void logicalNotKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    c.require(x.kind() == StorageKind::i32, "logical_not needs a bool operand");
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    for (std::int64_t k = 0; k < x.numel(); ++k) out.i()[k] = x.i()[k] == 0 ? 1 : 0;
}

void clipKernel(OpContext& c)
{
    const auto alpha = static_cast<float>(c.floatParam("alpha"));
    const auto beta = static_cast<float>(c.floatParam("beta"));
    // Older targets accept equal or reversed bounds. With reversed ones the result is beta,
    // because the minimum is taken last.
    if (c.iosVersion() >= 17) c.require(alpha < beta, "clip needs alpha < beta");
    // fmax and fmin ignore a NaN operand, so a NaN input comes out as alpha when the bounds are in
    // order.
    unaryApply(c, [alpha, beta](float v) { return std::fmin(std::fmax(v, alpha), beta); });
}

void thresholdKernel(OpContext& c)
{
    const auto alpha = static_cast<float>(c.floatParam("alpha"));
    // A NaN input becomes alpha here as well, by the same fmax rule.
    unaryApply(c, [alpha](float v) { return std::fmax(v, alpha); });
}

// Truncates, then wraps to the width of the target instead of saturating. The result is the int32
// form in which the type is stored.
std::int32_t castToInt(float v, DataType type)
{
    if (std::isnan(v)) return 0;
    double t = std::trunc(static_cast<double>(v));
    // Keeps infinities and huge values inside the int64 range, since the conversion on the next
    // line is undefined outside it.
    t = std::clamp(t, -9.2e18, 9.2e18);
    auto wide = static_cast<std::int64_t>(t);
    const int bits = bitWidth(type);
    if (bits < 32) {
        // Keeps the low bits of the target width: 300 cast to uint8 gives 300 - 256 = 44.
        const auto mask = (std::uint64_t{1} << bits) - 1;
        auto u = static_cast<std::uint64_t>(wide) & mask;
        // A set top bit means a negative number in a signed type: 200 cast to int8 keeps the bits
        // of 200 and becomes 200 - 256 = -56.
        if (isSigned(type) && (u >> (bits - 1)) != 0)
            return static_cast<std::int32_t>(static_cast<std::int64_t>(u) - (std::int64_t{1} << bits));
        return static_cast<std::int32_t>(u);
    }
    // Targets of 32 and 64 bits are both stored in 32, so 3000000000 wraps to -1294967296.
    return wrap32(wide);
}

void castKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const std::string target = c.stringParam("dtype");
    const auto type = dataTypeNamed(target);
    c.require(type.has_value() && *type != DataType::string, "cast to unknown type '" + target + "'");
    // The dtype parameter and the declared result type must agree, because unaryApply below goes
    // by the declared one.
    if (c.outputType(0) != *type) c.fail("cast to " + target + " but the result is declared " + std::string(name(c.outputType(0))));
    // To a float type or to bool the cast is a function of each element's float value.
    if (storageKind(*type) == StorageKind::f32) {
        // The identity suffices, as unaryApply reads the operand as floats whatever its storage
        // kind.
        unaryApply(c, [](float v) { return v; });
        return;
    }
    if (*type == DataType::boolean) {
        // Being unequal to zero is true for NaN, so it casts to true.
        unaryApply(c, [](float v) { return v != 0.0f ? 1.0f : 0.0f; });
        return;
    }
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    const std::int64_t n = x.numel();
    if (x.kind() == StorageKind::i32) {
        for (std::int64_t k = 0; k < n; ++k) out.i()[k] = castToInt(static_cast<float>(x.i()[k]), *type);
        // Floats cannot hold all integers beyond 2^24: 16777217 would have come out as 16777216.
        // For targets of 32 bits or more the stored integers are therefore copied over the
        // converted ones.
        if (bitWidth(*type) >= 32) std::copy(x.i(), x.i() + n, out.i());
    } else {
        for (std::int64_t k = 0; k < n; ++k) out.i()[k] = castToInt(x.f()[k], *type);
    }
}

void selectKernel(OpContext& c)
{
    const Tensor& cond = c.in("cond");
    const Tensor& a = c.in("a");
    const Tensor& b = c.in("b");
    c.require(a.kind() == b.kind(), "select needs a and b of one element kind");
    // All three operands broadcast together, so a scalar condition can choose between whole
    // tensors.
    const Shape shape = broadcastShapes(broadcastShapes(cond.shape(), a.shape()), b.shape());
    Tensor& out = c.out(0, shape);
    c.require(out.kind() == a.kind(), "select result kind differs from its operands");
    if (c.shapeOnly()) return;
    std::vector<float> sc;
    const float* cp = floatsOf(cond, sc);
    // forEachBroadcast steps through two inputs at a time, which is why three operands take two
    // passes, both led by cond.
    const Shape cs = broadcastStrides(cond.shape(), shape);
    const Shape as = broadcastStrides(a.shape(), shape);
    const Shape bs = broadcastStrides(b.shape(), shape);
    // Walk cond and a together, then fill from b where cond is false.
    if (out.kind() == StorageKind::f32) {
        const float* ap = a.f();
        const float* bp = b.f();
        float* o = out.f();
        // The first pass writes all elements, with 0 as a placeholder where cond is false; the
        // second replaces exactly those, since both test the same value. Nothing is blended, so a
        // NaN in the operand not chosen cannot leak into the result.
        forEachBroadcast(shape, cs, as, [&](std::int64_t k, std::int64_t ci, std::int64_t ai) { o[k] = cp[ci] != 0.0f ? ap[ai] : 0.0f; });
        forEachBroadcast(shape, cs, bs, [&](std::int64_t k, std::int64_t ci, std::int64_t bi) {
            if (cp[ci] == 0.0f) o[k] = bp[bi];
        });
    } else {
        const std::int32_t* ap = a.i();
        const std::int32_t* bp = b.i();
        std::int32_t* o = out.i();
        // The same two passes on int32 values, so large integers are not squeezed through a float.
        forEachBroadcast(shape, cs, as, [&](std::int64_t k, std::int64_t ci, std::int64_t ai) { o[k] = cp[ci] != 0.0f ? ap[ai] : 0; });
        forEachBroadcast(shape, cs, bs, [&](std::int64_t k, std::int64_t ci, std::int64_t bi) {
            if (cp[ci] == 0.0f) o[k] = bp[bi];
        });
    }
}

} // namespace

void registerElementwiseOps(OpTable& t)
{
    t[OpKind::add] = binaryKernel<Arithmetic::add>;
    t[OpKind::sub] = binaryKernel<Arithmetic::sub>;
    t[OpKind::mul] = binaryKernel<Arithmetic::mul>;
    // One kernel serves float and integer operands; with integers this entry truncates toward
    // zero, unlike floorDiv below.
    t[OpKind::realDiv] = binaryKernel<Arithmetic::div>;
    t[OpKind::pow] = binaryKernel<Arithmetic::pow>;
    t[OpKind::maximum] = binaryKernel<Arithmetic::maximum>;
    t[OpKind::minimum] = binaryKernel<Arithmetic::minimum>;
    t[OpKind::floorDiv] = binaryKernel<Arithmetic::floorDiv>;
    t[OpKind::mod] = binaryKernel<Arithmetic::mod>;
    t[OpKind::equal] = compareKernel<Compare::eq>;
    t[OpKind::notEqual] = compareKernel<Compare::ne>;
    t[OpKind::less] = compareKernel<Compare::lt>;
    t[OpKind::lessEqual] = compareKernel<Compare::le>;
    t[OpKind::greater] = compareKernel<Compare::gt>;
    t[OpKind::greaterEqual] = compareKernel<Compare::ge>;
    t[OpKind::logicalAnd] = logicKernel<Logic::land>;
    t[OpKind::logicalOr] = logicKernel<Logic::lor>;
    t[OpKind::logicalXor] = logicKernel<Logic::lxor>;
    t[OpKind::logicalNot] = logicalNotKernel;
    t[OpKind::abs] = absKernel;
    t[OpKind::exp] = expKernel;
    t[OpKind::exp2] = exp2Kernel;
    t[OpKind::sqrt] = sqrtKernel;
    t[OpKind::sin] = sinKernel;
    t[OpKind::cos] = cosKernel;
    t[OpKind::tan] = tanKernel;
    t[OpKind::asin] = asinKernel;
    t[OpKind::acos] = acosKernel;
    t[OpKind::atan] = atanKernel;
    t[OpKind::sinh] = sinhKernel;
    t[OpKind::cosh] = coshKernel;
    t[OpKind::atanh] = atanhKernel;
    t[OpKind::tanh] = tanhKernel;
    t[OpKind::erf] = erfKernel;
    t[OpKind::floor] = floorKernel;
    t[OpKind::ceil] = ceilKernel;
    t[OpKind::round] = roundKernel;
    t[OpKind::sign] = signKernel;
    t[OpKind::square] = squareKernel;
    t[OpKind::log] = logKernel;
    t[OpKind::rsqrt] = rsqrtKernel;
    t[OpKind::inverse] = inverseKernel;
    t[OpKind::clip] = clipKernel;
    t[OpKind::threshold] = thresholdKernel;
    // Cast and select have kernels of their own because their result type or operand count does
    // not fit the shared helpers.
    t[OpKind::cast] = castKernel;
    t[OpKind::select] = selectKernel;
}

} // namespace platform::coreml::runtime
