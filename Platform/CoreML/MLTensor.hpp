#pragma once

#include "Platform/CoreML/MLMultiArray.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::coreml {

// Scalar types a tensor can hold.
enum class MLTensorScalarType { float16, float32, int32, int8 };

[[nodiscard]] std::string name(MLTensorScalarType type); // "Float16", "Float", "Int32", "Int8"

// An immutable shaped array of scalars. The elements are held in a multi-array that
// the tensor never hands out for writing.
class MLTensor {
public:
    MLTensor(std::vector<float> scalars, std::vector<std::int64_t> shape);
    MLTensor(std::vector<std::int32_t> scalars, std::vector<std::int64_t> shape);
    MLTensor(std::vector<Float16> scalars, std::vector<std::int64_t> shape);
    MLTensor(std::vector<std::int8_t> scalars, std::vector<std::int64_t> shape);
    // Copies the array's elements.
    explicit MLTensor(const MLMultiArray& array);

    [[nodiscard]] const std::vector<std::int64_t>& shape() const noexcept { return storage_.shape(); }
    [[nodiscard]] MLTensorScalarType scalarType() const noexcept { return scalarType_; }
    [[nodiscard]] std::size_t scalarCount() const noexcept { return storage_.count(); }

    // Row-major scalars; T must be the scalar type, else std::invalid_argument.
    template <typename T>
    [[nodiscard]] std::vector<T> scalars() const
    {
        const T* p = storage_.data<T>();
        return std::vector<T>(p, p + storage_.count());
    }

    // A fresh multi-array of the same shape and element type.
    [[nodiscard]] MLMultiArray shapedArray() const { return storage_.copy(); }

private:
    MLTensor(MLMultiArray storage, MLTensorScalarType type) : storage_(std::move(storage)), scalarType_(type) {}
    MLMultiArray storage_;
    MLTensorScalarType scalarType_;
};

} // namespace platform::coreml
