/*
 * Reduces a tensor over chosen axes with one template for ten reductions, and finds the position
 * of the greatest or smallest element along one axis. Both kernels settle the result's shape first
 * and stop there in a shape-only run. They then view the input as outer x size x inner, with the
 * reduced elements in the middle. reduceKernel cuts the outer and inner positions into pieces that
 * each write their own results, so threads share no accumulator, and it gathers in doubles that
 * are narrowed only when stored.
 */
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

enum class Reduce { sum, mean, max, min, prod, l1, l2, logSum, logSumExp, sumSquare };

// Returns the axes sorted and without repeats, which the adjacency test in arrange relies on. A
// missing parameter means all axes, while an empty list reduces none.
std::vector<std::size_t> reducedAxes(const OpContext& c, const Tensor& x)
{
    std::vector<std::size_t> axes;
    if (!c.has("axes")) {
        for (std::size_t i = 0; i < x.rank(); ++i) axes.push_back(i);
        return axes;
    }
    for (const auto a : c.intsParam("axes")) axes.push_back(normalizeAxis(a, x.rank()));
    std::sort(axes.begin(), axes.end());
    // Checked after normalising, so that -1 and 2 count as the same axis of a rank 3 tensor.
    if (std::adjacent_find(axes.begin(), axes.end()) != axes.end()) c.fail("repeated axis");
    return axes;
}

// Reducing axis 1 of [2, 3, 4] gives [2, 4], or [2, 1, 4] with keepDims.
Shape reducedShape(const Shape& shape, const std::vector<std::size_t>& axes, bool keepDims)
{
    Shape out;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool reduced = std::find(axes.begin(), axes.end(), i) != axes.end();
        if (!reduced) out.push_back(shape[i]);
        else if (keepDims) out.push_back(1);
    }
    return out;
}

// The elements arranged as outer x size x inner with the reduced axes in the middle,
// transposing when the reduced axes are not adjacent.
struct Layout {
    const float* data = nullptr;
    AxisSplit split;
};

// The layout's data may point into scratch or moved, so the caller must keep both alive and
// unchanged while it reads.
Layout arrange(const Tensor& x, const std::vector<std::size_t>& axes, std::vector<float>& scratch, std::vector<float>& moved)
{
    const float* data = floatsOf(x, scratch);
    Layout layout;
    // Without axes each element is a group of its own, and the kernel still applies its operation:
    // l1 turns -3 into 3.
    if (axes.empty()) {
        layout.data = data;
        layout.split = {x.numel(), 1, 1};
        return layout;
    }
    bool adjacent = true;
    for (std::size_t k = 1; k < axes.size(); ++k) adjacent = adjacent && axes[k] == axes[k - 1] + 1;
    if (adjacent) {
        layout.data = data;
        for (std::size_t i = 0; i < x.rank(); ++i) {
            if (i < axes.front()) layout.split.outer *= x.dim(i);
            else if (i <= axes.back()) layout.split.size *= x.dim(i);
            else layout.split.inner *= x.dim(i);
        }
        layout.split.size = std::max<std::int64_t>(layout.split.size, 0);
        return layout;
    }
    std::vector<std::size_t> perm;
    for (std::size_t i = 0; i < x.rank(); ++i) {
        if (std::find(axes.begin(), axes.end(), i) == axes.end()) perm.push_back(i);
    }
    // Kept axes go first in their old order, then the reduced ones, so inner stays 1 and the
    // results need no transpose back. For [2, 3, 4] reduced over 0 and 2 the order is 1, 0, 2,
    // with outer 3 and size 8.
    for (const auto a : axes) perm.push_back(a);
    moved.resize(static_cast<std::size_t>(x.numel()));
    transpose(data, x.shape(), perm, moved.data());
    layout.data = moved.data();
    for (std::size_t i = 0; i < x.rank(); ++i) {
        if (std::find(axes.begin(), axes.end(), i) == axes.end()) layout.split.outer *= x.dim(i);
        else layout.split.size *= x.dim(i);
    }
    return layout;
}

