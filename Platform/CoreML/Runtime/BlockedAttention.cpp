#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platform::coreml::runtime {

namespace {

// Per head [d, Tq] queries, [d, Tk] keys and [dv, Tk] values, as the separate products read them.
struct Heads {
    const Tensor& q;
    const Tensor& k;
    const Tensor& v;
    std::int64_t d = 0;
    std::int64_t queries = 0;
    std::int64_t keys = 0;
    std::int64_t dv = 0;
    std::int64_t count = 0;

    // Whether the separate products would both be sgemms spread over the threads by blocks of
    // queries, the same blocks on both (rows of the scores, columns of the weighted values):
    // then each block can be made from start to end by one thread and give the same bits.
    [[nodiscard]] bool blocked() const
    {
        for (const Tensor* t : {&q, &k, &v}) {
            if (t->kind() != StorageKind::f32 || t->halfBits() != nullptr || t->rank() < 3 || t->rank() != q.rank()) return false;
        }
        const Shape batch(q.shape().begin(), q.shape().end() - 2);
        if (!std::equal(batch.begin(), batch.end(), k.shape().begin()) || !std::equal(batch.begin(), batch.end(), v.shape().begin()))
            return false;
        const std::size_t r = q.rank();
        if (k.dim(r - 2) != d || v.dim(r - 1) != keys) return false;
        // OpenBLAS takes int sizes; larger ones fail in the separate products.
        constexpr std::int64_t kInt = std::numeric_limits<int>::max();
        if (queries > kInt || keys > kInt || d > kInt || dv > kInt) return false;
        const std::int64_t products = queries * keys * d;
        return queries >= keys && dv < queries && products > kernels::kSmallGemm && dv * queries * keys > kernels::kSmallGemm && count > 0;
    }
};

Heads headsOf(const Tensor& q, const Tensor& k, const Tensor& v)
{
    Heads h{q, k, v};
    if (q.rank() < 3 || k.rank() < 3 || v.rank() < 3) return h;
    h.d = q.dim(q.rank() - 2);
    h.queries = q.dim(q.rank() - 1);
    h.keys = k.dim(k.rank() - 1);
    h.dv = v.dim(v.rank() - 2);
    h.count = elementCount(Shape(q.shape().begin(), q.shape().end() - 2));
    return h;
}

// Attention scores with their absorbed softmax (parts[0]: queries transposed times keys) and the
// values weighted by them (parts[1]: values times the weights transposed). Where the separate
// products are sgemms cut into blocks of queries (an encoder layer), one thread makes a block's
// scores in a buffer of its own, finishes them (scale, mask, softmax, roundings) and weights the
// values with them, by the same OpenBLAS calls and epilogues as the separate products: the same
// bits, without writing all the heads' weights to memory and reading them back. Elsewhere (a
// decoder's single query) the products run one by one.
void blockedAttentionKernel(OpContext& c)
{
    const auto& parts = *c.node().parts;
    OpContext scores = c.part(parts[0]);
    OpContext weighted = c.part(parts[1]);
    const Heads h = headsOf(scores.in("x"), scores.in("y"), weighted.in("x"));
    if (c.shapeOnly() || !h.blocked()) {
        c.runPart(parts[0]);
        c.runPart(parts[1]);
        return;
    }
    Shape shape(h.q.shape().begin(), h.q.shape().end() - 2);
    shape.push_back(h.queries);
    shape.push_back(h.keys);
    // The weights' shape alone: their epilogue's checks and addends follow it.
    scores.setOutput(0, Tensor::shapeOnly(scores.outputType(0), shape));
    const BoundEpilogue scoresFinish = scores.epilogue(0);
    shape[shape.size() - 2] = h.dv;
    shape.back() = h.queries;
    float* out = weighted.out(0, shape).f();
    const BoundEpilogue weightedFinish = weighted.epilogue(0);
    const kernels::GemmBlocks blocks = kernels::gemmBlocks(h.queries, h.keys, h.d);
    const std::int64_t qn = h.queries, kn = h.keys, dv = h.dv;
    // One block of weights per block index, reused from head to head.
    kernels::Scratch weights(static_cast<std::size_t>(blocks.count * blocks.length * kn));
    for (std::int64_t head = 0; head < h.count; ++head) {
        const float* q = h.q.f() + head * h.d * qn;
        const float* k = h.k.f() + head * h.d * kn;
        const float* v = h.v.f() + head * dv * kn;
        float* o = out + head * dv * qn;
        parallelFor(blocks.count, 1, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t index = first; index < last; ++index) {
                const std::int64_t begin = index * blocks.length;
                const std::int64_t rows = std::min(qn, begin + blocks.length) - begin;
                float* w = weights.data() + index * blocks.length * kn;
                kernels::sgemm(true, false, rows, kn, h.d, scoresFinish.alpha(), q + begin, qn, k, kn, 0.0f, w, kn);
                scoresFinish.apply(w, (head * qn + begin) * kn, rows * kn);
                kernels::sgemm(false, true, dv, rows, kn, weightedFinish.alpha(), v, kn, w, kn, 0.0f, o + begin, qn);
                for (std::int64_t r = 0; r < dv; ++r) weightedFinish.apply(o + r * qn + begin, (head * dv + r) * qn + begin, rows);
            }
        });
    }
}

} // namespace

void registerBlockedAttentionOps(OpTable& table) { table[OpKind::blockedAttention] = blockedAttentionKernel; }

} // namespace platform::coreml::runtime
