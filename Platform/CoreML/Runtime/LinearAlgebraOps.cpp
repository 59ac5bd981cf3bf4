#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

constexpr float kFloatMax = std::numeric_limits<float>::max();

void linearKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& w = c.in("weight");
    c.require(x.kind() == StorageKind::f32 && x.rank() >= 1, "linear needs a floating-point operand");
    if (w.rank() != 2 || w.dim(1) != x.shape().back()) {
        c.fail("linear weight " + shapeText(w.shape()) + " does not fit input " + shapeText(x.shape()));
    }
    const std::int64_t dout = w.dim(0);
    const std::int64_t din = w.dim(1);
    if (c.has("bias")) c.require(c.in("bias").numel() == dout, "linear bias must have one value per output");
    Shape shape = x.shape();
    shape.back() = dout;
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    std::vector<float> sw, sb;
    const std::int64_t rows = din > 0 ? x.numel() / din : elementCount(shape) / std::max<std::int64_t>(dout, 1);
    float* o = out.f();
    if (w.halfBits() != nullptr && rows <= kHalfMatVecLimit) {
        const BoundEpilogue finish = c.epilogue(0);
        halfMatVec(w, dout, din, x.f(), rows, o, 1, dout, c.has("bias") ? floatsOf(c.in("bias"), sb) : nullptr, &finish);
        return;
    }
    std::unique_ptr<Scratch> widened;
    const float* wp = w.halfBits() != nullptr ? gemmFloats(w, widened) : floatsOf(w, sw);
    float beta = 0.0f;
    if (c.has("bias")) {
        const float* b = floatsOf(c.in("bias"), sb);
        for (std::int64_t r = 0; r < rows; ++r) std::copy(b, b + dout, o + r * dout);
        beta = 1.0f;
    }
    gemm(false, true, rows, dout, din, 1.0f, x.f(), din, wp, din, beta, o, dout);
}

// The product of x and y into result 0, each block of it finished by the node's epilogue as
// soon as it is complete. False when x or y is a cache merge's terms (see BlendTerms) and some
// operand is not finite: the merge is to be written out then, which gives other results.
bool matmulProduct(OpContext& c, const Tensor& x, const Tensor& y);

// A product of x and y; an operand that is a cache merge's terms is read as those where the
// product can, else written out first.
void matmulKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    if (c.shapeOnly() || (x.blendTerms() == nullptr && y.blendTerms() == nullptr)) {
        (void)matmulProduct(c, x, y);
        return;
    }
    const bool tx = c.boolParam("transpose_x", false);
    const bool ty = c.boolParam("transpose_y", false);
    // Taken as terms: one query against each head's merged keys, or each head's merged values
    // weighted by one query's attention; the same heads on both sides, half-precision cache.
    const auto small = [&](const Tensor& blend, const Tensor& other, std::int64_t otherOuter) {
        const BlendTerms* b = blend.blendTerms();
        if (b == nullptr || b->a.halfBits() == nullptr || blend.rank() < 3 || blend.rank() != other.rank() || other.blendTerms() != nullptr ||
            other.halfBits() != nullptr || other.kind() != StorageKind::f32 || b->columns() != blend.shape().back() || otherOuter != 1 ||
            !std::equal(blend.shape().begin(), blend.shape().end() - 2, other.shape().begin())) {
            return false;
        }
        const std::int64_t rows = blend.dim(blend.rank() - 2);
        return rows > 0 && rows * blend.shape().back() <= kSmallGemm;
    };
    if ((!ty && x.rank() >= 2 && small(y, x, x.dim(x.rank() - (tx ? 1 : 2)))) || (!tx && y.rank() >= 2 && small(x, y, y.dim(y.rank() - (ty ? 2 : 1))))) {
        if (matmulProduct(c, x, y)) return;
    }
    // Other blends, and terms the product declined, are written out first.
    Tensor xw, yw;
    if (const BlendTerms* b = x.blendTerms()) xw = b->compute(x.dtype(), x.shape());
    if (const BlendTerms* b = y.blendTerms()) yw = b->compute(y.dtype(), y.shape());
    (void)matmulProduct(c, x.blendTerms() != nullptr ? xw : x, y.blendTerms() != nullptr ? yw : y);
}

