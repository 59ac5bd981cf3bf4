#include "Platform/CoreML/Runtime/Products/Product.hpp"

#include "Platform/CoreML/Runtime/Kernels.hpp"

namespace platform::coreml::runtime::products {

namespace {

bool applies(const Product& p)
{
    return p.y.halfBits() != nullptr && p.yb.empty() && p.ty && !p.tx && p.x.kind() == StorageKind::f32 &&
           elementCount(p.xb) * p.m <= kernels::kHalfMatVecLimit;
}

// out[i, j] = x[i] . y[j] straight from the half-precision weight, finished in the matrix-vector
// pieces (after the whole result when it has a softmax: a piece holds parts of rows). A scale
// stays a step of the epilogue.
bool run(const Product& p, const BoundEpilogue& finish)
{
    float* o = p.out.f();
    const bool wholeRows = finish.has(Epilogue::Kind::softmax);
    kernels::halfMatVec(p.y, p.n, p.k, p.x.f(), elementCount(p.xb) * p.m, o, 1, p.n, nullptr, wholeRows ? nullptr : &finish);
    if (wholeRows) finish.applyToAll(o, p.out.numel());
    return true;
}

} // namespace

const ProductKernel halfWeightRows{applies, run, false};

} // namespace platform::coreml::runtime::products
