/*
 * Implements the runtime's value type: a shape and an element type over storage that copies share.
 * A tensor holds four-byte elements, half-precision bits, strings, or nothing but its shape.
 * Half-precision bits are widened when floats are first asked for, and the result is kept for the
 * copies too. reshaped, retyped and view only make new handles, while clone copies the elements.
 * Writing to a tensor therefore also changes its copies.
 */
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include "Platform/CoreML/Runtime/BufferPool.hpp"
#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace platform::coreml::runtime {

std::int64_t elementCount(const Shape& shape) noexcept
{
    // Saturates instead of overflowing; shapes are checked against a far smaller limit.
    std::int64_t n = 1;
    // Zeros are looked for first, so that [2^40, 2^40, 0] counts as 0 and does not saturate. The
    // empty shape of a scalar gives 1.
    for (const auto d : shape) {
        if (d == 0) return 0;
    }
    for (const auto d : shape) {
        if (__builtin_mul_overflow(n, d, &n)) return std::numeric_limits<std::int64_t>::max();
    }
    return n;
}

std::string shapeText(const Shape& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// Strides in elements, with the last dimension varying fastest: [2, 3, 4] gives [12, 4, 1].
Shape contiguousStrides(const Shape& shape)
{
    Shape strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
    return strides;
}

namespace {
// Large buffers come from the running prediction's pool when there is one.
std::shared_ptr<void> allocateElements(std::int64_t count)
{
    // Caught before the cast, which would turn a negative count into a huge size.
    if (count < 0) throw std::length_error("negative element count");
    return BufferPool::allocate(static_cast<std::size_t>(count) * 4);
}
} // namespace

// Held by shared pointer so that tensor copies use one once_flag and one widened buffer. The bits
// stay after widening, for halfBits() and elementBytes().
struct Tensor::HalfStore {
    std::shared_ptr<void> bits;
    std::once_flag once;
    std::shared_ptr<void> floats;
};

// Copies the bits, so the caller's array may go away afterwards.
Tensor Tensor::halves(DataType type, Shape shape, const std::uint16_t* bits)
{
    Tensor t;
    t.dtype_ = type;
    t.shape_ = std::move(shape);
    if (t.kind() != StorageKind::f32) throw std::invalid_argument("Tensor::halves: not a float type");
    const auto count = static_cast<std::size_t>(t.numel());
    auto store = std::make_shared<HalfStore>();
    store->bits = BufferPool::allocate(count * 2);
    if (count > 0) {
        auto* to = static_cast<std::uint16_t*>(store->bits.get());
        parallelFor(static_cast<std::int64_t>(count), std::int64_t{1} << 18, [&](std::int64_t begin, std::int64_t end) {
            std::memcpy(to + begin, bits + begin, static_cast<std::size_t>(end - begin) * 2);
        });
    }
    t.half_ = std::move(store);
    return t;
}

// Takes the pointer without copying. Half-precision bits go into a HalfStore, so f() widens into a
// separate buffer and leaves the owner's array as it was.
Tensor Tensor::borrowed(DataType type, Shape shape, std::shared_ptr<void> elements, bool halfBits)
{
    Tensor t;
    t.dtype_ = type;
    t.shape_ = std::move(shape);
    if (type == DataType::string) throw std::invalid_argument("Tensor::borrowed: strings are not supported");
    if (halfBits) {
        if (t.kind() != StorageKind::f32) throw std::invalid_argument("Tensor::borrowed: half-precision bits need a float type");
        auto store = std::make_shared<HalfStore>();
        store->bits = std::move(elements);
        t.half_ = std::move(store);
    } else {
        t.storage_ = std::move(elements);
    }
    return t;
}

// Fill the bits before the first call of f(): widening happens once, and later changes to the bits
// do not reach the floats.
Tensor Tensor::allocateHalves(DataType type, Shape shape)
{
    Tensor t;
    t.dtype_ = type;
    t.shape_ = std::move(shape);
    if (t.kind() != StorageKind::f32) throw std::invalid_argument("Tensor::allocateHalves: not a float type");
    auto store = std::make_shared<HalfStore>();
    store->bits = BufferPool::allocate(static_cast<std::size_t>(t.numel()) * 2);
    t.half_ = std::move(store);
    return t;
}

Tensor Tensor::toHalves() const
{
    // Tensors already held as halves and those without four-byte float elements (integers,
    // strings, shape-only) are returned as they are.
    if (half_ || !storage_ || kind() != StorageKind::f32) return *this;
    Tensor t = allocateHalves(dtype_, shape_);
    const float* from = static_cast<const float*>(storage_.get());
    std::uint16_t* to = t.writableHalfBits();
    parallelFor(numel(), std::int64_t{1} << 17,
                [&](std::int64_t begin, std::int64_t end) { vectormath::narrowToHalves(from + begin, to + begin, end - begin); });
    return t;
}

const std::uint16_t* Tensor::halfBits() const noexcept { return half_ ? static_cast<const std::uint16_t*>(half_->bits.get()) : nullptr; }

// Fills the shared store although it is const. call_once makes threads that ask together wait for
// one conversion; if that throws, the next call tries again. numel() of the tensor that asks first
// sets the buffer size, so tensors on one store must have equal counts.
void* Tensor::widened() const
{
    std::call_once(half_->once, [this] {
        const auto count = static_cast<std::size_t>(numel());
        half_->floats = BufferPool::allocate(count * 4);
        const auto* bits = static_cast<const std::uint16_t*>(half_->bits.get());
        auto* floats = static_cast<float*>(half_->floats.get());
        parallelFor(static_cast<std::int64_t>(count), std::int64_t{1} << 17,
                    [&](std::int64_t begin, std::int64_t end) { vectormath::widenHalves(bits + begin, floats + begin, end - begin); });
    });
    return half_->floats.get();
}

std::span<const std::byte> Tensor::elementBytes() const
{
    if (half_) return {static_cast<const std::byte*>(half_->bits.get()), static_cast<std::size_t>(numel()) * 2};
    if (storage_) return {static_cast<const std::byte*>(storage_.get()), static_cast<std::size_t>(numel()) * 4};
    return {};
}

Tensor Tensor::allocate(DataType type, Shape shape)
{
    Tensor t;
    t.dtype_ = type;
    t.shape_ = std::move(shape);
    if (type == DataType::string) {
        // The list is const and holds empty texts; strings() is the way to make one with contents.
        t.text_ = std::make_shared<const std::vector<std::string>>(static_cast<std::size_t>(t.numel()));
    } else {
        t.storage_ = allocateElements(t.numel());
    }
    return t;
}

Tensor Tensor::zeros(DataType type, Shape shape)
{
    Tensor t = allocate(type, std::move(shape));
    if (t.storage_) std::memset(t.storage_.get(), 0, static_cast<std::size_t>(t.numel()) * 4);
    return t;
}

Tensor Tensor::shapeOnly(DataType type, Shape shape)
{
    Tensor t;
    t.dtype_ = type;
    t.shape_ = std::move(shape);
    return t;
}

Tensor Tensor::scalar(DataType type, double value)
{
    Tensor t = allocate(type, {});
    if (t.kind() == StorageKind::f32) t.f()[0] = static_cast<float>(value);
    else t.i()[0] = value != value ? 0 : static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
    return t;
}

Tensor Tensor::ints(const std::vector<std::int32_t>& values, DataType type)
{
    Tensor t = allocate(type, {static_cast<std::int64_t>(values.size())});
    if (!values.empty()) std::memcpy(t.i(), values.data(), values.size() * 4);
    return t;
}

Tensor Tensor::floats(const std::vector<float>& values, Shape shape, DataType type)
{
    Tensor t = allocate(type, std::move(shape));
    if (static_cast<std::size_t>(t.numel()) != values.size()) throw std::invalid_argument("Tensor::floats: count mismatch");
    if (!values.empty()) std::memcpy(t.f(), values.data(), values.size() * 4);
    return t;
}

Tensor Tensor::strings(std::vector<std::string> values, Shape shape)
{
    Tensor t;
    t.dtype_ = DataType::string;
    t.shape_ = std::move(shape);
    if (static_cast<std::size_t>(t.numel()) != values.size()) throw std::invalid_argument("Tensor::strings: count mismatch");
    t.text_ = std::make_shared<const std::vector<std::string>>(std::move(values));
    return t;
}

const std::vector<std::string>& Tensor::texts() const
{
    if (!text_) throw MissingData();
    return *text_;
}

// The index must be below numel(). On a half-precision tensor this widens all elements, not just
// one.
double Tensor::number(std::int64_t index) const
{
    if (kind() == StorageKind::f32) return f()[index];
    if (kind() == StorageKind::i32) return i()[index];
    throw std::invalid_argument("a string value where a number is needed");
}

std::vector<std::int64_t> Tensor::toInt64s() const
{
    std::vector<std::int64_t> out(static_cast<std::size_t>(numel()));
    if (kind() == StorageKind::i32) {
        const auto* p = i();
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = p[k];
    } else if (kind() == StorageKind::f32) {
        const auto* p = f();
        // Fractions are cut off toward zero (-2.7 gives -2), NaN becomes 0, and the clamp keeps
        // the cast inside the int64 range.
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] = p[k] != p[k] ? 0 : static_cast<std::int64_t>(std::clamp(p[k], -9.0e15f, 9.0e15f));
    } else {
        throw std::invalid_argument("a string value where integers are needed");
    }
    return out;
}

