#include "Platform/CoreML/Runtime/Products/Product.hpp"

#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// Attention over half-precision keys and values (a decoder's caches), read as two bytes per
// element; a cache merge's terms (see CacheMergeTerms) are read as the cache and this step's
// column.
namespace platform::coreml::runtime::products {

namespace {

using namespace kernels;

constexpr float kFloatMax = std::numeric_limits<float>::max();

// An operand's half-precision elements: its own, or the cache of the merge it stands for.
const std::uint16_t* halfBitsOf(const Tensor& t, const CacheMergeTerms* terms)
{
    return terms != nullptr ? terms->a->halfBits() : t.halfBits();
}

// The operands as these kernels read them: as half-precision bits, else as floats.
struct Operands {
    explicit Operands(const Product& p) : xHalf(halfBitsOf(p.x, p.xTerms)), yHalf(halfBitsOf(p.y, p.yTerms))
    {
        if (xHalf == nullptr) x = floatsOf(p.x, xScratch_);
        if (yHalf == nullptr) y = floatsOf(p.y, yScratch_);
    }
    const std::uint16_t* xHalf;
    const std::uint16_t* yHalf;
    // Null where the operand is read as half-precision bits.
    const float* x = nullptr;
    const float* y = nullptr;

private:
    std::vector<float> xScratch_;
    std::vector<float> yScratch_;
};

bool halfOperands(const Product& p)
{
    return p.smallBatches() && (p.x.halfBits() != nullptr || p.y.halfBits() != nullptr || p.xTerms != nullptr || p.yTerms != nullptr);
}

bool queryApplies(const Product& p)
{
    return halfOperands(p) && halfBitsOf(p.y, p.yTerms) != nullptr && halfBitsOf(p.x, p.xTerms) == nullptr && p.m == 1 && !p.ty;
}

// One query against each head's keys. Each piece reads whole key rows, front to back (far
// faster than blocks of columns); with few heads, a head's rows are split among pieces whose
// partial sums the piece that completes the head adds, so no second loop waits for all heads.
bool queryAgainstKeys(const Product& p, const BoundEpilogue& finish)
{
    const std::int64_t batches = p.batches();
    const std::int64_t k = p.k;
    const std::int64_t n = p.n;
    const Operands operands(p);
    const std::uint16_t* yh = operands.yHalf;
    const float* xf = operands.x;
    float* o = p.out.f();
    const float alpha = finish.alpha();
    const CacheMergeTerms* yTerms = p.yTerms;
    const std::int64_t wanted = std::clamp<std::int64_t>((2 * threadLimit() + batches - 1) / batches, 1, std::max<std::int64_t>(k, 1));
    const std::int64_t rowsPerPart = std::max<std::int64_t>(1, (k + wanted - 1) / wanted);
    // Rounding up can leave the last parts empty: fewer parts, each with rows.
    const std::int64_t parts = std::max<std::int64_t>(1, (k + rowsPerPart - 1) / rowsPerPart);
    Scratch partials(parts > 1 ? static_cast<std::size_t>(batches * parts * n) : 0);
    float* partial = partials.data();
    const std::int64_t xStep = p.tx ? p.lda : 1;
    // Then per head, while its scores are in cache: the partial sums added, this step's key's
    // score placed (for a merge: the cache's scores where it is kept), and the epilogue applied
    // (one pass instead of one per operation).
    const bool finishing = parts > 1 || yTerms != nullptr || !finish.empty();
    std::atomic<bool> declined{false};
    const auto finishHead = [&](std::int64_t b) {
        float* result = o + b * n;
        if (parts > 1) {
            std::copy(partial + b * parts * n, partial + (b * parts + 1) * n, result);
            for (std::int64_t q = 1; q < parts; ++q) {
                const float* add = partial + (b * parts + q) * n;
                for (std::int64_t j = 0; j < n; ++j) result[j] += add[j];
            }
        }
        if (yTerms != nullptr) {
            // The terms give the merged keys' scores only for a finite query and key (a dropped
            // column times an infinite query is NaN as terms, infinite merged).
            const std::int64_t xo = p.offsets(b).first;
            float own = 0.0f;
            bool finite = true;
            for (std::int64_t q = 0; q < k; ++q) {
                const float e = xf[xo + q * xStep];
                const float v = yTerms->row(b * k + q);
                finite &= std::fabs(e) <= kFloatMax && std::fabs(v) <= kFloatMax;
                own += e * v;
            }
            if (!finite) {
                declined.store(true, std::memory_order_relaxed);
                return;
            }
            own *= alpha;
            for (std::int64_t j = 0; j < n; ++j) {
                result[j] = yTerms->aMask[j] * result[j] + yTerms->bMask[j] * own;
            }
        }
        finish.apply(result, b * n, n);
    };
    std::unique_ptr<std::atomic<std::int64_t>[]> open(parts > 1 ? new std::atomic<std::int64_t>[static_cast<std::size_t>(batches)]
                                                                : nullptr);
    for (std::int64_t b = 0; open != nullptr && b < batches; ++b) open[static_cast<std::size_t>(b)].store(parts, std::memory_order_relaxed);
    parallelFor(batches * parts, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t piece = first; piece < last; ++piece) {
            const std::int64_t b = piece / parts;
            const auto [xo, yo] = p.offsets(b);
            const std::int64_t row = piece % parts * rowsPerPart;
            const std::int64_t rows = std::max<std::int64_t>(0, std::min(rowsPerPart, k - row));
            float* result = parts > 1 ? partial + piece * n : o + piece * n;
            vectormath::vectorHalfMatrix(xf + xo + row * xStep, xStep, yh + yo + row * p.ldb, rows, n, p.ldb, alpha, result);
            // acq_rel: the finishing piece sees the others' partial sums.
            if (finishing && (open == nullptr || open[static_cast<std::size_t>(b)].fetch_sub(1, std::memory_order_acq_rel) == 1))
                finishHead(b);
        }
    });
    return !declined.load(std::memory_order_relaxed);
}

