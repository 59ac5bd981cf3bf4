/*
 * Computes linear layers, matrix products, two-operand einsums and scaled dot-product attention,
 * and enters these kernels in the operation table. The linear, einsum and attention kernels check
 * their operands, request result 0 with its shape, and return in a shape-only run before they read
 * any elements. Matmul leaves its layouts to a list of product kernels and may first try to use a
 * cache merge without writing it out. The others reduce their work to gemm, except that linear
 * applies a half-precision weight directly when there are few input rows.
 */
#include "Platform/CoreML/Runtime/CacheMerge.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/Products/Product.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// Treats `x` as a stack of rows of length din, whatever its leading dimensions, and computes x *
// transpose(weight) + bias into rows of length dout. An input of [2, 5, 768] is thus 10 rows.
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
    // With din 0 the input has no elements to count, so the row count comes from the output: [5,
    // 0] with dout 3 gives 15 / 3 = 5 rows. Those rows must still receive the bias, or zeros
    // without one.
    const std::int64_t rows = din > 0 ? x.numel() / din : elementCount(shape) / std::max<std::int64_t>(dout, 1);
    float* o = out.f();
    if (w.halfBits() != nullptr && rows <= kHalfMatVecLimit) {
        const BoundEpilogue finish = c.epilogue(0);
        // Row stride 1 and vector stride dout put the results of each input row next to one
        // another, as the output shape requires. Bias and epilogue are applied inside the parallel
        // loop.
        halfMatVec(w, dout, din, x.f(), rows, o, 1, dout, c.has("bias") ? floatsOf(c.in("bias"), sb) : nullptr, &finish);
        return;
    }
    // Declared outside the choice below because the widened weight must stay alive until gemm
    // returns.
    std::unique_ptr<Scratch> widened;
    const float* wp = w.halfBits() != nullptr ? gemmFloats(w, widened) : floatsOf(w, sw);
    float beta = 0.0f;
    if (c.has("bias")) {
        const float* b = floatsOf(c.in("bias"), sb);
        // The bias is laid down first and beta set to 1, so the product is added on top of it and
        // no second pass over the output is needed. Without a bias, beta stays 0 and the old
        // contents of the output are ignored.
        for (std::int64_t r = 0; r < rows; ++r) std::copy(b, b + dout, o + r * dout);
        beta = 1.0f;
    }
    // The weight is stored as [dout, din], hence the transposed second operand with a leading
    // dimension of din.
    gemm(false, true, rows, dout, din, 1.0f, x.f(), din, wp, din, beta, o, dout);
}

// The product kernels, by the layouts of their operands, in the order they are tried; the last
// applies to any product.
const products::ProductKernel* const kProductKernels[] = {
    &products::halfWeightRows, &products::queryAgainstHalfKeys, &products::halfValuesWeighted, &products::widenedHalfBatches,
    &products::singleSgemm,    &products::smallFloatBatches,    &products::batchedSgemm,
};

// The product of x and y into result 0, each block of it finished by the node's epilogue as
// soon as it is complete; `xTerms` and `yTerms` for operands that are a cache merge left as
// terms. False when a kernel declined the terms (see CacheMergeTerms): the merge is to be
// written out then.
bool matmulProduct(OpContext& c, const Tensor& x, const Tensor& y, const CacheMergeTerms* xTerms = nullptr,
                   const CacheMergeTerms* yTerms = nullptr)
{
    // Built before the shape-only return, since a shape-only run does nothing else with the
    // operands.
    products::Product product(c, x, y);
    if (c.shapeOnly()) return true;
    // Set before the loop, so that a kernel's applies() can take the terms into account.
    product.xTerms = xTerms;
    product.yTerms = yTerms;
    for (const products::ProductKernel* kernel : kProductKernels) {
        // The first kernel that applies has the final word. If it returns false, later ones are
        // not tried; the caller is expected to write the merges out and call again.
        if (kernel->applies(product)) return kernel->run(product, c.epilogue(0, kernel->takesAlpha));
    }
    return true;
}

// Whether the attention kernels can read `merged`, a cache merge's terms, against `other`: one
// query against each head's merged keys, or each head's merged values weighted by one query's
// attention; the same heads on both sides, the merge's rows kept by the reshapes on the way.
bool readsAsTerms(const Tensor& merged, const CacheMergeTerms& terms, const Tensor& other, const CacheMergeTerms* otherTerms,
                  std::int64_t otherOuter)
{
    // The rank test comes first because the comparison of leading dimensions steps back two from
    // the end. Those dimensions must be equal, not merely broadcastable, and the other operand
    // must be plain floats that are not themselves left as terms.
    if (merged.rank() < 3 || merged.rank() != other.rank() || otherTerms != nullptr || other.halfBits() != nullptr ||
        other.kind() != StorageKind::f32 || terms.columns != merged.shape().back() || otherOuter != 1 ||
        !std::equal(merged.shape().begin(), merged.shape().end() - 2, other.shape().begin())) {
        return false;
    }
    const std::int64_t rows = merged.dim(merged.rank() - 2);
    // Bounds the multiply-adds of one query against one head: 1500 rows of 64 columns make 96000
    // and pass, 5000 rows make 320000 and do not. A merge without rows is refused as well.
    return rows > 0 && rows * merged.shape().back() <= kSmallGemm;
}