bool matmulProduct(OpContext& c, const Tensor& x, const Tensor& y)
{
    c.require(x.rank() >= 1 && y.rank() >= 1, "matmul operands need rank >= 1");
    const bool tx = c.boolParam("transpose_x", false);
    const bool ty = c.boolParam("transpose_y", false);
    Shape xs = x.shape();
    Shape ys = y.shape();
    const bool xVector = xs.size() == 1;
    const bool yVector = ys.size() == 1;
    if (xVector) xs.insert(xs.begin(), 1);
    if (yVector) ys.push_back(1);
    const std::int64_t m = tx ? xs[xs.size() - 1] : xs[xs.size() - 2];
    const std::int64_t k = tx ? xs[xs.size() - 2] : xs[xs.size() - 1];
    const std::int64_t k2 = ty ? ys[ys.size() - 1] : ys[ys.size() - 2];
    const std::int64_t n = ty ? ys[ys.size() - 2] : ys[ys.size() - 1];
    if (k != k2) c.fail("matmul inner dimensions differ: " + shapeText(x.shape()) + " and " + shapeText(y.shape()));
    const Shape xb(xs.begin(), xs.end() - 2);
    const Shape yb(ys.begin(), ys.end() - 2);
    const Shape batch = broadcastShapes(xb, yb);
    Shape shape = batch;
    if (!xVector) shape.push_back(m);
    if (!yVector) shape.push_back(n);
    Tensor& out = c.out(0, shape);
    c.require(out.kind() == StorageKind::f32, "matmul result must be floating point");
    if (c.shapeOnly()) return true;
    float* o = out.f();
    if (y.halfBits() != nullptr && yb.empty() && ty && !tx && x.kind() == StorageKind::f32 && elementCount(xb) * m <= kHalfMatVecLimit) {
        // Rows of x against a half-precision weight (a tied output projection): out[i, j] =
        // x[i] . y[j], finished in the pieces (whole rows only when it has a softmax).
        const BoundEpilogue finish = c.epilogue(0, false);
        const bool wholeRows = finish.has(Epilogue::Kind::softmax);
        halfMatVec(y, n, k, x.f(), elementCount(xb) * m, o, 1, n, nullptr, wholeRows ? nullptr : &finish);
        if (wholeRows) finish.applyToAll(o, out.numel());
        return true;
    }
    const BoundEpilogue finish = c.epilogue(0);
    // The sums times a scale that comes first (an fp32 product's), else 1.
    const float alpha = finish.alpha();
    // Blocks of the product's rows are whole rows of the result unless y is a vector (the
    // result's rows are then the product's columns): a softmax waits for the whole result.
    const bool byRows = !yVector || !finish.has(Epilogue::Kind::softmax);
    const std::int64_t lda = xs.back();
    const std::int64_t ldb = ys.back();
    const Shape xStrides = broadcastStrides(xb, batch);
    const Shape yStrides = broadcastStrides(yb, batch);
    const std::int64_t xMatrix = xs[xs.size() - 1] * xs[xs.size() - 2];
    const std::int64_t yMatrix = ys[ys.size() - 1] * ys[ys.size() - 2];
    const bool smallBatches = !batch.empty() && m * n * k <= kSmallGemm && k > 0;
    // Element offsets of batch b's matrices in x and y.
    auto offsets = [&](std::int64_t b) {
        std::int64_t xi = 0, yi = 0, rest = b;
        for (std::size_t d = batch.size(); d-- > 0;) {
            const std::int64_t i = rest % batch[d];
            rest /= batch[d];
            xi += i * xStrides[d];
            yi += i * yStrides[d];
        }
        return std::make_pair(xi * xMatrix, yi * yMatrix);
    };
    // A blend operand (a cache merge) is read as its terms: the products read the cache and
    // add this step's part, instead of the merge being written out and read back.
    const BlendTerms* xBlend = x.blendTerms();
    const BlendTerms* yBlend = y.blendTerms();
    if (smallBatches && (x.halfBits() != nullptr || y.halfBits() != nullptr || xBlend != nullptr || yBlend != nullptr)) {
        // Attention over half-precision keys and values (a decoder's caches), read as two
        // bytes per element.
        const std::int64_t batches = elementCount(batch);
        const std::uint16_t* xh = xBlend != nullptr ? xBlend->a.halfBits() : x.halfBits();
        const std::uint16_t* yh = yBlend != nullptr ? yBlend->a.halfBits() : y.halfBits();
        std::vector<float> sx, sy;
        const float* xf = xh != nullptr ? nullptr : floatsOf(x, sx);
        const float* yf = yh != nullptr ? nullptr : floatsOf(y, sy);
        if (yh != nullptr && xf != nullptr && m == 1 && !ty) {
            // One query against each head's keys. Each piece reads whole key rows, front to
            // back (far faster than blocks of columns); with few heads, a head's rows are split
            // among pieces whose partial sums are added afterwards.
            const std::int64_t wanted = std::clamp<std::int64_t>((2 * threadLimit() + batches - 1) / batches, 1, std::max<std::int64_t>(k, 1));
            const std::int64_t rowsPerPart = std::max<std::int64_t>(1, (k + wanted - 1) / wanted);
            // Rounding up can leave the last parts empty: fewer parts, each with rows.
            const std::int64_t parts = std::max<std::int64_t>(1, (k + rowsPerPart - 1) / rowsPerPart);
            Scratch partials(parts > 1 ? static_cast<std::size_t>(batches * parts * n) : 0);
            float* partial = partials.data();
            const std::int64_t xStep = tx ? lda : 1;
            // Then per head, while its scores are in cache: the partial sums added, this step's
            // key's score placed (a blend: the cache's scores where it is kept), and the epilogue
            // applied (one pass instead of one per operation).
            const float* rowValues = yBlend != nullptr ? yBlend->b.f() : nullptr;
            const bool finishing = parts > 1 || yBlend != nullptr || !finish.empty();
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
                if (yBlend != nullptr) {
                    // The terms give the merged keys' scores only for a finite query and key (a
                    // dropped column times an infinite query is NaN as terms, infinite merged).
                    const auto [xo, yo] = offsets(b);
                    float own = 0.0f;
                    bool finite = true;
                    for (std::int64_t p = 0; p < k; ++p) {
                        const float q = xf[xo + p * xStep];
                        const float v = yBlend->roundB ? roundToHalf(rowValues[b * k + p]) : rowValues[b * k + p];
                        finite &= std::fabs(q) <= kFloatMax && std::fabs(v) <= kFloatMax;
                        own += q * v;
                    }
                    if (!finite) {
                        declined.store(true, std::memory_order_relaxed);
                        return;
                    }
                    own *= alpha;
                    for (std::int64_t j = 0; j < n; ++j) {
                        result[j] = yBlend->aMask[static_cast<std::size_t>(j)] * result[j] + yBlend->bMask[static_cast<std::size_t>(j)] * own;
                    }
                }
                finish.apply(result, b * n, n);
            };
            // A head is finished by the piece that completes it, so no second loop waits for
            // all heads' partial sums.
            std::unique_ptr<std::atomic<std::int64_t>[]> open(parts > 1 ? new std::atomic<std::int64_t>[static_cast<std::size_t>(batches)] : nullptr);
            for (std::int64_t b = 0; open != nullptr && b < batches; ++b) open[static_cast<std::size_t>(b)].store(parts, std::memory_order_relaxed);
            parallelFor(batches * parts, 1, [&](std::int64_t first, std::int64_t last) {
                for (std::int64_t p = first; p < last; ++p) {
                    const std::int64_t b = p / parts;
                    const auto [xo, yo] = offsets(b);
                    const std::int64_t row = p % parts * rowsPerPart;
                    const std::int64_t rows = std::max<std::int64_t>(0, std::min(rowsPerPart, k - row));
                    float* result = parts > 1 ? partial + p * n : o + p * n;
                    vectormath::vectorHalfMatrix(xf + xo + row * xStep, xStep, yh + yo + row * ldb, rows, n, ldb, alpha, result);
                    // acq_rel: the finishing piece sees the others' partial sums.
                    if (finishing && (open == nullptr || open[static_cast<std::size_t>(b)].fetch_sub(1, std::memory_order_acq_rel) == 1)) finishHead(b);
                }
            });
            return !declined.load(std::memory_order_relaxed);
        }
        if (xh != nullptr && yf != nullptr && n == 1 && !tx && (ty || ldb == 1)) {
            // Each head's values weighted by one query's attention, in blocks of rows. Values
            // that are a blend (a cache merge) are read as the cache, weighted over the columns
            // it keeps, plus this step's value times the weight of the column it goes to.
            const float* rowValues = xBlend != nullptr ? xBlend->b.f() : nullptr;
            constexpr std::int64_t kRows = 16;
            const std::int64_t parts = (m + kRows - 1) / kRows;
            std::atomic<bool> declined{false};
            parallelFor(batches * parts, 1, [&](std::int64_t first, std::int64_t last) {
                thread_local std::vector<float> masked;
                for (std::int64_t p = first; p < last; ++p) {
                    const std::int64_t b = p / parts;
                    const auto [xo, yo] = offsets(b);
                    const std::int64_t row = p % parts * kRows;
                    const std::int64_t rows = std::min(kRows, m - row);
                    float* result = o + b * m;
                    const float* weights = yf + yo;
                    float own = 0.0f;
                    if (xBlend != nullptr) {
                        // Each piece masks its head's weights itself: a few hundred products,
                        // cheaper than a serial pass reading every head's freshly made weights.
                        // The terms give the merged values' results only for finite weights and
                        // values (a dropped column times an infinite weight is NaN as terms).
                        masked.resize(static_cast<std::size_t>(k));
                        bool finite = true;
                        for (std::int64_t j = 0; j < k; ++j) {
                            masked[static_cast<std::size_t>(j)] = xBlend->aMask[static_cast<std::size_t>(j)] * weights[j];
                            finite &= std::fabs(weights[j]) <= kFloatMax;
                        }
                        for (std::int64_t i = row; i < row + rows; ++i) {
                            finite &= std::fabs(xBlend->roundB ? roundToHalf(rowValues[b * m + i]) : rowValues[b * m + i]) <= kFloatMax;
                        }
                        if (!finite) {
                            declined.store(true, std::memory_order_relaxed);
                            continue;
                        }
                        own = vectormath::dot(xBlend->bMask.data(), weights, k);
                        weights = masked.data();
                    }
                    vectormath::halfMatVec(xh + xo, k, row, row + rows, weights, 1, result, 1, 1);
                    for (std::int64_t i = row; i < row + rows; ++i) {
                        if (xBlend != nullptr) result[i] += (xBlend->roundB ? roundToHalf(rowValues[b * m + i]) : rowValues[b * m + i]) * own;
                        result[i] *= alpha;
                    }
                    if (byRows) finish.apply(result + row, b * m + row, rows);
                }
            });
            if (!byRows) finish.applyToAll(o, out.numel());
            return !declined.load(std::memory_order_relaxed);
        }
        // Other layouts: each head's half-precision matrices widened in cache.
        parallelFor(batches, std::max<std::int64_t>(1, kSmallGemm / std::max<std::int64_t>(1, m * n * k)), [&](std::int64_t first, std::int64_t last) {
            thread_local std::vector<float> widened;
            widened.resize(static_cast<std::size_t>((xh != nullptr ? xMatrix : 0) + (yh != nullptr ? yMatrix : 0)));
            for (std::int64_t b = first; b < last; ++b) {
                const auto [xo, yo] = offsets(b);
                const float* a = xf != nullptr ? xf + xo : widened.data();
                const float* bm = yf != nullptr ? yf + yo : widened.data() + (xh != nullptr ? xMatrix : 0);
                if (xh != nullptr) vectormath::widenHalves(xh + xo, widened.data(), xMatrix);
                if (yh != nullptr) vectormath::widenHalves(yh + yo, widened.data() + (xh != nullptr ? xMatrix : 0), yMatrix);
                smallGemm(tx, ty, m, n, k, alpha, a, lda, bm, ldb, o + b * m * n, n);
                finish.apply(o + b * m * n, b * m * n, m * n);
            }
        });
        return true;
    }
    std::vector<float> sx, sy;
    std::unique_ptr<Scratch> wx, wy;
    const float* xp = x.halfBits() != nullptr ? gemmFloats(x, wx) : floatsOf(x, sx);
    const float* yp = y.halfBits() != nullptr ? gemmFloats(y, wy) : floatsOf(y, sy);
    // Rows [begin, end) of the product at `block` (element `first` of the result) are complete.
    const auto rowsDone = [&](float* block, std::int64_t first) -> RowsDone {
        if (finish.empty() || !byRows) return {};
        return [&finish, block, first, n](std::int64_t begin, std::int64_t end) { finish.apply(block + begin * n, first + begin * n, (end - begin) * n); };
    };
    if (yb.empty() && !tx && !xb.empty()) {
        // One product for all batches of x.
        gemm(false, ty, elementCount(xb) * m, n, k, alpha, xp, lda, yp, ldb, 0.0f, o, n, rowsDone(o, 0));
    } else if (batch.empty()) {
        gemm(tx, ty, m, n, k, alpha, xp, lda, yp, ldb, 0.0f, o, n, rowsDone(o, 0));
    } else if (smallBatches) {
        // Many small products (the heads of one decoder step): one per thread at a time.
        const std::int64_t batches = elementCount(batch);
        parallelFor(batches, std::max<std::int64_t>(1, kSmallGemm / std::max<std::int64_t>(1, m * n * k)), [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t b = first; b < last; ++b) {
                const auto [xo, yo] = offsets(b);
                smallGemm(tx, ty, m, n, k, alpha, xp + xo, lda, yp + yo, ldb, o + b * m * n, n);
                if (byRows) finish.apply(o + b * m * n, b * m * n, m * n);
            }
        });
    } else {
        // Large products one after the other, each spread over the threads, each block of rows
        // finished as soon as it is made, in cache.
        forEachBroadcast(batch, xStrides, yStrides, [&](std::int64_t b, std::int64_t xi, std::int64_t yi) {
            float* block = o + b * m * n;
            gemm(tx, ty, m, n, k, alpha, xp + xi * xMatrix, lda, yp + yi * yMatrix, ldb, 0.0f, block, n, rowsDone(block, b * m * n));
        });
    }
    if (!byRows) finish.applyToAll(o, out.numel());
    return true;
}

