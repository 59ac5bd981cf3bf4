/*
 * Three kernels normalise floating-point tensors as (x - mean) / sqrt(variance + epsilon), then
 * multiply by an optional gamma and add an optional beta. They share one sequence: read and check
 * the inputs through OpContext, create the result with out(), return if the run is shape-only,
 * then fill the values. Layer norm splits its work with parallelFor and applies the result's
 * epilogue itself, block by block; the other two use plain loops and leave the epilogue to
 * finishResults. The registration function at the end puts the three in the operation table.
 */
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <algorithm>
#include <cmath>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// Per-channel parameter (batch_norm, instance_norm): `count` values or absent.
const float* channelParam(const OpContext& c, const char* name, std::int64_t count, std::vector<float>& scratch)
{
    // Null means absent, which callers must handle: they read a null gamma as 1 and a null beta as
    // 0, while batch_norm rejects a null mean or variance.
    if (!c.has(name)) return nullptr;
    const Tensor& t = c.in(name);
    if (t.numel() != count) c.fail(std::string(name) + " must have one value per channel");
    // The pointer may refer to scratch, so each parameter gets its own vector, which the kernel
    // keeps alive until its loops are done.
    return floatsOf(t, scratch);
}

// Sum of f(x[k]) in eight running sums, which vectorise (one running sum waits on each add:
// a decoder step's layer norm over 768 values took 2 us that way).
template <typename F>
float laneSum(const float* x, std::int64_t n, F f)
{
    // With n = 20, two rounds of eight cover x[0] to x[15], the tail loop adds x[16] to x[19] to
    // sum, and the eight lanes are added last. Additions happen in a different order than in a
    // plain loop, so the last bits may differ from one. An n of 0 gives 0.
    float lanes[8] = {};
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        for (int l = 0; l < 8; ++l) lanes[l] += f(x[k + l]);
    }
    float sum = 0.0f;
    for (; k < n; ++k) sum += f(x[k]);
    for (const float lane : lanes) sum += lane;
    return sum;
}