std::vector<float> Tensor::toFloats() const
{
    std::vector<float> out(static_cast<std::size_t>(numel()));
    if (kind() == StorageKind::f32) {
        if (!out.empty()) std::memcpy(out.data(), f(), out.size() * 4);
    } else if (kind() == StorageKind::i32) {
        const auto* p = i();
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<float>(p[k]);
    } else {
        throw std::invalid_argument("a string value where numbers are needed");
    }
    return out;
}

// The caller must keep the element count equal, as reshapeKernel checks beforehand; a
// half-precision copy stays on the same HalfStore.
Tensor Tensor::reshaped(Shape shape) const
{
    Tensor t = *this;
    t.shape_ = std::move(shape);
    return t;
}

// Only the label changes and no element is converted, so another storage kind would misread the
// bits.
Tensor Tensor::retyped(DataType type) const
{
    Tensor t = *this;
    t.dtype_ = type;
    return t;
}

// The caller must keep offset and shape within this tensor's elements.
Tensor Tensor::view(std::int64_t offset, Shape shape) const
{
    Tensor t = *this;
    t.shape_ = std::move(shape);
    if (half_) {
        // A store of its own over the same bits; it widens only its own part when asked.
        auto store = std::make_shared<HalfStore>();
        // This shared_ptr points into the buffer but shares ownership of the whole, so a view may
        // outlive its source tensor. Offset 10 is 20 bytes in here, and 40 for four-byte elements.
        store->bits = std::shared_ptr<void>(half_->bits, static_cast<char*>(half_->bits.get()) + offset * 2);
        t.half_ = std::move(store);
        return t;
    }
    if (!storage_) throw std::invalid_argument("Tensor::view: no elements of its own");
    t.storage_ = std::shared_ptr<void>(storage_, static_cast<char*>(storage_.get()) + offset * 4);
    return t;
}

bool Tensor::sharesStorage(const Tensor& other) const noexcept
{
    // Two pointers have the same owner when neither orders before the other. Two empty pointers
    // would pass that test too, hence a && b.
    const auto same = [](const auto& a, const auto& b) { return a && b && !a.owner_before(b) && !b.owner_before(a); };
    return same(storage_, other.storage_) || (half_ && other.half_ && same(half_->bits, other.half_->bits));
}

// Half-precision tensors are copied as bits, without widening. A tensor without elements has
// nothing to copy and is returned as it is.
Tensor Tensor::clone() const
{
    if (!hasData()) return *this;
    if (dtype_ == DataType::string) return strings(*text_, shape_);
    if (half_) return halves(dtype_, shape_, halfBits());
    Tensor t = allocate(dtype_, shape_);
    if (numel() > 0) std::memcpy(t.storage_.get(), checked(), static_cast<std::size_t>(numel()) * 4);
    return t;
}

} // namespace platform::coreml::runtime
