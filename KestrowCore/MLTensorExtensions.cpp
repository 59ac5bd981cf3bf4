/*
 * Copies a tensor's scalars into vectors or a multi-array after checking that the scalar type is
 * one the conversion takes. The as* functions only call their to* counterparts, so a change to a
 * conversion belongs in the latter. Refused types end in unsupported, which throws.
 */
#include "KestrowCore/MLTensorExtensions.hpp"

#include <stdexcept>

namespace kestrow {

using platform::coreml::MLMultiArray;
using platform::coreml::MLTensor;
using platform::coreml::MLTensorScalarType;

namespace {
// Being noreturn, it can close a branch of a function that returns a value.
[[noreturn]] void unsupported(const MLTensor& tensor)
{
    throw std::invalid_argument("Unsupported scalar type: " + platform::coreml::name(tensor.scalarType()));
}
} // namespace

std::vector<std::int64_t> toIntArray(const MLTensor& tensor)
{
    if (tensor.scalarType() != MLTensorScalarType::int32) unsupported(tensor);
    const auto scalars = tensor.scalars<std::int32_t>();
    return std::vector<std::int64_t>(scalars.begin(), scalars.end());
}

std::vector<float> toFloatArray(const MLTensor& tensor)
{
    switch (tensor.scalarType()) {
    case MLTensorScalarType::float32: return tensor.scalars<float>();
    case MLTensorScalarType::int32: {
        const auto scalars = tensor.scalars<std::int32_t>();
        std::vector<float> out;
        out.reserve(scalars.size());
        // A float holds whole numbers exactly only up to 2^24, so larger ones may be rounded:
        // 16777217 becomes 16777216.
        for (const auto v : scalars) out.push_back(static_cast<float>(v));
        return out;
    }
    default: unsupported(tensor);
    }
}

MLMultiArray toMLMultiArray(const MLTensor& tensor)
{
    if (tensor.scalarType() != MLTensorScalarType::float32 && tensor.scalarType() != MLTensorScalarType::int32) unsupported(tensor);
    return tensor.shapedArray();
}

std::vector<std::int64_t> asIntArray(const MLTensor& tensor) { return toIntArray(tensor); }
std::vector<float> asFloatArray(const MLTensor& tensor) { return toFloatArray(tensor); }
MLMultiArray asMLMultiArray(const MLTensor& tensor) { return toMLMultiArray(tensor); }

} // namespace kestrow
