#pragma once

#include "Platform/CoreML/Runtime/BoundEpilogue.hpp"
#include "Platform/CoreML/Runtime/CacheMerge.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform::coreml::runtime::products {

// One matmul as its product kernels see it: the operands, their matrices after the transposes
// and the promotion of vectors, the broadcast batch, and the result.
struct Product {
    // Checks the operands and makes the result (shape only in a shape-only run).
    Product(OpContext& c, const Tensor& x, const Tensor& y);

    const Tensor& x;
    const Tensor& y;
    bool tx = false;
    bool ty = false;
    // A 1-D operand, promoted to a matrix of one row (x) or one column (y).
    bool xVector = false;
    bool yVector = false;
    // Each batch entry: [m, k] x [k, n].
    std::int64_t m = 0;
    std::int64_t n = 0;
    std::int64_t k = 0;
    // Row lengths of the operands' matrices as stored, and their element counts.
    std::int64_t lda = 0;
    std::int64_t ldb = 0;
    std::int64_t xMatrix = 0;
    std::int64_t yMatrix = 0;
    // Batch dimensions of x, of y, and broadcast; each operand's strides over the broadcast ones.
    Shape xb;
    Shape yb;
    Shape batch;
    Shape xStrides;
    Shape yStrides;
    Tensor& out;
    // Set for an operand that is a cache merge left as terms (the operand holds its shape).
    const CacheMergeTerms* xTerms = nullptr;
    const CacheMergeTerms* yTerms = nullptr;

    [[nodiscard]] std::int64_t batches() const noexcept { return elementCount(batch); }
    // Small enough per batch entry to run one per thread (a decoder step's attention heads).
    [[nodiscard]] bool smallBatches() const noexcept;
    // Element offsets of batch entry b's matrices in x and y.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> offsets(std::int64_t b) const noexcept;
    // Whether blocks of the product's rows are whole rows of the result, so that the epilogue
    // can finish them: not when y is a vector (the result's rows are then the product's
    // columns) and the epilogue has a softmax.
    [[nodiscard]] bool blocksAreRows(const BoundEpilogue& finish) const noexcept;
};

// The operands' elements as floats for an sgemm (a large half-precision weight widened for this
// product only, see kernels::gemmFloats).
struct FloatOperands {
    explicit FloatOperands(const Product& p);
    const float* x = nullptr;
    const float* y = nullptr;

private:
    std::vector<float> xScratch_;
    std::vector<float> yScratch_;
    std::unique_ptr<kernels::Scratch> xWide_;
    std::unique_ptr<kernels::Scratch> yWide_;
};

// A family of product kernels: whether it applies to a product, and the kernel, which finishes
// each block of the result with the epilogue. The kernel returns false when it declined: an
// operand was a cache merge's terms with elements that are not finite (see CacheMergeTerms).
struct ProductKernel {
    bool (*applies)(const Product&);
    bool (*run)(const Product&, const BoundEpilogue&);
    // The kernel multiplies its sums by the epilogue's alpha (else a leading scale is a step).
    bool takesAlpha = true;
};

// The families, in the order matmul tries them (the files *Products.cpp hold them).
// Rows of x against a half-precision weight (a tied output projection).
extern const ProductKernel halfWeightRows;
// One query against each head's half-precision keys (attention scores of a decoder step).
extern const ProductKernel queryAgainstHalfKeys;
// Each head's half-precision values weighted by one query's attention.
extern const ProductKernel halfValuesWeighted;
// Other small batched products with half-precision operands, widened per head in cache.
extern const ProductKernel widenedHalfBatches;
// Small batched products of floats, one per thread at a time.
extern const ProductKernel smallFloatBatches;
// One sgemm: a single product, or all batches of x against one y.
extern const ProductKernel singleSgemm;
// Large batched products, one sgemm after the other, each spread over the threads.
extern const ProductKernel batchedSgemm;

} // namespace platform::coreml::runtime::products
