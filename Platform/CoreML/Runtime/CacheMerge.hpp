#pragma once

#include "Platform/CoreML/Runtime/FusedElementwise.hpp"
#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace platform::coreml::runtime {

// A key/value cache merge, x * m1 + y * m2 with a result read only by matrix products (see the
// mergeCaches pass), as its terms: value[r, j] = a[r, j] * aMask[j] + b[r] * bMask[j] over the
// rows r and the columns j (last axis) of the value, with a of the value's shape and held as
// half-precision bits (the cache), b one element per row (this step's key or value), and masks
// of 0s and 1s that are never both 1. Each element is then a[r, j], b[r] (rounded when roundB)
// or zero, exactly in any precision, so the products read the cache in place and add this
// step's column instead of the merge being written out. Where an operand times 0 is not finite
// the merge gives NaN and the terms another value: the products check their operands and
// write the merge out then.
struct CacheMergeTerms {
    const Tensor* a = nullptr;
    const Tensor* b = nullptr;
    const float* aMask = nullptr;
    const float* bMask = nullptr;
    std::int64_t columns = 0;
    // b enters rounded to half precision (the merge rounds its part); readers round it too.
    bool roundB = false;

    // Row r of b as the merge sees it: rounded when the merge rounds its part.
    [[nodiscard]] float row(std::int64_t r) const
    {
        const float value = b->f()[r];
        return roundB ? roundToHalf(value) : value;
    }

    // The merged values written out, shaped like a (for a product that cannot read the terms).
    [[nodiscard]] Tensor compute(DataType type) const;
};

// The terms of the merge `program` over `inputs` (its operands, in order) when they have that
// form; else absent, and the merge is computed as the arithmetic it is. Throws OpError when the
// operands' shapes do not broadcast.
[[nodiscard]] std::optional<CacheMergeTerms> cacheMergeTerms(const ElementwiseProgram& program, std::span<const Tensor* const> inputs);

} // namespace platform::coreml::runtime