template <Reduce op>
void reduceKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto axes = reducedAxes(c, x);
    const bool keep = c.boolParam("keep_dims", false);
    Tensor& out = c.out(0, reducedShape(x.shape(), axes, keep));
    if (c.shapeOnly()) return;
    std::vector<float> scratch, moved;
    const Layout l = arrange(x, axes, scratch, moved);
    const std::int64_t outer = l.split.outer;
    const std::int64_t size = l.split.size;
    const std::int64_t inner = l.split.inner;
    // Pieces of a few thousand elements: a reduction of values other threads just made (the
    // heads of an attention) costs its reads from their caches more than its arithmetic.
    constexpr std::int64_t kPieceElements = 2048;
    // A chunk is the run of inner positions reduced together. With size 8 and inner 1000 it is
    // 256, which makes 4 chunks, the last of 232. Long reductions still take 16 positions at a
    // time if inner has them, and the lower bound of 1 keeps the division below valid when inner
    // is 0.
    const std::int64_t chunk =
        std::min(std::max<std::int64_t>(kPieceElements / std::max<std::int64_t>(size, 1), 16), std::max<std::int64_t>(inner, 1));
    const std::int64_t chunks = (inner + chunk - 1) / chunk;
    // Small pieces are grouped: with size 8 and inner 4 a piece has 32 elements, so the grain is
    // 64 pieces.
    const std::int64_t grain = std::max<std::int64_t>(1, kPieceElements / std::max<std::int64_t>(size * chunk, 1));
    float* outFloats = out.kind() == StorageKind::f32 ? out.f() : nullptr;
    std::int32_t* outInts = out.kind() == StorageKind::f32 ? nullptr : out.i();
    parallelFor(outer * chunks, grain, [&](std::int64_t first, std::int64_t last) {
        // One buffer serves all pieces of this range, so each piece must reset the part it uses.
        std::vector<double> acc(static_cast<std::size_t>(chunk));
        std::vector<double> peak;
        for (std::int64_t p = first; p < last; ++p) {
            // With 4 chunks of 256, piece 6 is outer index 1, starting at inner position 512.
            const std::int64_t o = p / chunks;
            const std::int64_t begin = p % chunks * chunk;
            const std::int64_t count = std::min(chunk, inner - begin);
            const float* block = l.data + o * size * inner + begin;
            // The starting value is also what an empty reduction gathers: 0 for sums, 1 for a
            // product, an infinity for max and min.
            double init = 0.0;
            if constexpr (op == Reduce::max) init = -std::numeric_limits<double>::infinity();
            if constexpr (op == Reduce::min) init = std::numeric_limits<double>::infinity();
            if constexpr (op == Reduce::prod) init = 1.0;
            std::fill(acc.begin(), acc.begin() + count, init);
            if constexpr (op == Reduce::logSumExp) {
                // The greatest value of each position is found first and subtracted before exp, so
                // finite inputs give powers of at most 1 and cannot overflow. For 1000 and 1000
                // the sum is 2, and log(2) + 1000 gives about 1000.69.
                peak.assign(static_cast<std::size_t>(count), -std::numeric_limits<double>::infinity());
                for (std::int64_t r = 0; r < size; ++r) {
                    for (std::int64_t i = 0; i < count; ++i) peak[i] = std::max<double>(peak[i], block[r * inner + i]);
                }
            }
            // Goes row by row rather than down each column, so neighbouring elements are read
            // together while acc[i] gathers position i.
            for (std::int64_t r = 0; r < size; ++r) {
                const float* row = block + r * inner;
                for (std::int64_t i = 0; i < count; ++i) {
                    const double v = row[i];
                    if constexpr (op == Reduce::sum || op == Reduce::mean || op == Reduce::logSum) acc[i] += v;
                    else if constexpr (op == Reduce::max) acc[i] = std::max(acc[i], v);
                    else if constexpr (op == Reduce::min) acc[i] = std::min(acc[i], v);
                    else if constexpr (op == Reduce::prod) acc[i] *= v;
                    else if constexpr (op == Reduce::l1) acc[i] += std::fabs(v);
                    else if constexpr (op == Reduce::l2 || op == Reduce::sumSquare) acc[i] += v * v;
                    else if constexpr (op == Reduce::logSumExp) acc[i] += std::exp(v - peak[i]);
                }
            }
            for (std::int64_t i = 0; i < count; ++i) {
                double v = acc[i];
                if constexpr (op == Reduce::mean) v = size > 0 ? v / static_cast<double>(size) : std::nan("");
                else if constexpr (op == Reduce::l2) v = std::sqrt(v);
                else if constexpr (op == Reduce::logSum) v = std::log(v);
                else if constexpr (op == Reduce::logSumExp) v = std::log(v) + peak[i];
                const std::int64_t k = o * inner + begin + i;
                // An integer result drops the fraction, so a mean of 1.5 is stored as 1. Clamping
                // comes before the cast because converting an out-of-range double is undefined,
                // and infinities and NaN become 0.
                if (outFloats != nullptr) outFloats[k] = static_cast<float>(v);
                else outInts[k] = std::isfinite(v) ? static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
            }
        }
    });
}

