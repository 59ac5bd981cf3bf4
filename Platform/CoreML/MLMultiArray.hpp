#pragma once

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/MLMultiArrayDataType.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace platform::coreml {

// An n-dimensional array of numbers. Copies share the elements, like references to
// one platform object; `copy()` makes an independent array. Storage is 64-byte aligned,
// row-major and zero-filled when created.
class MLMultiArray {
public:
    // An empty float32 array of shape [0].
    MLMultiArray();
    // Throws std::invalid_argument for a negative dimension or an unknown data type.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    [[nodiscard]] const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    [[nodiscard]] const std::vector<std::int64_t>& strides() const noexcept { return strides_; }
    [[nodiscard]] MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    // Number of elements.
    [[nodiscard]] std::size_t count() const noexcept { return count_; }
    [[nodiscard]] std::size_t byteCount() const noexcept { return count_ * byteSize(dataType_); }

    [[nodiscard]] void* dataPointer() noexcept { return data_; }
    [[nodiscard]] const void* dataPointer() const noexcept { return data_; }

    // Typed element access; T must be the element type (Float16 for float16).
    // Throws std::invalid_argument otherwise.
    template <typename T>
    [[nodiscard]] T* data()
    {
        checkElementType<T>();
        return static_cast<T*>(data_);
    }
    template <typename T>
    [[nodiscard]] const T* data() const
    {
        checkElementType<T>();
        return static_cast<const T*>(data_);
    }

    // Element at a linear (row-major) position, converted to double; throws std::out_of_range.
    [[nodiscard]] double operator[](std::size_t linearIndex) const { return value(linearIndex); }
    [[nodiscard]] double value(std::size_t linearIndex) const;
    // Element at an index path; throws std::out_of_range when the path leaves the array.
    [[nodiscard]] double value(std::span<const std::int64_t> index) const;
    // Stores a number converted to the element type (half precision rounds to nearest even).
    void setValue(std::size_t linearIndex, double number);
    void setValue(std::span<const std::int64_t> index, double number);

    // Offset in elements of an index path; throws std::out_of_range when it leaves the array.
    [[nodiscard]] std::size_t offset(std::span<const std::int64_t> index) const;

    // An independent array with the same shape, type and elements.
    [[nodiscard]] MLMultiArray copy() const;
    // The elements, shared with this array (the model runtime reads inputs in place).
    [[nodiscard]] std::shared_ptr<void> sharedElements() const noexcept { return std::shared_ptr<void>(storage_, data_); }
    // Whether both arrays are views of the same elements.
    [[nodiscard]] bool sharesStorage(const MLMultiArray& other) const noexcept { return storage_ == other.storage_; }

    template <typename T>
    [[nodiscard]] static constexpr bool isElementType(MLMultiArrayDataType type) noexcept
    {
        if constexpr (std::is_same_v<T, Float16>) return type == MLMultiArrayDataType::float16;
        else if constexpr (std::is_same_v<T, float>) return type == MLMultiArrayDataType::float32;
        else if constexpr (std::is_same_v<T, double>) return type == MLMultiArrayDataType::float64;
        else if constexpr (std::is_same_v<T, std::int32_t>) return type == MLMultiArrayDataType::int32;
        else if constexpr (std::is_same_v<T, std::int8_t>) return type == MLMultiArrayDataType::int8;
        else return false;
    }

private:
    template <typename T>
    void checkElementType() const
    {
        if (!isElementType<T>(dataType_)) throwElementTypeMismatch();
    }
    [[noreturn]] void throwElementTypeMismatch() const;

    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_ = MLMultiArrayDataType::float32;
    std::size_t count_ = 0;
    std::shared_ptr<void> storage_;
    void* data_ = nullptr;
};

} // namespace platform::coreml
