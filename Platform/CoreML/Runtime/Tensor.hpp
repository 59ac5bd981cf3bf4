#pragma once

#include "Platform/CoreML/Runtime/DataType.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml::runtime {

using Shape = std::vector<std::int64_t>;

[[nodiscard]] std::int64_t elementCount(const Shape& shape) noexcept;
[[nodiscard]] std::string shapeText(const Shape& shape);
[[nodiscard]] Shape contiguousStrides(const Shape& shape);

// Thrown when a shape-only run reaches an element that was never computed.
struct MissingData : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "value not computed"; }
};

// A value while the program runs. Float types hold fp32 elements, integers and booleans
// int32 elements (both four bytes), strings a list of texts. Copies share elements;
// a tensor without elements carries only its shape (shape checking at load, and the value of
// a cache merge its products read as terms, see CacheMergeTerms).
class Tensor {
public:
    Tensor() = default;

    // Uninitialised elements of the storage kind of `type`.
    static Tensor allocate(DataType type, Shape shape);
    static Tensor zeros(DataType type, Shape shape);
    // A tensor with a shape but no elements.
    static Tensor shapeOnly(DataType type, Shape shape);
    static Tensor scalar(DataType type, double value);
    static Tensor ints(const std::vector<std::int32_t>& values, DataType type = DataType::int32);
    static Tensor floats(const std::vector<float>& values, Shape shape, DataType type = DataType::fp32);
    static Tensor strings(std::vector<std::string> values, Shape shape);
    // A float tensor held as IEEE half-precision bits (fp16 weights and inputs: half the memory
    // and half the bytes a matrix-vector product reads). f() widens it once, on first use.
    static Tensor halves(DataType type, Shape shape, const std::uint16_t* bits);
    // Elements owned elsewhere (a caller's input array), read in place: four-byte elements of
    // the storage kind of `type`, or half-precision bits for `halfBits`. The owner must leave
    // them unchanged while the tensor is in use.
    static Tensor borrowed(DataType type, Shape shape, std::shared_ptr<void> elements, bool halfBits);
    // Uninitialised half-precision elements, to be filled through writableHalfBits().
    static Tensor allocateHalves(DataType type, Shape shape);
    // The same values held as half-precision bits (exact for values already rounded to half).
    [[nodiscard]] Tensor toHalves() const;

    [[nodiscard]] DataType dtype() const noexcept { return dtype_; }
    [[nodiscard]] StorageKind kind() const noexcept { return storageKind(dtype_); }
    [[nodiscard]] const Shape& shape() const noexcept { return shape_; }
    [[nodiscard]] std::size_t rank() const noexcept { return shape_.size(); }
    [[nodiscard]] std::int64_t dim(std::size_t i) const noexcept { return shape_[i]; }
    [[nodiscard]] std::int64_t numel() const noexcept { return elementCount(shape_); }
    [[nodiscard]] bool hasData() const noexcept { return storage_ != nullptr || text_ != nullptr || half_ != nullptr; }
    // Shape-only runs mark values they could not work out.
    [[nodiscard]] bool unknown() const noexcept { return unknown_; }
    void setUnknown() noexcept { unknown_ = true; }

    // Element access; throws MissingData for a shape-only tensor. Only one of f/i applies.
    [[nodiscard]] float* f() { return static_cast<float*>(checked()); }
    [[nodiscard]] const float* f() const { return static_cast<const float*>(checked()); }
    [[nodiscard]] std::int32_t* i() { return static_cast<std::int32_t*>(checked()); }
    [[nodiscard]] const std::int32_t* i() const { return static_cast<const std::int32_t*>(checked()); }
    [[nodiscard]] const std::vector<std::string>& texts() const;
    // The half-precision bits of a tensor made by halves(), else null.
    [[nodiscard]] const std::uint16_t* halfBits() const noexcept;
    [[nodiscard]] std::uint16_t* writableHalfBits() noexcept { return const_cast<std::uint16_t*>(halfBits()); }
    // The stored elements as bytes (half bits when held as halves); empty without elements.
    [[nodiscard]] std::span<const std::byte> elementBytes() const;

    // Element as double whatever the storage (for small parameter tensors).
    [[nodiscard]] double number(std::int64_t index) const;
    [[nodiscard]] std::vector<std::int64_t> toInt64s() const;
    [[nodiscard]] std::vector<float> toFloats() const;

    // The same elements seen with another shape of the same element count.
    [[nodiscard]] Tensor reshaped(Shape shape) const;
    // The same elements with another declared type of the same storage kind.
    [[nodiscard]] Tensor retyped(DataType type) const;
    // `shape` elements starting `offset` elements in, sharing this tensor's storage (a
    // contiguous slice); needs a tensor with elements (half-precision ones stay so).
    [[nodiscard]] Tensor view(std::int64_t offset, Shape shape) const;
    // An independent copy.
    [[nodiscard]] Tensor clone() const;
    // By owner, so that views at an offset count as sharing.
    [[nodiscard]] bool sharesStorage(const Tensor& other) const noexcept;

private:
    struct HalfStore;

    [[nodiscard]] void* checked() const
    {
        if (storage_) return storage_.get();
        if (half_) return widened();
        throw MissingData();
    }
    [[nodiscard]] void* widened() const;

    DataType dtype_ = DataType::fp32;
    Shape shape_;
    std::shared_ptr<void> storage_;
    std::shared_ptr<const std::vector<std::string>> text_;
    std::shared_ptr<HalfStore> half_;
    bool unknown_ = false;
};

} // namespace platform::coreml::runtime
