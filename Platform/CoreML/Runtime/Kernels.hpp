#pragma once

#include "Platform/CoreML/Runtime/BoundEpilogue.hpp"
#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// Shared building blocks of the operation kernels.
namespace platform::coreml::runtime::kernels {

// Elements per piece when an elementwise loop is spread over threads.
inline constexpr std::int64_t kElementGrain = 32768;

// NumPy broadcasting of two shapes; throws OpError when they do not fit.
[[nodiscard]] Shape broadcastShapes(const Shape& a, const Shape& b);
// Strides of `shape` seen as `outShape` (right-aligned, 0 where a size-1 dimension stretches).
[[nodiscard]] Shape broadcastStrides(const Shape& shape, const Shape& outShape);

// Elements of a numeric tensor as floats: the tensor's own when it holds floats, else
// converted into `scratch`.
[[nodiscard]] const float* floatsOf(const Tensor& t, std::vector<float>& scratch);
// Elements as int32: the tensor's own when it holds integers, else truncated into `scratch`.
[[nodiscard]] const std::int32_t* intsOf(const Tensor& t, std::vector<std::int32_t>& scratch);

// Calls f(outIndex, aIndex, bIndex) for every output element in row-major order.
template <typename F>
void forEachBroadcast(const Shape& outShape, const Shape& aStrides, const Shape& bStrides, F&& f)
{
    const std::size_t rank = outShape.size();
    const std::int64_t total = elementCount(outShape);
    if (total == 0) return;
    if (rank == 0) {
        f(std::int64_t{0}, std::int64_t{0}, std::int64_t{0});
        return;
    }
    const std::int64_t inner = outShape[rank - 1];
    const std::int64_t sa = aStrides[rank - 1];
    const std::int64_t sb = bStrides[rank - 1];
    std::vector<std::int64_t> counter(rank, 0);
    std::int64_t aBase = 0;
    std::int64_t bBase = 0;
    for (std::int64_t o = 0; o < total; o += inner) {
        for (std::int64_t k = 0; k < inner; ++k) f(o + k, aBase + k * sa, bBase + k * sb);
        for (std::size_t d = rank - 1; d-- > 0;) {
            ++counter[d];
            aBase += aStrides[d];
            bBase += bStrides[d];
            if (counter[d] < outShape[d]) break;
            aBase -= aStrides[d] * outShape[d];
            bBase -= bStrides[d] * outShape[d];
            counter[d] = 0;
        }
    }
}

// The offsets of element `index` of a row-major array of extent `dims` in operands laid out with
// `strides` (each one's element strides over those dimensions, 0 where it is broadcast, as
// broadcastStrides gives them; entries past dims.size() are not read): offsets[k] is the sum
// over d of index's coordinate along d times strides[k][d]. Batched products and broadcasting
// loops find a batch's or a row's operands with it.
inline void broadcastOffsets(std::span<const std::int64_t> dims, std::int64_t index, std::span<const Shape* const> strides,
                             std::span<std::int64_t> offsets) noexcept
{
    for (std::size_t k = 0; k < strides.size(); ++k) offsets[k] = 0;
    for (std::size_t d = dims.size(); d-- > 0;) {
        const std::int64_t i = index % dims[d];
        index /= dims[d];
        for (std::size_t k = 0; k < strides.size(); ++k) offsets[k] += i * (*strides[k])[d];
    }
}

// Copies `x` with its dimensions permuted: out.shape[i] = x.shape[perm[i]].
void transpose(const float* x, const Shape& shape, const std::vector<std::size_t>& perm, float* out);
void transpose(const std::int32_t* x, const Shape& shape, const std::vector<std::size_t>& perm, std::int32_t* out);

// Row-major single-precision C = alpha * op(A) * op(B) + beta * C, in blocks of C on the
// runtime's threads (serially when called from inside a loop's body). `done(begin, end)` runs
// on rows of C as soon as they are complete, by the thread that made them, while they are in
// its cache.
using RowsDone = std::function<void(std::int64_t, std::int64_t)>;
void gemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
          const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc, const RowsDone& done = {});