// A product of x and y. An operand that is a cache merge left as terms (see Node::merges) is
// read as those where a kernel can; else the merge is written out first.
void matmulKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    std::array<std::optional<CacheMergeTerms>, 2> terms;
    // Collects terms only for operands that hold no data yet. An operand that already has data is
    // used as an ordinary tensor.
    for (const auto& merge : c.node().merges) {
        const Tensor& operand = merge.operand == 0 ? x : y;
        if (c.shapeOnly() || operand.hasData()) continue; // written out by the merge
        // The merge's inputs sit one after another in the node's inputs, from firstInput on. Their
        // count must fit this fixed array.
        std::array<const Tensor*, ElementwiseProgram::kMaxSteps + 1> inputs{};
        const auto count = static_cast<std::size_t>(merge.program->inputCount);
        for (std::size_t k = 0; k < count; ++k) inputs[k] = &c.input(merge.firstInput + k);
        terms[static_cast<std::size_t>(merge.operand)] = cacheMergeTerms(*merge.program, std::span(inputs.data(), count));
    }
    // These point into `terms`, which therefore has to stay unchanged until the products below are
    // done.
    const CacheMergeTerms* xTerms = terms[0] ? &*terms[0] : nullptr;
    const CacheMergeTerms* yTerms = terms[1] ? &*terms[1] : nullptr;
    if (xTerms == nullptr && yTerms == nullptr) {
        (void)matmulProduct(c, x, y);
        return;
    }
    const bool tx = c.boolParam("transpose_x", false);
    const bool ty = c.boolParam("transpose_y", false);
    // The terms must be an untransposed operand, and the other side must have an outer size of 1.
    // For merged values y of [1, 8, 100, 64] and x of [1, 8, 1, 100], that size is x.dim(2). For
    // merged keys x of [1, 8, 100, 64] and y of [1, 8, 64, 1], it is y.dim(3). The rank tests come
    // before the dim calls that depend on them.
    if ((yTerms != nullptr && !ty && x.rank() >= 2 && readsAsTerms(y, *yTerms, x, xTerms, x.dim(x.rank() - (tx ? 1 : 2)))) ||
        (xTerms != nullptr && !tx && y.rank() >= 2 && readsAsTerms(x, *xTerms, y, yTerms, y.dim(y.rank() - (ty ? 2 : 1))))) {
        if (matmulProduct(c, x, y, xTerms, yTerms)) return;
    }
    // Merges the kernels cannot read as terms, and terms a kernel declined, are written out.
    const Tensor xw = xTerms != nullptr ? xTerms->compute(x.dtype()).reshaped(x.shape()) : x;
    // The computed merge is given the operand's shape, since reshapes may lie between the merge
    // and this product. No terms are passed in the call that follows, so there are none left for a
    // kernel to decline.
    const Tensor yw = yTerms != nullptr ? yTerms->compute(y.dtype()).reshaped(y.shape()) : y;
    (void)matmulProduct(c, xw, yw);
}

// Sums over the one letter the operands share but the result lacks. For fixed n and h this is an
// ordinary C x W by W x U matrix product, so the kernel runs one gemm for each such pair.
void einsumKernel(OpContext& c)
{
    const auto values = c.tuple("values");
    c.require(values.size() == 2, "einsum needs two operands");
    std::string eq = c.stringParam("equation");
    // Spaces go first, as the letters are later compared by position.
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
        // For x = nchw and y = nwhu, the letters picked from x spell n, w, h and u is taken from y
        // itself, so only the order is tested and any names will do.
        if (x.size() == 4) shape = y == std::string{x[0], x[3], x[2], y[3]} && o == std::string{x[0], x[1], x[2], y[3]};
        else if (x.size() == 3) shape = y == std::string{x[2], x[1], y[2]} && o == std::string{x[0], x[1], y[2]};
        if (!shape) return false;
        // The letters must also differ: a repeated one, as in nchn, would ask for a diagonal,
        // which the matrix products below do not compute.
        std::string letters = x + y.back();
        std::sort(letters.begin(), letters.end());
        return std::adjacent_find(letters.begin(), letters.end()) == letters.end();
    };
    const bool direct = matches(l, r);
    c.require(direct || matches(r, l), "unsupported einsum equation '" + eq + "'");
    // Swaps the operands if needed, so that `a` has the summed dimension last and `b` has it
    // second.
    const Tensor& a = direct ? *values[0] : *values[1];
    const Tensor& b = direct ? *values[1] : *values[0];
    c.require(a.rank() == l.size() && b.rank() == r.size(), "einsum operand ranks do not match the equation");
    // View both as rank 4: a[n,c,h,w], b[n,w,h,u].
    Shape as = a.shape();
    Shape bs = b.shape();
    // A rank 3 equation gets a leading dimension of 1 and shares the loops below; the result drops
    // it again.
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
            // Fixing h leaves a matrix whose rows are not adjacent, so the leading dimension skips
            // the other h values. For as = [1, 2, 3, 4] and h = 1, A starts at element 4 and its
            // rows lie 3 * 4 = 12 apart. A dimension of size 1 keeps offset 0 and is reused.
            const float* A = ap + (as[0] == 1 ? 0 : n) * C * as[2] * W + (as[2] == 1 ? 0 : h) * W;
            const float* B = bp + (bs[0] == 1 ? 0 : n) * W * bs[2] * U + (bs[2] == 1 ? 0 : h) * U;
            float* O = op + n * C * H * U + h * U;
            gemm(false, false, C, U, W, 1.0f, A, as[2] * W, B, bs[2] * U, 0.0f, O, H * U);
        }
    }
}

