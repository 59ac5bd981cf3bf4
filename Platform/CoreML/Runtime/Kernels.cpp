/*
 * Supplies the arithmetic the operation kernels share: broadcasting, element conversion,
 * transposes, matrix products and softmax. A product given to gemm is cut by gemmBlocks, run as
 * one sgemm per block under parallelFor, and its finished rows are reported to `done`.
 * Half-precision weights are either multiplied directly by halfMatVec or turned into floats by
 * gemmFloats for an ordinary product. The converting functions return the tensor's own storage or
 * a buffer owned by the caller, so both must outlive the pointer.
 */
#include "Platform/CoreML/Runtime/Kernels.hpp"

#include "Platform/CoreML/Runtime/BufferPool.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>

namespace platform::coreml::runtime::kernels {

// Aligns the shapes at their last dimension and counts missing leading ones as 1. [3, 1] with [4]
// gives [3, 4]: the first dimension pairs 3 with an implied 1, the second pairs 1 with 4.
Shape broadcastShapes(const Shape& a, const Shape& b)
{
    const std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank, 1);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        // A zero follows the same rule: 0 against 1 gives 0, while 0 against 3 throws.
        if (da == db || db == 1) out[i] = da;
        else if (da == 1) out[i] = db;
        else throw OpError("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
    }
    return out;
}

Shape broadcastStrides(const Shape& shape, const Shape& outShape)
{
    const Shape own = contiguousStrides(shape);
    Shape strides(outShape.size(), 0);
    // Unsigned, so `shape` must not have more dimensions than `outShape`. For [3, 1] seen as [2,
    // 3, 4] the offset is 1 and the strides become [0, 1, 0].
    const std::size_t offset = outShape.size() - shape.size();
    for (std::size_t i = 0; i < shape.size(); ++i) strides[offset + i] = shape[i] == 1 ? 0 : own[i];
    return strides;
}

const float* floatsOf(const Tensor& t, std::vector<float>& scratch)
{
    if (t.kind() == StorageKind::f32) return t.f();
    if (t.kind() != StorageKind::i32) throw OpError("a string where numbers are needed");
    const auto n = static_cast<std::size_t>(t.numel());
    scratch.resize(n);
    const std::int32_t* p = t.i();
    // Integers beyond 2^24 in magnitude may be rounded here, as a float has 24 significant bits.
    for (std::size_t k = 0; k < n; ++k) scratch[k] = static_cast<float>(p[k]);
    return scratch.data();
}

const std::int32_t* intsOf(const Tensor& t, std::vector<std::int32_t>& scratch)
{
    if (t.kind() == StorageKind::i32) return t.i();
    if (t.kind() != StorageKind::f32) throw OpError("a string where numbers are needed");
    const auto n = static_cast<std::size_t>(t.numel());
    scratch.resize(n);
    const float* p = t.f();
    for (std::size_t k = 0; k < n; ++k) {
        const float v = p[k];
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too; converting such a value to int32 would be undefined. The bounds are strict, so
        // -2147483648 itself is also refused.
        if (!(v > -2147483648.0f && v < 2147483648.0f)) throw OpError("value out of the 32-bit integer range");
        scratch[k] = static_cast<std::int32_t>(v);
    }
    return scratch.data();
}

namespace {
// Walks the output in row-major order and lets permuted input strides find each source element.
// Shape [2, 3] with perm [1, 0] has input strides [3, 1], so the output is [3, 2] with strides [1,
// 3], and out[1] reads x[3]. `x` and `out` must not overlap.
template <typename T>
void transposeImpl(const T* x, const Shape& shape, const std::vector<std::size_t>& perm, T* out)
{
    const std::size_t rank = shape.size();
    Shape outShape(rank);
    const Shape inStrides = contiguousStrides(shape);
    Shape strides(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        outShape[i] = shape[perm[i]];
        strides[i] = inStrides[perm[i]];
    }
    // forEachBroadcast expects two operands; the second gets zero strides and its index is
    // ignored.
    const Shape zero(rank, 0);
    forEachBroadcast(outShape, strides, zero, [&](std::int64_t o, std::int64_t a, std::int64_t) { out[o] = x[a]; });
}
} // namespace

void transpose(const float* x, const Shape& shape, const std::vector<std::size_t>& perm, float* out) { transposeImpl(x, shape, perm, out); }
void transpose(const std::int32_t* x, const Shape& shape, const std::vector<std::size_t>& perm, std::int32_t* out)
{
    transposeImpl(x, shape, perm, out);
}

