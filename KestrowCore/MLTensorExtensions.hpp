#pragma once

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/CoreML/MLTensor.hpp"

#include <cstdint>
#include <vector>

namespace kestrow {

// Conversions of a tensor's scalars, in the tensor's scalar order. A scalar type a
// conversion does not take throws std::invalid_argument "Unsupported scalar type: <name>".
// The to* forms are the ones a worker calls; the as* forms are the same conversion for
// callers that block (here both run on the calling thread).

// 32-bit integer scalars widened to 64 bits.
[[nodiscard]] std::vector<std::int64_t> toIntArray(const platform::coreml::MLTensor& tensor);
// Single-precision scalars as they are, 32-bit integers converted.
[[nodiscard]] std::vector<float> toFloatArray(const platform::coreml::MLTensor& tensor);
// A new multi-array of the tensor's shape and element type (single precision or int32).
[[nodiscard]] platform::coreml::MLMultiArray toMLMultiArray(const platform::coreml::MLTensor& tensor);

[[nodiscard]] std::vector<std::int64_t> asIntArray(const platform::coreml::MLTensor& tensor);
[[nodiscard]] std::vector<float> asFloatArray(const platform::coreml::MLTensor& tensor);
[[nodiscard]] platform::coreml::MLMultiArray asMLMultiArray(const platform::coreml::MLTensor& tensor);

} // namespace kestrow