void einsumKernel(OpContext& c)
{
    const auto values = c.tuple("values");
    c.require(values.size() == 2, "einsum needs two operands");
    std::string eq = c.stringParam("equation");
    eq.erase(std::remove(eq.begin(), eq.end(), ' '), eq.end());
    const auto comma = eq.find(',');
    const auto arrow = eq.find("->");
    c.require(comma != std::string::npos && arrow != std::string::npos && comma < arrow, "malformed einsum equation '" + eq + "'");
    const std::string l = eq.substr(0, comma);
    const std::string r = eq.substr(comma + 1, arrow - comma - 1);
    const std::string o = eq.substr(arrow + 2);
    // nchw,nwhu->nchu (rank 4) or chw,whu->chu (rank 3) up to letter renaming, in either operand order.
    const auto matches = [&o](const std::string& x, const std::string& y) {
        if (x.size() != y.size() || x.size() != o.size()) return false;
        bool shape = false;
        if (x.size() == 4) shape = y == std::string{x[0], x[3], x[2], y[3]} && o == std::string{x[0], x[1], x[2], y[3]};
        else if (x.size() == 3) shape = y == std::string{x[2], x[1], y[2]} && o == std::string{x[0], x[1], y[2]};
        if (!shape) return false;
        std::string letters = x + y.back();
        std::sort(letters.begin(), letters.end());
        return std::adjacent_find(letters.begin(), letters.end()) == letters.end();
    };
    const bool direct = matches(l, r);
    c.require(direct || matches(r, l), "unsupported einsum equation '" + eq + "'");
    const Tensor& a = direct ? *values[0] : *values[1];
    const Tensor& b = direct ? *values[1] : *values[0];
    c.require(a.rank() == l.size() && b.rank() == r.size(), "einsum operand ranks do not match the equation");
    // View both as rank 4: a[n,c,h,w], b[n,w,h,u].
    Shape as = a.shape();
    Shape bs = b.shape();
    if (as.size() == 3) {
        as.insert(as.begin(), 1);
        bs.insert(bs.begin(), 1);
    }
    const std::int64_t N = std::max(as[0], bs[0]);
    const std::int64_t H = std::max(as[2], bs[2]);
    c.require((as[0] == bs[0] || as[0] == 1 || bs[0] == 1) && (as[2] == bs[2] || as[2] == 1 || bs[2] == 1),
              "einsum operand shapes do not broadcast");
    c.require(as[3] == bs[1], "einsum contracted dimensions differ");
    const std::int64_t C = as[1];
    const std::int64_t W = as[3];
    const std::int64_t U = bs[3];
    Shape shape = {N, C, H, U};
    if (a.rank() == 3) shape.erase(shape.begin());
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    std::vector<float> sa, sb;
    const float* ap = floatsOf(a, sa);
    const float* bp = floatsOf(b, sb);
    float* op = out.f();
    for (std::int64_t n = 0; n < N; ++n) {
        for (std::int64_t h = 0; h < H; ++h) {
            const float* A = ap + (as[0] == 1 ? 0 : n) * C * as[2] * W + (as[2] == 1 ? 0 : h) * W;
            const float* B = bp + (bs[0] == 1 ? 0 : n) * W * bs[2] * U + (bs[2] == 1 ? 0 : h) * U;
            float* O = op + n * C * H * U + h * U;
            gemm(false, false, C, U, W, 1.0f, A, as[2] * W, B, bs[2] * U, 0.0f, O, H * U);
        }
    }
}

