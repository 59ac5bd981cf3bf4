#pragma once

#include "Platform/CoreML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// The value a new array is filled with. Only the element type's own number type fills:
// float for float16 and float32, double for float64, int32 for int32, int8 for int8.
// Any other pairing (a double for a float32 array, an integer for a float16 array)
// leaves the array as created, that is zero-filled.
using MLMultiArrayInitialValue = std::variant<float, double, std::int32_t, std::int8_t, std::int64_t>;

// A new array of that shape and type whose elements all hold the initial value.
// Half-precision arrays need a buffer of at least one row and column: an empty shape or
// a zero dimension fails with MLMultiArrayCreationError::pixelBufferFailed. Other shapes the
// array type refuses throw std::invalid_argument.
[[nodiscard]] platform::coreml::MLMultiArray makeMLMultiArray(const std::vector<std::int64_t>& shape,
                                                              platform::coreml::MLMultiArrayDataType dataType,
                                                              const MLMultiArrayInitialValue& initialValue);

// An int32 array of `dims` dimensions, all 1 but the last, which holds the values in order.
// Throws std::invalid_argument for dims < 1 and std::out_of_range for a value outside int32.
[[nodiscard]] platform::coreml::MLMultiArray mlMultiArrayFrom(const std::vector<std::int64_t>& values, int dims);

// Sum of index[i] * stride[i] over the positions both lists have; the array's own strides
// when none are given.
[[nodiscard]] std::int64_t linearOffset(const platform::coreml::MLMultiArray& array, const std::vector<std::int64_t>& index,
                                        const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

namespace detail {
void checkIndexPaths(const platform::coreml::MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes);
[[noreturn]] void throwValueTypeMismatch(const platform::coreml::MLMultiArray& array);
} // namespace detail

// Stores `value` at every index path. T must be the element type (platform::coreml::Float16
// for float16), else std::invalid_argument; a path that is not inside the array throws
// std::out_of_range before anything is written.
template <typename T>
void fill(platform::coreml::MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, T value)
{
    if (!platform::coreml::MLMultiArray::isElementType<T>(array.dataType())) detail::throwValueTypeMismatch(array);
    detail::checkIndexPaths(array, indexes);
    T* data = array.data<T>();
    for (const auto& index : indexes) data[linearOffset(array, index)] = value;
}

// Stores `value` at positions [begin, end) of the last dimension of a float32 array of shape
// [1, 1, n]. Throws std::invalid_argument for another array and std::out_of_range for a range
// outside 0...n; an empty range writes nothing.
void fillLastDimension(platform::coreml::MLMultiArray& array, std::int64_t begin, std::int64_t end, float value);

} // namespace kestrow
