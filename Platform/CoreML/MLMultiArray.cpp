/*
 * Implements a dense, row-major array of numbers whose element type is chosen at run time. The
 * constructor validates the shape, derives the element count and strides, and allocates zeroed
 * storage. Index paths are turned into linear positions by offset(), after which value() and
 * setValue() check the position and switch on the data type to convert to or from double. Ordinary
 * C++ copies share the storage, and copy() is what separates them.
 */
#include "Platform/CoreML/MLMultiArray.hpp"

#include "Platform/CoreML/Runtime/AlignedBuffer.hpp"

#include <cstring>
#include <limits>
#include <string>

namespace platform::coreml {

namespace {

std::shared_ptr<void> allocateZeroed(std::size_t bytes)
{
    // The clear covers alignedSize(bytes), not just bytes, so it relies on allocateAligned
    // reserving at least that much.
    runtime::AlignedBuffer buffer = runtime::allocateAligned(bytes);
    std::memset(buffer.get(), 0, runtime::alignedSize(bytes));
    return buffer;
}

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

} // namespace

MLMultiArray::MLMultiArray() : MLMultiArray(std::vector<std::int64_t>{0}, MLMultiArrayDataType::float32) {}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) : shape_(std::move(shape)), dataType_(dataType)
{
    // byteSize() gives 0 for a value outside the enumeration. Refusing it here keeps the later
    // allocation from being sized 0 for a non-empty shape.
    if (byteSize(dataType) == 0) throw std::invalid_argument("MLMultiArray: unknown data type");
    std::size_t count = 1;
    for (const auto d : shape_) {
        if (d < 0) throw std::invalid_argument("MLMultiArray: negative dimension in shape " + shapeText(shape_));
        // Tests by division before multiplying, so the product itself cannot wrap. The factor 16
        // leaves room for the later multiplication by the element size, which is at most 8 bytes.
        // A zero dimension skips the test, as it would divide by zero, and makes the count 0. An
        // empty shape keeps the count at 1, a single scalar.
        if (d != 0 && count > std::numeric_limits<std::size_t>::max() / 16 / static_cast<std::size_t>(d)) {
            throw std::invalid_argument("MLMultiArray: shape " + shapeText(shape_) + " is too large");
        }
        count *= static_cast<std::size_t>(d);
    }
    count_ = count;
    strides_.assign(shape_.size(), 1);
    for (std::size_t i = shape_.size(); i-- > 1;) {
        // Works from the last dimension back: shape [2, 3, 4] gives strides [12, 4, 1]. A zero
        // dimension counts as 1 so that the strides before it do not collapse to 0: [2, 0, 4]
        // gives [4, 4, 1].
        strides_[i - 1] = strides_[i] * std::max<std::int64_t>(shape_[i], 1);
    }
    storage_ = allocateZeroed(count_ * byteSize(dataType_));
    data_ = storage_.get();
}

void MLMultiArray::throwElementTypeMismatch() const
{
    throw std::invalid_argument("MLMultiArray: element type does not match the array's data type " + name(dataType_));
}

std::size_t MLMultiArray::offset(std::span<const std::int64_t> index) const
{
    if (index.size() != shape_.size()) {
        throw std::out_of_range("MLMultiArray: index path of rank " + std::to_string(index.size()) + " for an array of shape " +
                                shapeText(shape_));
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        // Each index is checked against its own dimension, because a path can be wrong and still
        // land inside the storage. In shape [2, 3, 4], path [1, 2, 3] gives 12 + 8 + 3 = 23, the
        // last element, while [0, 3, 0] would give 12 and is refused.
        if (index[i] < 0 || index[i] >= shape_[i]) {
            throw std::out_of_range("MLMultiArray: index " + std::to_string(index[i]) + " outside dimension " + std::to_string(i) +
                                    " of shape " + shapeText(shape_));
        }
        offset += static_cast<std::size_t>(index[i] * strides_[i]);
    }
    return offset;
}

double MLMultiArray::value(std::size_t i) const
{
    if (i >= count_) throw std::out_of_range("MLMultiArray: element " + std::to_string(i) + " outside " + shapeText(shape_));
    // Every element type here converts to double without loss, including the full int32 range.
    switch (dataType_) {
    case MLMultiArrayDataType::float16: return static_cast<const Float16*>(data_)[i].toFloat();
    case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[i];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[i];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[i];
    case MLMultiArrayDataType::int8: return static_cast<const std::int8_t*>(data_)[i];
    }
    return 0;
}

double MLMultiArray::value(std::span<const std::int64_t> index) const { return value(offset(index)); }

namespace {
template <typename I>
I saturate(double number)
{
    // NaN is the one value unequal to itself, and it becomes 0. The limits are handled before the
    // cast because converting an out-of-range floating-point number to an integer is undefined.
    // For int8, 300 becomes 127, -200 becomes -128, and 2.9 is cut to 2.
    if (number != number) return 0;
    if (number <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (number >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(number);
}
} // namespace

void MLMultiArray::setValue(std::size_t i, double number)
{
    if (i >= count_) throw std::out_of_range("MLMultiArray: element " + std::to_string(i) + " outside " + shapeText(shape_));
    switch (dataType_) {
    case MLMultiArrayDataType::float16: static_cast<Float16*>(data_)[i] = Float16::fromFloat(static_cast<float>(number)); break;
    case MLMultiArrayDataType::float32: static_cast<float*>(data_)[i] = static_cast<float>(number); break;
    case MLMultiArrayDataType::float64: static_cast<double*>(data_)[i] = number; break;
    case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(data_)[i] = saturate<std::int32_t>(number); break;
    case MLMultiArrayDataType::int8: static_cast<std::int8_t*>(data_)[i] = saturate<std::int8_t>(number); break;
    }
}

void MLMultiArray::setValue(std::span<const std::int64_t> index, double number) { setValue(offset(index), number); }

MLMultiArray MLMultiArray::copy() const
{
    // The constructor allocates fresh storage, so writes to the result do not reach this array.
    // Plain assignment would share the elements.
    MLMultiArray result(shape_, dataType_);
    if (byteCount() > 0) std::memcpy(result.data_, data_, byteCount());
    return result;
}

} // namespace platform::coreml