void attentionKernel(OpContext& c)
{
    const Tensor& q = c.in("query");
    const Tensor& k = c.in("key");
    const Tensor& v = c.in("value");
    c.require(q.rank() >= 3 && k.rank() == q.rank() && v.rank() == q.rank(), "attention operands need equal rank >= 3");
    const std::size_t rank = q.rank();
    const std::int64_t L = q.dim(rank - 2);
    const std::int64_t E = q.dim(rank - 1);
    const std::int64_t S = k.dim(rank - 2);
    const std::int64_t EV = v.dim(rank - 1);
    c.require(k.dim(rank - 1) == E && v.dim(rank - 2) == S, "attention key/value shapes do not fit the query");
    const Shape qb(q.shape().begin(), q.shape().end() - 2);
    const Shape kb(k.shape().begin(), k.shape().end() - 2);
    const Shape vb(v.shape().begin(), v.shape().end() - 2);
    const Shape batch = broadcastShapes(broadcastShapes(qb, kb), vb);
    Shape shape = batch;
    shape.push_back(L);
    shape.push_back(EV);
    const Tensor* mask = c.has("attn_mask") ? &c.in("attn_mask") : nullptr;
    Shape maskBatch;
    if (mask != nullptr) {
        c.require(mask->rank() >= 2, "attention mask needs rank >= 2");
        const Shape scores = [&] {
            Shape s = batch;
            s.push_back(L);
            s.push_back(S);
            return s;
        }();
        c.require(broadcastShapes(mask->shape(), scores) == scores, "attention mask does not broadcast to the scores");
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    std::vector<float> sq, sk, sv, sm;
    const float* qp = floatsOf(q, sq);
    const float* kp = floatsOf(k, sk);
    const float* vp = floatsOf(v, sv);
    const float* mp = nullptr;
    Shape maskStrides;
    const bool boolMask = mask != nullptr && mask->dtype() == DataType::boolean;
    if (mask != nullptr) {
        mp = floatsOf(*mask, sm);
        Shape scores = batch;
        scores.push_back(L);
        scores.push_back(S);
        maskStrides = broadcastStrides(mask->shape(), scores);
    }
    const Shape qs = broadcastStrides(qb, batch);
    const Shape ks = broadcastStrides(kb, batch);
    const Shape vs = broadcastStrides(vb, batch);
    const float scale = 1.0f / std::sqrt(static_cast<float>(E));
    Scratch scores(static_cast<std::size_t>(L * S));
    const std::int64_t batches = elementCount(batch);
    const Shape batchStrides = contiguousStrides(batch);
    for (std::int64_t bi = 0; bi < batches; ++bi) {
        std::int64_t qo = 0, ko = 0, vo = 0, mo = 0;
        std::int64_t rest = bi;
        for (std::size_t d = 0; d < batch.size(); ++d) {
            const std::int64_t idx = rest / batchStrides[d];
            rest %= batchStrides[d];
            qo += idx * qs[d];
            ko += idx * ks[d];
            vo += idx * vs[d];
            if (mp != nullptr) mo += idx * maskStrides[d];
        }
        gemm(false, true, L, S, E, scale, qp + qo * L * E, E, kp + ko * S * E, E, 0.0f, scores.data(), S);
        for (std::int64_t i = 0; i < L; ++i) {
            float* row = scores.data() + i * S;
            if (mp != nullptr) {
                const std::int64_t ms0 = maskStrides[batch.size()];
                const std::int64_t ms1 = maskStrides[batch.size() + 1];
                for (std::int64_t j = 0; j < S; ++j) {
                    const float m = mp[mo + i * ms0 + j * ms1];
                    if (boolMask) {
                        if (m == 0.0f) row[j] = -INFINITY;
                    } else {
                        row[j] += m;
                    }
                }
            }
            float peak = -INFINITY;
            for (std::int64_t j = 0; j < S; ++j) peak = row[j] > peak ? row[j] : peak;
            float sum = 0.0f;
            if (peak == -INFINITY) std::fill(row, row + S, 0.0f);
            else sum = vectormath::expShifted(row, peak, row, S);
            const float inv = sum > 0.0f ? 1.0f / sum : 0.0f;
            for (std::int64_t j = 0; j < S; ++j) row[j] *= inv;
        }
        gemm(false, false, L, EV, S, 1.0f, scores.data(), S, vp + vo * S * EV, EV, 0.0f, out.f() + bi * L * EV, EV);
    }
}

} // namespace

void registerLinearAlgebraOps(OpTable& t)
{
    t[OpKind::linear] = linearKernel;
    t[OpKind::matmul] = matmulKernel;
    t[OpKind::einsum] = einsumKernel;
    t[OpKind::scaledDotProductAttention] = attentionKernel;
}

} // namespace platform::coreml::runtime