// The operand is viewed as outer x size x inner, where size is the product of the normalised
// dimensions. When inner is 1 each group is a contiguous row; otherwise its values lie inner
// elements apart and whole columns are processed side by side.
void layerNormKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    c.require(x.kind() == StorageKind::f32, "layer_norm needs a floating-point operand");
    std::vector<std::size_t> axes;
    if (c.has("axes")) {
        for (const auto a : c.intsParam("axes")) axes.push_back(normalizeAxis(a, x.rank()));
    } else {
        for (std::size_t i = 0; i < x.rank(); ++i) axes.push_back(i);
    }
    // Sorting lets the caller list axes in any order and makes front() and back() the bounds of
    // the normalised range. The adjacency check also rejects duplicates: axes 1 and 1 fail because
    // the second is not 2.
    std::sort(axes.begin(), axes.end());
    for (std::size_t k = 1; k < axes.size(); ++k) c.require(axes[k] == axes[k - 1] + 1, "layer_norm axes must be adjacent");
    const auto eps = static_cast<float>(c.floatParam("epsilon", 1e-5));
    // For shape [2, 3, 4], axes [1, 2] give outer 2, size 12, inner 1, and axes [1] give outer 2,
    // size 3, inner 4. Without the parameter all dimensions count, so outer and inner stay 1. An
    // empty list puts every dimension in outer, and each element is then a group of its own.
    AxisSplit s{1, 1, 1};
    for (std::size_t i = 0; i < x.rank(); ++i) {
        if (!axes.empty() && i >= axes.front() && i <= axes.back()) s.size *= x.dim(i);
        else if (axes.empty() || i < axes.front()) s.outer *= x.dim(i);
        else s.inner *= x.dim(i);
    }
    std::vector<float> sg, sb;
    const float* gamma = nullptr;
    const float* beta = nullptr;
    if (c.has("gamma")) {
        // Only the element count is compared, not the shape; gamma and beta are then indexed by
        // the flat position within a group.
        c.require(c.in("gamma").numel() == s.size, "gamma must match the normalised dimensions");
        gamma = floatsOf(c.in("gamma"), sg);
    }
    if (c.has("beta")) {
        c.require(c.in("beta").numel() == s.size, "beta must match the normalised dimensions");
        beta = floatsOf(c.in("beta"), sb);
    }
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    const float* xp = x.f();
    float* o = out.f();
    const auto count = static_cast<float>(s.size);
    // This must follow out(), because binding reads the result's shape, and the shape-only return.
    // It also marks the result as taken, so both branches below have to call finish.apply on every
    // value they write.
    const BoundEpilogue finish = c.epilogue(0);
    if (s.inner == 1) {
        // The grain is counted in rows, so it shrinks as rows get longer. The inner max avoids a
        // division by zero for empty rows, and the outer one keeps the grain at 1 or more.
        parallelFor(s.outer, std::max<std::int64_t>(1, kElementGrain / std::max<std::int64_t>(s.size, 1)),
                    [&](std::int64_t first, std::int64_t last) {
                        for (std::int64_t r = first; r < last; ++r) {
                            const float* row = xp + r * s.size;
                            float* dst = o + r * s.size;
                            const float mean = laneSum(row, s.size, [](float v) { return v; }) / count;
                            const float var = laneSum(row, s.size, [mean](float v) { return (v - mean) * (v - mean); });
                            // The squared deviations are divided by the count, not by count - 1.
                            // For the row 1, 2, 3, 4 the mean is 2.5, the squares sum to 5 and the
                            // variance is 1.25, so inv is about 0.894 and the first value becomes
                            // about -1.342. Epsilon keeps a constant row from dividing by zero.
                            const float inv = 1.0f / std::sqrt(var / count + eps);
                            for (std::int64_t k = 0; k < s.size; ++k) {
                                float v = (row[k] - mean) * inv;
                                if (gamma != nullptr) v *= gamma[k];
                                if (beta != nullptr) v += beta[k];
                                dst[k] = v;
                            }
                            // The second argument is the row's offset in the whole result, not in
                            // this piece, so that the epilogue can match the values to their
                            // positions.
                            finish.apply(dst, r * s.size, s.size);
                        }
                    });
        return;
    }
    // Normalised dimensions in the middle ([1, C, 1, T] over C): each column of the inner
    // positions is independent, so pieces of columns go to different threads.
    for (std::int64_t r = 0; r < s.outer; ++r) {
        const float* block = xp + r * s.size * s.inner;
        float* dst = o + r * s.size * s.inner;
        parallelFor(s.inner, std::max<std::int64_t>(16, kElementGrain / std::max<std::int64_t>(s.size, 1)),
                    [&](std::int64_t first, std::int64_t last) {
                        const auto width = static_cast<std::size_t>(last - first);
                        // These buffers belong to one piece, and each piece writes only its own
                        // columns of dst, so the threads need no locking.
                        std::vector<float> mean(width, 0.0f);
                        std::vector<float> var(width, 0.0f);
                        // The three passes over k read memory row by row instead of following one
                        // column at a time with a stride of s.inner.
                        for (std::int64_t k = 0; k < s.size; ++k) {
                            const float* src = block + k * s.inner + first;
                            for (std::size_t i = 0; i < width; ++i) mean[i] += src[i];
                        }
                        for (auto& m : mean) m /= count;
                        for (std::int64_t k = 0; k < s.size; ++k) {
                            const float* src = block + k * s.inner + first;
                            for (std::size_t i = 0; i < width; ++i) {
                                const float d = src[i] - mean[i];
                                var[i] += d * d;
                            }
                        }
                        // From here var holds the inverse standard deviation of each column, which
                        // the last pass uses as a factor.
                        for (auto& v : var) v = 1.0f / std::sqrt(v / count + eps);
                        for (std::int64_t k = 0; k < s.size; ++k) {
                            const float g = gamma != nullptr ? gamma[k] : 1.0f;
                            const float b = beta != nullptr ? beta[k] : 0.0f;
                            const float* src = block + k * s.inner + first;
                            float* out = dst + k * s.inner + first;
                            for (std::size_t i = 0; i < width; ++i) out[i] = (src[i] - mean[i]) * var[i] * g + b;
                            // Only this run of columns is contiguous in the result, so the
                            // epilogue is applied once per k. With size 3, inner 40, r = 1, k = 2
                            // and first = 16, the offset is (3 + 2) * 40 + 16 = 216.
                            finish.apply(out, (r * s.size + k) * s.inner + first, last - first);
                        }
                    });
    }
}

