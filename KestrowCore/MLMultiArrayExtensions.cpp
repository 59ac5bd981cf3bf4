/*
 * Creates multi-arrays and writes into them by position. makeMLMultiArray and mlMultiArrayFrom
 * return new arrays, while fillLastDimension and the header's fill template change an existing
 * one. Arguments are checked before an existing array is touched, so a call that throws leaves it
 * as it was. The fill template depends on checkIndexPaths for its bounds, since linearOffset only
 * does arithmetic.
 */
#include "KestrowCore/MLMultiArrayExtensions.hpp"

#include "KestrowCore/MLMultiArrayCreationError.hpp"

#include <algorithm>
#include <limits>

namespace kestrow {

using platform::coreml::Float16;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Writes count() elements in a row from the start of the buffer, so it suits only arrays whose
// elements lie there without gaps. T must be the array's element type.
template <typename T>
void fillAll(MLMultiArray& array, T value)
{
    T* data = array.data<T>();
    std::fill(data, data + array.count(), value);
}

} // namespace

MLMultiArray makeMLMultiArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, const MLMultiArrayInitialValue& initialValue)
{
    // Tested before the array is constructed, so that a half-precision shape such as [1, 0] fails
    // with this error rather than with one from the array type.
    if (dataType == MLMultiArrayDataType::float16) {
        // The half-precision buffer is width (last dimension) by height (the rest): both must be positive.
        if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d <= 0; })) {
            throw MLMultiArrayCreationError::pixelBufferFailed();
        }
    }
    MLMultiArray array(shape, dataType);
    // get_if yields null when the variant holds another type, and the fill is then skipped without
    // an error.
    switch (dataType) {
    case MLMultiArrayDataType::float16:
        if (const auto* v = std::get_if<float>(&initialValue)) fillAll(array, Float16::fromFloat(*v));
        break;
    case MLMultiArrayDataType::float32:
        if (const auto* v = std::get_if<float>(&initialValue)) fillAll(array, *v);
        break;
    case MLMultiArrayDataType::float64:
        if (const auto* v = std::get_if<double>(&initialValue)) fillAll(array, *v);
        break;
    case MLMultiArrayDataType::int32:
        if (const auto* v = std::get_if<std::int32_t>(&initialValue)) fillAll(array, *v);
        break;
    case MLMultiArrayDataType::int8:
        if (const auto* v = std::get_if<std::int8_t>(&initialValue)) fillAll(array, *v);
        break;
    }
    return array;
}

MLMultiArray mlMultiArrayFrom(const std::vector<std::int64_t>& values, int dims)
{
    // Must come first: with dims 0 the shape would be empty and back() undefined, and a negative
    // count would turn into a huge size.
    if (dims < 1) throw std::invalid_argument("mlMultiArrayFrom: dims must be at least 1");
    std::vector<std::int64_t> shape(static_cast<std::size_t>(dims), 1);
    // Three values with dims 4 give the shape [1, 1, 1, 3].
    shape.back() = static_cast<std::int64_t>(values.size());
    MLMultiArray array(shape, MLMultiArrayDataType::int32);
    auto* data = array.data<std::int32_t>();
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Checked before the narrowing cast, which would otherwise change the value silently. A
        // throw here discards the local array, so no half-filled result gets out.
        if (values[k] < std::numeric_limits<std::int32_t>::min() || values[k] > std::numeric_limits<std::int32_t>::max()) {
            throw std::out_of_range("mlMultiArrayFrom: " + std::to_string(values[k]) + " is outside the 32-bit integer range");
        }
        data[k] = static_cast<std::int32_t>(values[k]);
    }
    return array;
}

std::int64_t linearOffset(const MLMultiArray& array, const std::vector<std::int64_t>& index, const std::optional<std::vector<std::int64_t>>& strides)
{
    const auto& s = strides ? *strides : array.strides();
    std::int64_t offset = 0;
    // Index {1, 2} with strides {4, 1} gives 1*4 + 2*1 = 6. Nothing is checked against the shape,
    // and surplus entries in the longer list are ignored.
    for (std::size_t i = 0; i < std::min(index.size(), s.size()); ++i) offset += index[i] * s[i];
    return offset;
}

namespace detail {

void checkIndexPaths(const MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes)
{
    // The offsets are dropped; the calls are made for their exception. Running through all paths
    // before fill stores anything keeps a bad last path from leaving earlier writes behind.
    for (const auto& index : indexes) (void)array.offset(index); // throws std::out_of_range outside the array
}

void throwValueTypeMismatch(const MLMultiArray& array)
{
    throw std::invalid_argument("fill: the value's type is not the element type " + platform::coreml::name(array.dataType()));
}

} // namespace detail

void fillLastDimension(MLMultiArray& array, std::int64_t begin, std::int64_t end, float value)
{
    const auto& shape = array.shape();
    if (array.dataType() != MLMultiArrayDataType::float32 || shape.size() != 3 || shape[0] != 1 || shape[1] != 1) {
        throw std::invalid_argument("fillLastDimension needs a Float32 array of shape [1, 1, n]");
    }
    if (begin > end) throw std::out_of_range("fillLastDimension: the range ends before it begins");
    // Comes before the bounds check, so an empty range is accepted wherever it lies, for example
    // 9..<9 with n = 5.
    if (begin == end) return;
    if (begin < 0 || end > shape[2]) {
        throw std::out_of_range("fillLastDimension: range " + std::to_string(begin) + "..<" + std::to_string(end) + " is outside 0..<" +
                                std::to_string(shape[2]));
    }
    float* data = array.data<float>();
    // Both leading indexes are 0 and add nothing, so i times the last stride is the whole offset.
    // A range of 2..<5 writes positions 2, 3 and 4.
    const std::int64_t stride = array.strides()[2];
    for (std::int64_t i = begin; i < end; ++i) data[i * stride] = value;
}

} // namespace kestrow