GemmBlocks gemmBlocks(std::int64_t m, std::int64_t n, std::int64_t k)
{
    // At least 32 rows or columns per block.
    const std::int64_t threads = threadLimit();
    GemmBlocks blocks;
    blocks.byRows = m >= n;
    blocks.extent = blocks.byRows ? m : n;
    // The floor of 32 limits how many blocks there are; the extent is then shared evenly among
    // them. With 100 rows, 8 threads and a product above kSmallGemm, size is 32, count is 4 and
    // length is 25.
    const std::int64_t size = std::max<std::int64_t>(32, (blocks.extent + threads - 1) / threads);
    blocks.count = m * n * k <= kSmallGemm ? 1 : (blocks.extent + size - 1) / size;
    // `length` never exceeds `size`, so for a positive extent the last block starts before the end
    // and is never empty.
    blocks.length = (blocks.extent + blocks.count - 1) / blocks.count;
    return blocks;
}

void sgemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
           const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc)
{
    // OpenBLAS runs single-threaded (see OpenBlas.hpp) in the pieces of the runtime's own
    // loops, so each product's result is made and finished on the same cores.
    if (const auto probe = testhooks::productProbe().load(std::memory_order_relaxed)) probe();
    // BLAS takes int dimensions and these casts do not check them; gemm tests the ranges before it
    // calls here, and a direct caller must do the same.
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, static_cast<int>(m),
                static_cast<int>(n), static_cast<int>(k), alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb), beta, c,
                static_cast<int>(ldc));
}

void gemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
          const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc, const RowsDone& done)
{
    if (m <= 0 || n <= 0) return;
    // Without terms to sum, C is just scaled by beta. A beta of 0 stores zeros instead of
    // multiplying, so NaN or stale contents of C do not survive. The rows are still reported to
    // `done`, which may have work to do on them.
    if (k <= 0) {
        for (std::int64_t i = 0; i < m; ++i) {
            for (std::int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
        }
        if (done) done(0, m);
        return;
    }
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    if (m > kMax || n > kMax || k > kMax || lda > kMax || ldb > kMax || ldc > kMax) throw OpError("matrix too large");
    const auto call = [&](std::int64_t rows, std::int64_t cols, const float* pa, const float* pb, float* pc) {
        sgemm(transA, transB, rows, cols, k, alpha, pa, lda, pb, ldb, beta, pc, ldc);
    };
    // A named record, not a structured binding: clang before 16 cannot capture bindings.
    const GemmBlocks blocks = gemmBlocks(m, n, k);
    parallelFor(blocks.count, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t index = first; index < last; ++index) {
            const std::int64_t begin = index * blocks.length;
            const std::int64_t end = std::min(blocks.extent, begin + blocks.length);
            // A block of columns needs the matching columns of op(B), which are rows of the stored
            // matrix when transB is set. No row of C is complete until every column block has run,
            // so `done` cannot be called here.
            if (!blocks.byRows) {
                call(m, end - begin, a, transB ? b + begin * ldb : b + begin, c + begin);
                continue;
            }
            // A block of rows takes the matching rows of op(A), found as columns of the stored
            // matrix when transA is set, and the whole of B.
            call(end - begin, n, transA ? a + begin : a + begin * lda, b, c + begin * ldc);
            if (done) done(begin, end);
        }
    });
    // Runs after all column blocks, when whole rows exist. The grain keeps about kElementGrain
    // elements in a piece: with n = 512 that is 64 rows, and a row wider than the grain forms a
    // piece by itself.
    if (!blocks.byRows && done)
        parallelFor(m, std::max<std::int64_t>(1, kElementGrain / n), [&](std::int64_t begin, std::int64_t end) { done(begin, end); });
}

void smallGemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
               const float* b, std::int64_t ldb, float* c, std::int64_t ldc) noexcept
{
    for (std::int64_t i = 0; i < m; ++i) {
        float* row = c + i * ldc;
        if (!transA && transB) {
            // Rows of A against rows of B: contiguous dot products.
            for (std::int64_t j = 0; j < n; ++j) row[j] = alpha * vectormath::dot(a + i * lda, b + j * ldb, k);
            continue;
        }
        std::fill(row, row + n, 0.0f);
        // Adds scaled rows of op(B) to one row of C, so an untransposed B is read contiguously. A
        // zero factor is not skipped, which lets an infinity or NaN in B still reach C.
        for (std::int64_t p = 0; p < k; ++p) {
            const float v = alpha * (transA ? a[p * lda + i] : a[i * lda + p]);
            if (!transB) {
                const float* src = b + p * ldb;
                for (std::int64_t j = 0; j < n; ++j) row[j] += v * src[j];
            } else {
                for (std::int64_t j = 0; j < n; ++j) row[j] += v * b[j * ldb + p];
            }
        }
    }
}