// The statistics come from the inputs rather than from x, so each channel reduces to one
// multiplication and one addition per value.
void batchNormKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    c.require(x.kind() == StorageKind::f32 && x.rank() >= 2, "batch_norm needs a floating-point operand of rank >= 2");
    const AxisSplit s = splitAt(x.shape(), 1);
    std::vector<float> sm, sv, sg, sb;
    const float* mean = channelParam(c, "mean", s.size, sm);
    const float* variance = channelParam(c, "variance", s.size, sv);
    c.require(mean != nullptr && variance != nullptr, "batch_norm needs mean and variance");
    const float* gamma = channelParam(c, "gamma", s.size, sg);
    const float* beta = channelParam(c, "beta", s.size, sb);
    const auto eps = static_cast<float>(c.floatParam("epsilon", 1e-5));
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t ch = 0; ch < s.size; ++ch) {
            const float scale = (gamma != nullptr ? gamma[ch] : 1.0f) / std::sqrt(variance[ch] + eps);
            // Expanding (x - mean) / sqrt(variance + epsilon) * gamma + beta gives x * scale +
            // shift. With mean 2, variance 4, gamma 3, beta 1 and a negligible epsilon, scale is
            // 1.5 and shift is -2, so x = 4 gives 4, the same as (4 - 2) / 2 * 3 + 1.
            const float shift = (beta != nullptr ? beta[ch] : 0.0f) - mean[ch] * scale;
            const std::int64_t base = (o * s.size + ch) * s.inner;
            for (std::int64_t i = 0; i < s.inner; ++i) out.f()[base + i] = x.f()[base + i] * scale + shift;
        }
    }
}

void instanceNormKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    c.require(x.kind() == StorageKind::f32 && x.rank() >= 3, "instance_norm needs a floating-point operand of rank >= 3");
    const AxisSplit s = splitAt(x.shape(), 1);
    std::vector<float> sg, sb;
    const float* gamma = channelParam(c, "gamma", s.size, sg);
    const float* beta = channelParam(c, "beta", s.size, sb);
    const auto eps = static_cast<float>(c.floatParam("epsilon", 1e-5));
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    // One loop covers outer positions and channels together, and the remainder recovers the
    // channel: with 3 channels, row 7 is channel 1 of outer position 2. Mean and variance are
    // computed afresh for each row, while gamma and beta are shared by all rows of a channel.
    for (std::int64_t o = 0; o < s.outer * s.size; ++o) {
        const float* row = x.f() + o * s.inner;
        float* dst = out.f() + o * s.inner;
        const std::int64_t ch = o % s.size;
        float mean = 0.0f;
        for (std::int64_t i = 0; i < s.inner; ++i) mean += row[i];
        mean /= static_cast<float>(s.inner);
        float var = 0.0f;
        for (std::int64_t i = 0; i < s.inner; ++i) var += (row[i] - mean) * (row[i] - mean);
        const float inv = 1.0f / std::sqrt(var / static_cast<float>(s.inner) + eps);
        const float g = gamma != nullptr ? gamma[ch] : 1.0f;
        const float b = beta != nullptr ? beta[ch] : 0.0f;
        for (std::int64_t i = 0; i < s.inner; ++i) dst[i] = (row[i] - mean) * inv * g + b;
    }
}

} // namespace

void registerNormalizationOps(OpTable& t)
{
    // Called from opTable() while the table is being built; each assignment fills the slot of one
    // kind.
    t[OpKind::layerNorm] = layerNormKernel;
    t[OpKind::batchNorm] = batchNormKernel;
    t[OpKind::instanceNorm] = instanceNormKernel;
}

} // namespace platform::coreml::runtime
