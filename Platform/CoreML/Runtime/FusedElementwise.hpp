#pragma once

#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::coreml::runtime {

// A tree of float arithmetic operations run as one operation: one pass over the result, piece
// by piece in cache, instead of one pass per operation with every intermediate value written
// out and read back (a key/value cache merge is three operations over a layer's whole cache).
// Each step rounds to half precision where its operation's result was declared fp16, so the
// values are exactly those of the separate operations.
struct ElementwiseProgram {
    // Most operations one program takes in (inner results kept in cache at once).
    static constexpr std::size_t kMaxSteps = 8;
    // Operands: k < inputCount is the fused operation's input k, else step k - inputCount.
    using Step = vectormath::ElementwiseStep;
    int inputCount = 0;
    // Whether the result is stored as half-precision bits: an fp16 result read only by matrix
    // products, which read such values directly (half the bytes written and read).
    bool halfResult = false;
    // In evaluation order; the last step is the result.
    std::vector<Step> steps;
};

} // namespace platform::coreml::runtime