// For each batch, computes softmax(query * transpose(key) / sqrt(E) + mask) * value. Leading
// dimensions of the three operands broadcast against each other, and the result has L rows of EV
// values per batch.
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
        // Requiring the broadcast to equal the scores' shape lets the mask stretch but never
        // enlarge the result: [L, S] fits scores of [8, L, S], while [2, 8, L, S] is refused.
        c.require(broadcastShapes(mask->shape(), scores) == scores, "attention mask does not broadcast to the scores");
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    std::vector<float> sq, sk, sv, sm;
    const float* qp = floatsOf(q, sq);
    const float* kp = floatsOf(k, sk);
    const float* vp = floatsOf(v, sv);
    const float* mp = nullptr;
    // Stays all zero without a mask, so that the offset calculation can still read a fourth set of
    // strides.
    Shape maskStrides(batch.size() + 2, 0);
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
    const Shape* strides[] = {&qs, &ks, &vs, &maskStrides};
    const float scale = 1.0f / std::sqrt(static_cast<float>(E));
    // One L x S buffer serves all batches in turn, which is why they run in sequence; any
    // threading happens inside gemm.
    Scratch scores(static_cast<std::size_t>(L * S));
    const std::int64_t batches = elementCount(batch);
    for (std::int64_t bi = 0; bi < batches; ++bi) {
        std::int64_t offsets[4];
        broadcastOffsets(batch, bi, strides, offsets);
        // The first three offsets count whole matrices and are scaled by the matrix size below.
        // `mo` already counts elements, because the mask's strides were taken over its full shape.
        // For batch [2, 8], L = 4, S = 6 and a mask of [2, 1, 4, 6], batch 9 gives mo = 24, while
        // a query with the full batch shape gets qo = 9.
        const auto [qo, ko, vo, mo] = offsets;
        // The scale is passed as alpha, so the scores need no separate pass, and beta 0 discards
        // those of the previous batch.
        gemm(false, true, L, S, E, scale, qp + qo * L * E, E, kp + ko * S * E, E, 0.0f, scores.data(), S);
        for (std::int64_t i = 0; i < L; ++i) {
            float* row = scores.data() + i * S;
            if (mp != nullptr) {
                const std::int64_t ms0 = maskStrides[batch.size()];
                const std::int64_t ms1 = maskStrides[batch.size() + 1];
                for (std::int64_t j = 0; j < S; ++j) {
                    const float m = mp[mo + i * ms0 + j * ms1];
                    // A boolean mask keeps a score where it is true and sets it to minus infinity
                    // where false, which becomes weight 0. Any other mask is added to the scores.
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
            // A row with every score masked has no finite peak, and subtracting it would give NaN.
            // Its weights become 0 instead, and so does its output for finite values. Otherwise
            // [2, 2, -infinity] turns into [1, 1, 0] with sum 2 and weights 0.5, 0.5 and 0.
            if (peak == -INFINITY) std::fill(row, row + S, 0.0f);
            else sum = vectormath::expShifted(row, peak, row, S);
            const float inv = sum > 0.0f ? 1.0f / sum : 0.0f;
            for (std::int64_t j = 0; j < S; ++j) row[j] *= inv;
        }
        // With no keys (S = 0) gemm has nothing to sum and fills the output with zeros.
        gemm(false, false, L, EV, S, 1.0f, scores.data(), S, vp + vo * S * EV, EV, 0.0f, out.f() + bi * L * EV, EV);
    }
}

} // namespace

// The kernels have internal linkage, so code elsewhere reaches them through the pointers stored
// here. Assigning replaces an entry already present for the same kind.
void registerLinearAlgebraOps(OpTable& t)
{
    t[OpKind::linear] = linearKernel;
    t[OpKind::matmul] = matmulKernel;
    t[OpKind::einsum] = einsumKernel;
    t[OpKind::scaledDotProductAttention] = attentionKernel;
}

} // namespace platform::coreml::runtime
