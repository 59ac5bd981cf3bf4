#include "Platform/CoreML/Runtime/Products/Product.hpp"

#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <algorithm>

namespace platform::coreml::runtime::products {

namespace {

bool applies(const Product& p) { return p.smallBatches(); }

// Many small products (the heads of one decoder step): one per thread at a time, each head's
// result finished by the thread that made it.
bool run(const Product& p, const BoundEpilogue& finish)
{
    const FloatOperands operands(p);
    const std::int64_t m = p.m, n = p.n, k = p.k;
    float* o = p.out.f();
    const float alpha = finish.alpha();
    const bool byRows = p.blocksAreRows(finish);
    parallelFor(p.batches(), std::max<std::int64_t>(1, kernels::kSmallGemm / std::max<std::int64_t>(1, m * n * k)),
                [&](std::int64_t first, std::int64_t last) {
                    for (std::int64_t b = first; b < last; ++b) {
                        const auto [xo, yo] = p.offsets(b);
                        kernels::smallGemm(p.tx, p.ty, m, n, k, alpha, operands.x + xo, p.lda, operands.y + yo, p.ldb, o + b * m * n, n);
                        if (byRows) finish.apply(o + b * m * n, b * m * n, m * n);
                    }
                });
    if (!byRows) finish.applyToAll(o, p.out.numel());
    return true;
}

} // namespace

const ProductKernel smallFloatBatches{applies, run};

} // namespace platform::coreml::runtime::products