bool valuesApply(const Product& p)
{
    return halfOperands(p) && halfBitsOf(p.x, p.xTerms) != nullptr && halfBitsOf(p.y, p.yTerms) == nullptr && p.n == 1 && !p.tx &&
           (p.ty || p.ldb == 1);
}

// Each head's values weighted by one query's attention, in blocks of rows. Values that are a
// cache merge's terms are read as the cache, weighted over the columns it keeps, plus this
// step's value times the weight of the column it goes to.
bool valuesWeighted(const Product& p, const BoundEpilogue& finish)
{
    const std::int64_t batches = p.batches();
    const std::int64_t m = p.m;
    const std::int64_t k = p.k;
    const Operands operands(p);
    const std::uint16_t* xh = operands.xHalf;
    const float* yf = operands.y;
    float* o = p.out.f();
    const float alpha = finish.alpha();
    const bool byRows = p.blocksAreRows(finish);
    const CacheMergeTerms* xTerms = p.xTerms;
    constexpr std::int64_t kRows = 16;
    const std::int64_t parts = (m + kRows - 1) / kRows;
    std::atomic<bool> declined{false};
    parallelFor(batches * parts, 1, [&](std::int64_t first, std::int64_t last) {
        thread_local std::vector<float> masked;
        for (std::int64_t piece = first; piece < last; ++piece) {
            const std::int64_t b = piece / parts;
            const auto [xo, yo] = p.offsets(b);
            const std::int64_t row = piece % parts * kRows;
            const std::int64_t rows = std::min(kRows, m - row);
            float* result = o + b * m;
            const float* weights = yf + yo;
            float own = 0.0f;
            if (xTerms != nullptr) {
                // Each piece masks its head's weights itself: a few hundred products, cheaper
                // than a serial pass reading every head's freshly made weights. The terms give
                // the merged values' results only for finite weights and values (a dropped
                // column times an infinite weight is NaN as terms).
                masked.resize(static_cast<std::size_t>(k));
                bool finite = true;
                for (std::int64_t j = 0; j < k; ++j) {
                    masked[static_cast<std::size_t>(j)] = xTerms->aMask[j] * weights[j];
                    finite &= std::fabs(weights[j]) <= kFloatMax;
                }
                for (std::int64_t i = row; i < row + rows; ++i) {
                    finite &= std::fabs(xTerms->row(b * m + i)) <= kFloatMax;
                }
                if (!finite) {
                    declined.store(true, std::memory_order_relaxed);
                    continue;
                }
                own = vectormath::dot(xTerms->bMask, weights, k);
                weights = masked.data();
            }
            vectormath::halfMatVec(xh + xo, k, row, row + rows, weights, 1, result, 1, 1);
            for (std::int64_t i = row; i < row + rows; ++i) {
                if (xTerms != nullptr) result[i] += xTerms->row(b * m + i) * own;
                result[i] *= alpha;
            }
            if (byRows) finish.apply(result + row, b * m + row, rows);
        }
    });
    if (!byRows) finish.applyToAll(o, p.out.numel());
    return !declined.load(std::memory_order_relaxed);
}

// Other layouts: each head's half-precision matrices widened in cache, then a small product;
// each head's result is whole rows of the result.
bool widened(const Product& p, const BoundEpilogue& finish)
{
    const std::int64_t m = p.m, n = p.n, k = p.k;
    const Operands operands(p);
    const std::uint16_t* xh = operands.xHalf;
    const std::uint16_t* yh = operands.yHalf;
    const float* xf = operands.x;
    const float* yf = operands.y;
    float* o = p.out.f();
    const float alpha = finish.alpha();
    parallelFor(p.batches(), std::max<std::int64_t>(1, kSmallGemm / std::max<std::int64_t>(1, m * n * k)),
                [&](std::int64_t first, std::int64_t last) {
                    thread_local std::vector<float> buffer;
                    buffer.resize(static_cast<std::size_t>((xh != nullptr ? p.xMatrix : 0) + (yh != nullptr ? p.yMatrix : 0)));
                    for (std::int64_t b = first; b < last; ++b) {
                        const auto [xo, yo] = p.offsets(b);
                        const float* a = xf != nullptr ? xf + xo : buffer.data();
                        const float* bm = yf != nullptr ? yf + yo : buffer.data() + (xh != nullptr ? p.xMatrix : 0);
                        if (xh != nullptr) vectormath::widenHalves(xh + xo, buffer.data(), p.xMatrix);
                        if (yh != nullptr) vectormath::widenHalves(yh + yo, buffer.data() + (xh != nullptr ? p.xMatrix : 0), p.yMatrix);
                        smallGemm(p.tx, p.ty, m, n, k, alpha, a, p.lda, bm, p.ldb, o + b * m * n, n);
                        finish.apply(o + b * m * n, b * m * n, m * n);
                    }
                });
    return true;
}

} // namespace

const ProductKernel queryAgainstHalfKeys{queryApplies, queryAgainstKeys};
const ProductKernel halfValuesWeighted{valuesApply, valuesWeighted};
const ProductKernel widenedHalfBatches{halfOperands, widened};

} // namespace platform::coreml::runtime::products
