/*
 * Works out from two matmul operands the sizes, strides and batch shape that the product kernels
 * read, and makes the result. The constructor does all the shape work once, so a kernel only reads
 * fields and asks offsets where a batch entry's matrices start. A kernel that needs both operands
 * as plain floats builds a FloatOperands from the finished product.
 */
#include "Platform/CoreML/Runtime/Products/Product.hpp"

namespace platform::coreml::runtime::products {

namespace {

// Matrices of the operands: x as [.., m, k] (or [.., k, m] transposed), y as [.., k, n].
Shape promoted(const Tensor& t, bool vector, bool row)
{
    Shape shape = t.shape();
    // A vector of 5 becomes [1, 5] for x and [5, 1] for y.
    if (vector) shape.insert(row ? shape.begin() : shape.end(), 1);
    return shape;
}

// Runs while the reference out is initialised, so ranks are checked before the constructor indexes
// the last two dimensions.
Tensor& resultOf(OpContext& c, const Tensor& x, const Tensor& y)
{
    c.require(x.rank() >= 1 && y.rank() >= 1, "matmul operands need rank >= 1");
    return c.result(0);
}

} // namespace

Product::Product(OpContext& c, const Tensor& x, const Tensor& y) : x(x), y(y), out(resultOf(c, x, y))
{
    tx = c.boolParam("transpose_x", false);
    ty = c.boolParam("transpose_y", false);
    xVector = x.rank() == 1;
    yVector = y.rank() == 1;
    const Shape xs = promoted(x, xVector, true);
    const Shape ys = promoted(y, yVector, false);
    m = tx ? xs[xs.size() - 1] : xs[xs.size() - 2];
    k = tx ? xs[xs.size() - 2] : xs[xs.size() - 1];
    const std::int64_t k2 = ty ? ys[ys.size() - 1] : ys[ys.size() - 2];
    n = ty ? ys[ys.size() - 2] : ys[ys.size() - 1];
    if (k != k2) c.fail("matmul inner dimensions differ: " + shapeText(x.shape()) + " and " + shapeText(y.shape()));
    // Stored row lengths ignore the transposes: x of [2, 3] with tx has m = 3, k = 2 and lda = 3.
    lda = xs.back();
    ldb = ys.back();
    xMatrix = xs[xs.size() - 1] * xs[xs.size() - 2];
    yMatrix = ys[ys.size() - 1] * ys[ys.size() - 2];
    xb.assign(xs.begin(), xs.end() - 2);
    yb.assign(ys.begin(), ys.end() - 2);
    batch = kernels::broadcastShapes(xb, yb);
    xStrides = kernels::broadcastStrides(xb, batch);
    yStrides = kernels::broadcastStrides(yb, batch);
    Shape shape = batch;
    if (!xVector) shape.push_back(m);
    if (!yVector) shape.push_back(n);
    (void)c.out(0, shape);
    c.require(out.kind() == StorageKind::f32, "matmul result must be floating point");
}

// With k = 0 the product m * n * k would pass the limit, hence the separate test.
bool Product::smallBatches() const noexcept { return !batch.empty() && m * n * k <= kernels::kSmallGemm && k > 0; }

std::pair<std::int64_t, std::int64_t> Product::offsets(std::int64_t b) const noexcept
{
    const Shape* strides[] = {&xStrides, &yStrides};
    std::int64_t at[2];
    kernels::broadcastOffsets(batch, b, strides, at);
    return {at[0] * xMatrix, at[1] * yMatrix};
}

FloatOperands::FloatOperands(const Product& p)
{
    // x and y may point into this object's scratch members, so use them only while it lives.
    x = p.x.halfBits() != nullptr ? kernels::gemmFloats(p.x, xWide_) : kernels::floatsOf(p.x, xScratch_);
    y = p.y.halfBits() != nullptr ? kernels::gemmFloats(p.y, yWide_) : kernels::floatsOf(p.y, yScratch_);
}

bool Product::blocksAreRows(const BoundEpilogue& finish) const noexcept { return !yVector || !finish.has(Epilogue::Kind::softmax); }

} // namespace platform::coreml::runtime::products
