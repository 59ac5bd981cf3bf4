#include "Platform/CoreML/Runtime/Products/Product.hpp"

// Products by OpenBLAS's sgemm, in blocks of the result spread over the threads, each block of
// rows finished by the thread that made it while it is in cache.
namespace platform::coreml::runtime::products {

namespace {

using kernels::RowsDone;

// Finishes rows [begin, end) of the product at `block`, element `first` of the result; none
// when the epilogue is empty or waits for whole rows of the result.
RowsDone rowsDone(const Product& p, const BoundEpilogue& finish, float* block, std::int64_t first)
{
    if (finish.empty() || !p.blocksAreRows(finish)) return {};
    return [&finish, block, first, n = p.n](std::int64_t begin, std::int64_t end) {
        finish.apply(block + begin * n, first + begin * n, (end - begin) * n);
    };
}

void finishRest(const Product& p, const BoundEpilogue& finish)
{
    if (!p.blocksAreRows(finish)) finish.applyToAll(p.out.f(), p.out.numel());
}

bool singleApplies(const Product& p) { return (p.yb.empty() && !p.tx && !p.xb.empty()) || p.batch.empty(); }

// One product: all batches of x against one y as one tall matrix, or a single product.
bool single(const Product& p, const BoundEpilogue& finish)
{
    const FloatOperands operands(p);
    float* o = p.out.f();
    if (p.batch.empty()) {
        kernels::gemm(p.tx, p.ty, p.m, p.n, p.k, finish.alpha(), operands.x, p.lda, operands.y, p.ldb, 0.0f, o, p.n,
                      rowsDone(p, finish, o, 0));
    } else {
        kernels::gemm(false, p.ty, elementCount(p.xb) * p.m, p.n, p.k, finish.alpha(), operands.x, p.lda, operands.y, p.ldb, 0.0f, o, p.n,
                      rowsDone(p, finish, o, 0));
    }
    finishRest(p, finish);
    return true;
}

bool batchedApplies(const Product&) { return true; }

// Large products one after the other (an encoder's attention heads), each spread over the
// threads.
bool batched(const Product& p, const BoundEpilogue& finish)
{
    const FloatOperands operands(p);
    float* o = p.out.f();
    const std::int64_t m = p.m, n = p.n;
    kernels::forEachBroadcast(p.batch, p.xStrides, p.yStrides, [&](std::int64_t b, std::int64_t xi, std::int64_t yi) {
        float* block = o + b * m * n;
        kernels::gemm(p.tx, p.ty, m, n, p.k, finish.alpha(), operands.x + xi * p.xMatrix, p.lda, operands.y + yi * p.yMatrix, p.ldb, 0.0f,
                      block, n, rowsDone(p, finish, block, b * m * n));
    });
    finishRest(p, finish);
    return true;
}

} // namespace

const ProductKernel singleSgemm{singleApplies, single};
const ProductKernel batchedSgemm{batchedApplies, batched};

} // namespace platform::coreml::runtime::products