Scratch::Scratch(std::size_t floats) : storage_(BufferPool::allocate(floats * sizeof(float))) {}

const float* gemmFloats(const Tensor& t, std::unique_ptr<Scratch>& scratch)
{
    const std::uint16_t* bits = t.halfBits();
    // Small weights (front-end convs) are widened once and kept: a few hundred kilobytes.
    if (bits == nullptr || t.numel() <= kKeptWideElements) return t.f();
    const std::int64_t n = t.numel();
    // The returned pointer lives only as long as `scratch`. A 512 x 512 weight has exactly
    // kKeptWideElements elements and does not get here; a 768 x 768 one does.
    scratch = std::make_unique<Scratch>(static_cast<std::size_t>(n));
    float* out = scratch->data();
    parallelFor(n, 4 * kElementGrain,
                [&](std::int64_t begin, std::int64_t end) { vectormath::widenHalves(bits + begin, out + begin, end - begin); });
    return out;
}

void halfMatVec(const Tensor& w, std::int64_t rows, std::int64_t cols, const float* x, std::int64_t n, float* y, std::int64_t rowStride,
                std::int64_t vectorStride, const float* bias, const BoundEpilogue* finish, std::int64_t first)
{
    const std::uint16_t* bits = w.halfBits();
    const bool finishing = finish != nullptr && !finish->empty();
    parallelFor(rows, halfMatVecGrain(rows, cols), [&](std::int64_t begin, std::int64_t end) {
        vectormath::halfMatVec(bits, cols, begin, end, x, n, y, rowStride, vectorStride);
        if (bias == nullptr && !finishing) return;
        // Here the rows of this piece are contiguous within each vector but not across vectors, so
        // bias and epilogue run once per vector. With vectorStride 4, row 1 of vector 2 is y[9].
        if (rowStride == 1) {
            for (std::int64_t t = 0; t < n; ++t) {
                float* v = y + t * vectorStride;
                if (bias != nullptr) addBias(v, bias, begin, end);
                if (finishing) finish->apply(v + begin, first + t * vectorStride + begin, end - begin);
            }
            return;
        }
        for (std::int64_t r = begin; bias != nullptr && r < end; ++r) {
            for (std::int64_t t = 0; t < n; ++t) y[r * rowStride + t * vectorStride] += bias[r];
        }
        // One call covers the whole piece, which relies on rowStride being n and vectorStride 1:
        // the results of rows begin to end then form a single gapless range. Bias has to be in
        // place before the epilogue sees the values.
        if (finishing) finish->apply(y + begin * rowStride, first + begin * rowStride, (end - begin) * rowStride);
    });
}

std::int64_t halfMatVecGrain(std::int64_t rows, std::int64_t cols)
{
    // Pieces of at least 64 KiB of weights (smaller ones cost more to hand out than to read),
    // the same number for every thread: a 768 x 768 weight in 18 pieces would keep some threads
    // reading a third longer than the others.
    const std::int64_t threads = threadLimit();
    // For 768 x 768 weights on 8 threads, 589824 / 262144 gives 2 pieces per thread; the grain is
    // then max(768 / 16, 32768 / 768) = 48 rows, making 16 pieces.
    const std::int64_t perThread = std::clamp<std::int64_t>(rows * cols / (std::int64_t{32768} * threads), 1, 4);
    return std::max((rows + threads * perThread - 1) / (threads * perThread), 32768 / std::max<std::int64_t>(cols, 1));
}

void addBias(float* y, const float* bias, std::int64_t begin, std::int64_t end) noexcept
{
    for (std::int64_t r = begin; r < end; ++r) y[r] += bias[r];
}

void softmaxRow(const float* in, float* out, std::int64_t size) noexcept
{
    // Subtracting the maximum keeps every exponent at or below zero, so large inputs cannot
    // overflow: [1000, 1000] becomes [1, 1], sums to 2 and yields 0.5 each.
    float m = -INFINITY;
    for (std::int64_t k = 0; k < size; ++k) m = in[k] > m ? in[k] : m; // plain compare: vectorises, unlike fmax
    const float sum = vectormath::expShifted(in, m, out, size);
    const float inv = 1.0f / sum;
    for (std::int64_t k = 0; k < size; ++k) out[k] *= inv;
}

// Shape [2, 3, 4, 5] at axis 1 gives outer 2, size 3, inner 20. An axis past the end leaves size
// and inner at 1 and puts the whole product in outer.
AxisSplit splitAt(const Shape& shape, std::size_t axis)
{
    AxisSplit s;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i < axis) s.outer *= shape[i];
        else if (i == axis) s.size = shape[i];
        else s.inner *= shape[i];
    }
    return s;
}

} // namespace platform::coreml::runtime::kernels