// Runs on the calling thread and gives positions counted along the axis, not in the whole tensor.
template <bool isMax>
void argKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const std::size_t axis = normalizeAxis(c.intParam("axis", -1), x.rank());
    const bool keep = c.boolParam("keep_dims", false);
    Tensor& out = c.out(0, reducedShape(x.shape(), {axis}, keep));
    c.require(out.kind() == StorageKind::i32, "arg reduction results are integers");
    if (c.shapeOnly()) return;
    std::vector<float> scratch;
    const float* data = floatsOf(x, scratch);
    const AxisSplit s = splitAt(x.shape(), axis);
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t i = 0; i < s.inner; ++i) {
            std::int32_t best = 0;
            // An empty axis has no first element to read, so its result stays 0.
            float bestValue = s.size > 0 ? data[o * s.size * s.inner + i] : 0.0f;
            for (std::int64_t r = 1; r < s.size; ++r) {
                const float v = data[(o * s.size + r) * s.inner + i];
                // The strict comparison keeps the first of equal elements: 3, 7, 7 gives 1 for the
                // maximum.
                if (isMax ? v > bestValue : v < bestValue) {
                    bestValue = v;
                    best = static_cast<std::int32_t>(r);
                }
            }
            out.i()[o * s.inner + i] = best;
        }
    }
}

} // namespace

// Each entry is its own instantiation, so the choice of operation costs nothing inside the loops.
void registerReductionOps(OpTable& t)
{
    t[OpKind::reduceSum] = reduceKernel<Reduce::sum>;
    t[OpKind::reduceMean] = reduceKernel<Reduce::mean>;
    t[OpKind::reduceMax] = reduceKernel<Reduce::max>;
    t[OpKind::reduceMin] = reduceKernel<Reduce::min>;
    t[OpKind::reduceProd] = reduceKernel<Reduce::prod>;
    t[OpKind::reduceL1Norm] = reduceKernel<Reduce::l1>;
    t[OpKind::reduceL2Norm] = reduceKernel<Reduce::l2>;
    t[OpKind::reduceLogSum] = reduceKernel<Reduce::logSum>;
    t[OpKind::reduceLogSumExp] = reduceKernel<Reduce::logSumExp>;
    t[OpKind::reduceSumSquare] = reduceKernel<Reduce::sumSquare>;
    t[OpKind::reduceArgmax] = argKernel<true>;
    t[OpKind::reduceArgmin] = argKernel<false>;
}

} // namespace platform::coreml::runtime
