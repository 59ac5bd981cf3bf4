/*
 * Builds immutable tensors on top of MLMultiArray. Each public constructor prepares a multi-array
 * of its own, by filling one from scalars or copying an existing one, and passes it with the
 * matching scalar type to the private constructor. No caller therefore holds a reference to the
 * elements.
 */
#include "Platform/CoreML/MLTensor.hpp"

#include <cstring>
#include <stdexcept>

namespace platform::coreml {

// float32 is "Float" here but "Float32" for multi-arrays, and dataTypeFromName() does not accept
// "Float".
std::string name(MLTensorScalarType type)
{
    switch (type) {
    case MLTensorScalarType::float16: return "Float16";
    case MLTensorScalarType::float32: return "Float";
    case MLTensorScalarType::int32: return "Int32";
    case MLTensorScalarType::int8: return "Int8";
    }
    return "Unknown";
}

namespace {

template <typename T>
MLMultiArray fill(const std::vector<T>& scalars, std::vector<std::int64_t> shape, MLMultiArrayDataType type)
{
    MLMultiArray array(std::move(shape), type);
    // Shape [2, 3] needs exactly 6 scalars, and an empty shape needs one. The check must precede
    // the copy, which is sized by the scalars and not by the array. The copy is of raw bytes, so
    // `type` must be the element type that corresponds to T.
    if (array.count() != scalars.size()) {
        throw std::invalid_argument("MLTensor: " + std::to_string(scalars.size()) +
                                    " scalars do not fill the shape of " + std::to_string(array.count()) + " elements");
    }
    if (!scalars.empty()) std::memcpy(array.dataPointer(), scalars.data(), scalars.size() * sizeof(T));
    return array;
}

MLTensorScalarType scalarTypeOf(MLMultiArrayDataType type)
{
    switch (type) {
    case MLMultiArrayDataType::float16: return MLTensorScalarType::float16;
    case MLMultiArrayDataType::float32: return MLTensorScalarType::float32;
    case MLMultiArrayDataType::int32: return MLTensorScalarType::int32;
    case MLMultiArrayDataType::int8: return MLTensorScalarType::int8;
    // Double precision has no tensor counterpart, so it leaves the switch and throws instead of
    // being narrowed.
    case MLMultiArrayDataType::float64: break;
    }
    throw std::invalid_argument("MLTensor: double-precision arrays have no tensor scalar type");
}

} // namespace

MLTensor::MLTensor(std::vector<float> scalars, std::vector<std::int64_t> shape)
    : MLTensor(fill(scalars, std::move(shape), MLMultiArrayDataType::float32), MLTensorScalarType::float32) {}
MLTensor::MLTensor(std::vector<std::int32_t> scalars, std::vector<std::int64_t> shape)
    : MLTensor(fill(scalars, std::move(shape), MLMultiArrayDataType::int32), MLTensorScalarType::int32) {}
MLTensor::MLTensor(std::vector<Float16> scalars, std::vector<std::int64_t> shape)
    : MLTensor(fill(scalars, std::move(shape), MLMultiArrayDataType::float16), MLTensorScalarType::float16) {}
MLTensor::MLTensor(std::vector<std::int8_t> scalars, std::vector<std::int64_t> shape)
    : MLTensor(fill(scalars, std::move(shape), MLMultiArrayDataType::int8), MLTensorScalarType::int8) {}
// copy() is needed because copying an MLMultiArray shares its elements, and later writes through
// `array` would then change the tensor.
MLTensor::MLTensor(const MLMultiArray& array) : MLTensor(array.copy(), scalarTypeOf(array.dataType())) {}

} // namespace platform::coreml
