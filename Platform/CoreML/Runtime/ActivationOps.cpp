/*
 * Computes the elementwise activations, prelu and softmax over float tensors. The simple kernels
 * read their parameters from the OpContext and hand a scalar function to floatMap, which loops it
 * inside floatPieces. There the operand is checked, the output is declared and the work is split
 * over parallelFor, with the bound epilogue run on a piece right after it is computed. Prelu and
 * softmax have loops of their own because their results depend on an axis. The kernels are reached
 * through the table that registerActivationOps fills.
 */
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <cmath>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// Runs f(in, out, count) over pieces of x, each piece finished by the result's epilogue.
template <typename F>
void floatPieces(OpContext& c, F f)
{
    const Tensor& x = c.in("x");
    c.require(x.kind() == StorageKind::f32, "activation needs a floating-point operand");
    // The output is declared before the shapeOnly return, so a shape pass still learns the
    // result's shape but reads no element data.
    Tensor& out = c.out(0, x.shape());
    c.require(out.kind() == StorageKind::f32, "activation result must be floating point");
    if (c.shapeOnly()) return;
    const BoundEpilogue finish = c.epilogue(0);
    const float* xp = x.f();
    float* o = out.f();
    parallelFor(x.numel(), kElementGrain, [&](std::int64_t begin, std::int64_t end) {
        f(xp + begin, o + begin, end - begin);
        // The epilogue gets the piece's position in the whole result as well as its pointer,
        // because its additions look up their operands by that position. Passing 0 here would add
        // the wrong elements in later pieces.
        finish.apply(o + begin, begin, end - begin);
    });
}

template <typename F>
void floatMap(OpContext& c, F f)
{
    floatPieces(c, [&f](const float* x, float* o, std::int64_t n) {
        for (std::int64_t k = 0; k < n; ++k) o[k] = f(x[k]);
    });
}

void reluKernel(OpContext& c)
{
    // A NaN fails the comparison and comes out as 0.
    floatMap(c, [](float v) { return v > 0.0f ? v : 0.0f; });
}
void relu6Kernel(OpContext& c)
{
    floatMap(c, [](float v) { return std::fmin(std::fmax(v, 0.0f), 6.0f); });
}
void sigmoidKernel(OpContext& c)
{
    // For very negative v the exponential overflows to infinity and the quotient becomes 0, so v =
    // -100 gives 0 and not NaN.
    floatMap(c, [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
}
void siluKernel(OpContext& c)
{
    // This is v * sigmoid(v) folded into one division.
    floatMap(c, [](float v) { return v / (1.0f + std::exp(-v)); });
}
void softsignKernel(OpContext& c)
{
    floatMap(c, [](float v) { return v / (1.0f + std::fabs(v)); });
}
void softplusKernel(OpContext& c)
{
    // Equals log(1 + exp(v)), rearranged so that the exponent is never positive. At v = 100 a
    // direct exp(v) would overflow single precision, while this form gives 100; at v = 0 it gives
    // log1p(1), about 0.693.
    floatMap(c, [](float v) { return std::log1p(std::exp(-std::fabs(v))) + std::fmax(v, 0.0f); });
}

void leakyReluKernel(OpContext& c)
{
    const auto alpha = static_cast<float>(c.floatParam("alpha", 0.01));
    floatMap(c, [alpha](float v) { return v >= 0.0f ? v : alpha * v; });
}

void eluKernel(OpContext& c)
{
    const auto alpha = static_cast<float>(c.floatParam("alpha", 1.0));
    // Negative inputs level off towards -alpha: with alpha = 1, v = -1 gives about -0.632.
    floatMap(c, [alpha](float v) { return v > 0.0f ? v : alpha * (std::exp(v) - 1.0f); });
}

void sigmoidHardKernel(OpContext& c)
{
    const auto alpha = static_cast<float>(c.floatParam("alpha", 0.2));
    const auto beta = static_cast<float>(c.floatParam("beta", 0.5));
    floatMap(c, [alpha, beta](float v) { return std::fmin(std::fmax(alpha * v + beta, 0.0f), 1.0f); });
}

void linearActivationKernel(OpContext& c)
{
    // Unlike beta, alpha is asked for without a default.
    const auto alpha = static_cast<float>(c.floatParam("alpha"));
    const auto beta = static_cast<float>(c.floatParam("beta", 0.0));
    floatMap(c, [alpha, beta](float v) { return alpha * v + beta; });
}

void scaledTanhKernel(OpContext& c)
{
    const auto alpha = static_cast<float>(c.floatParam("alpha", 1.0));
    const auto beta = static_cast<float>(c.floatParam("beta", 1.0));
    floatMap(c, [alpha, beta](float v) { return alpha * std::tanh(beta * v); });
}

void geluKernel(OpContext& c)
{
    const std::string mode = c.stringParam("mode", std::string("EXACT"));
    if (mode == "EXACT") {
        // The exact form goes piece by piece through the vector routine instead of a scalar
        // function per element.
        floatPieces(c, [](const float* x, float* o, std::int64_t n) { vectormath::geluExact(x, o, n); });
    } else if (mode == "TANH_APPROXIMATION") {
        floatMap(c, [](float v) {
            constexpr float k = 0.79788456080286536f; // sqrt(2 / pi)
            return 0.5f * v * (1.0f + std::tanh(k * (v + 0.044715f * v * v * v)));
        });
    } else if (mode == "SIGMOID_APPROXIMATION") {
        floatMap(c, [](float v) { return v / (1.0f + std::exp(-1.702f * v)); });
    } else {
        // The mode is compared before any shape work, so an unknown one is reported during a shape
        // pass too.
        c.fail("unknown gelu mode '" + mode + "'");
    }
}

void preluKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& alpha = c.in("alpha");
    c.require(x.rank() >= 3 && alpha.rank() == 1 && alpha.numel() == x.dim(1), "prelu needs x of rank >= 3 and one alpha per channel");
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    std::vector<float> sa;
    const float* a = floatsOf(alpha, sa);
    const AxisSplit s = splitAt(x.shape(), 1);
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t ch = 0; ch < s.size; ++ch) {
            // Start of one channel's run of s.inner elements. For x of shape [2, 3, 4], o = 1 and
            // ch = 2 give (1 * 3 + 2) * 4 = 20, and elements 20 to 23 all use a[2].
            const std::int64_t base = (o * s.size + ch) * s.inner;
            for (std::int64_t k = 0; k < s.inner; ++k) {
                const float v = x.f()[base + k];
                out.f()[base + k] = v >= 0.0f ? v : a[ch] * v;
            }
        }
    }
}

void softmaxKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    c.require(x.kind() == StorageKind::f32, "softmax needs a floating-point operand");
    const std::size_t axis = normalizeAxis(c.intParam("axis", -1), x.rank());
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    const AxisSplit s = splitAt(x.shape(), axis);
    const float* xp = x.f();
    float* o = out.f();
    // With nothing after the axis the rows are contiguous, so they can be normalised one by one
    // and shared out over threads. The grain is counted in rows: element grain divided by row
    // length, at least 1, with the inner max avoiding a division by zero for an empty axis.
    if (s.inner == 1) {
        const BoundEpilogue finish = c.epilogue(0);
        parallelFor(s.outer, std::max<std::int64_t>(1, kElementGrain / std::max<std::int64_t>(s.size, 1)),
                    [&](std::int64_t first, std::int64_t last) {
                        for (std::int64_t r = first; r < last; ++r) {
                            softmaxRow(xp + r * s.size, o + r * s.size, s.size);
                            finish.apply(o + r * s.size, r * s.size, s.size);
                        }
                    });
        return;
    }
    // Along any other axis the values of one softmax lie s.inner apart. The passes below go
    // through memory in order and keep a running maximum and sum for each inner position.
    std::vector<float> maxima(static_cast<std::size_t>(s.inner));
    std::vector<float> sums(static_cast<std::size_t>(s.inner));
    for (std::int64_t r = 0; r < s.outer; ++r) {
        const float* block = xp + r * s.size * s.inner;
        float* dst = o + r * s.size * s.inner;
        // Both accumulators are reused, so they must be reset for each outer block.
        std::fill(maxima.begin(), maxima.end(), -INFINITY);
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::int64_t k = 0; k < s.size; ++k) {
            for (std::int64_t i = 0; i < s.inner; ++i) maxima[i] = block[k * s.inner + i] > maxima[i] ? block[k * s.inner + i] : maxima[i];
        }
        for (std::int64_t k = 0; k < s.size; ++k) {
            for (std::int64_t i = 0; i < s.inner; ++i) {
                // Subtracting the maximum leaves the result unchanged but makes the largest
                // exponent 0, so exp cannot overflow for finite input. Values 1 and 3 become 0.135
                // and 1, sum to 1.135 and end as 0.119 and 0.881.
                const float e = std::exp(block[k * s.inner + i] - maxima[i]);
                dst[k * s.inner + i] = e;
                sums[i] += e;
            }
        }
        for (auto& v : sums) v = 1.0f / v;
        for (std::int64_t k = 0; k < s.size; ++k) {
            for (std::int64_t i = 0; i < s.inner; ++i) dst[k * s.inner + i] *= sums[i];
        }
    }
}

} // namespace

void registerActivationOps(OpTable& t)
{
    t[OpKind::relu] = reluKernel;
    t[OpKind::relu6] = relu6Kernel;
    t[OpKind::sigmoid] = sigmoidKernel;
    t[OpKind::silu] = siluKernel;
    t[OpKind::softsign] = softsignKernel;
    t[OpKind::softplus] = softplusKernel;
    t[OpKind::leakyRelu] = leakyReluKernel;
    t[OpKind::elu] = eluKernel;
    t[OpKind::sigmoidHard] = sigmoidHardKernel;
    t[OpKind::linearActivation] = linearActivationKernel;
    t[OpKind::scaledTanh] = scaledTanhKernel;
    t[OpKind::gelu] = geluKernel;
    t[OpKind::prelu] = preluKernel;
    t[OpKind::softmax] = softmaxKernel;
}

} // namespace platform::coreml::runtime