// Products up to this many multiply-adds are too small to spread over threads; smallGemm does
// them in place, so that many of them (attention heads of a decoder step) can run in parallel.
inline constexpr std::int64_t kSmallGemm = std::int64_t{1} << 18;

// How gemm cuts an m x n x k product: `count` blocks of `length` rows (byRows) or columns of C
// (the last one shorter), one per thread, along its longer side. The blocks decide OpenBLAS's
// order of sums at their edges, so they follow from the shape and the thread limit alone: not
// from a caller's `done`, nor from whether the loop gets the workers (a concurrent prediction's
// product runs the same blocks one after another).
struct GemmBlocks {
    bool byRows = true;
    std::int64_t extent = 0;
    std::int64_t count = 1;
    std::int64_t length = 0;
};
[[nodiscard]] GemmBlocks gemmBlocks(std::int64_t m, std::int64_t n, std::int64_t k);

// One block of gemm: OpenBLAS on the calling thread, C = alpha * op(A) * op(B) + beta * C.
void sgemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
           const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc);

// C = alpha * op(A) * op(B) (row-major, C overwritten) on the calling thread.
void smallGemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
               const float* b, std::int64_t ldb, float* c, std::int64_t ldc) noexcept;

// Working memory of a kernel; large buffers come from the prediction's buffer pool.
class Scratch {
public:
    explicit Scratch(std::size_t floats);
    [[nodiscard]] float* data() noexcept { return static_cast<float*>(storage_.get()); }

private:
    std::shared_ptr<void> storage_;
};

// Largest number of vectors a half-precision weight is applied to directly (matrix-vector
// products, bound by the weight bytes read); past it the weight is widened for one sgemm.
inline constexpr std::int64_t kHalfMatVecLimit = 16;

// Float elements of `t` for an sgemm: a large half-precision weight is widened into `scratch`
// for this call only (keeps one copy of the weights in memory, in half precision); one of at
// most kKeptWideElements is widened once and kept with it.
inline constexpr std::int64_t kKeptWideElements = std::int64_t{1} << 18;
[[nodiscard]] const float* gemmFloats(const Tensor& t, std::unique_ptr<Scratch>& scratch);

// y[r * rowStride + t * vectorStride] = dot(row r of the half-precision [rows, cols] weight `w`,
// x + t * cols) for t < n, spread over threads by rows; then, while they are in cache, bias[r]
// added to the results of row r (when given) and `finish` applied to them. y holds the
// elements of `finish`'s result from element `first` on, one vector after the other
// (rowStride 1) or the vectors of one row side by side (vectorStride 1, rowStride n).
void halfMatVec(const Tensor& w, std::int64_t rows, std::int64_t cols, const float* x, std::int64_t n, float* y, std::int64_t rowStride,
                std::int64_t vectorStride, const float* bias = nullptr, const BoundEpilogue* finish = nullptr, std::int64_t first = 0);
// The grain of a parallel loop over the rows of half-precision weights with `cols` columns.
[[nodiscard]] std::int64_t halfMatVecGrain(std::int64_t rows, std::int64_t cols);
// y[r] += bias[r] for r in [begin, end).
void addBias(float* y, const float* bias, std::int64_t begin, std::int64_t end) noexcept;

// Softmax of one row: out may be in.
void softmaxRow(const float* in, float* out, std::int64_t size) noexcept;

// Splits a shape around one axis: outer * size * inner.
struct AxisSplit {
    std::int64_t outer = 1;
    std::int64_t size = 1;
    std::int64_t inner = 1;
};
[[nodiscard]] AxisSplit splitAt(const Shape& shape, std::size_t axis);

// Nearest int32 for any double (NaN gives 0), truncating toward zero.
[[nodiscard]] inline std::int32_t saturateToInt32(double v) noexcept
{
    if (!(v == v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

} // namespace platform::coreml::runtime::kernels
