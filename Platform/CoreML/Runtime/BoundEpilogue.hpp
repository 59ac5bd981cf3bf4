#pragma once

#include "Platform/CoreML/Runtime/Epilogue.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace platform::coreml::runtime {

// A result's epilogue during one run, its addends at hand: the one routine that finishes the
// blocks of a result (rows of a gemm as they complete, pieces of a matrix-vector product, a
// convolution's bias pass, a whole result).
class BoundEpilogue {
public:
    // `addends`: the value of each add step, in order, each already checked to broadcast to the
    // result's shape without widening it. `alphaApplied`: the product multiplied its sums by
    // alpha() itself, so a leading scale is not applied again.
    BoundEpilogue(const Epilogue& epilogue, const Tensor& result, std::span<const Tensor* const> addends, bool alphaApplied);

    [[nodiscard]] bool empty() const noexcept { return first_ >= epilogue_->steps.size(); }
    [[nodiscard]] bool has(Epilogue::Kind kind) const noexcept;
    // The factor the product multiplies its sums by (see Epilogue::alpha).
    [[nodiscard]] float alpha() const noexcept { return epilogue_->alpha(); }

    // Applies the steps to `count` elements at `block`, complete values of the result whose
    // first is element `first` of the result (row-major): whole rows when it has a softmax.
    void apply(float* block, std::int64_t first, std::int64_t count) const noexcept;
    // Applies the steps to the whole result of `count` elements at `values`, on all threads.
    void applyToAll(float* values, std::int64_t count) const;

private:
    // Applies the steps, one after the other, to `count` elements.
    void applySteps(float* block, std::int64_t first, std::int64_t count) const noexcept;

    // An addend's elements as the result's positions read them.
    struct Addend {
        // Of the result's shape (element i for position i), one row for every row (an attention
        // mask of one value per key), or broadcast otherwise.
        enum class Layout : std::uint8_t { sameShape, oneRow, broadcast };
        const float* values = nullptr;
        Layout layout = Layout::sameShape;
        // For broadcast: the result's leading dimensions, the addend's strides over them, and
        // its stride along a row.
        Shape leading;
        Shape strides;
        std::int64_t inner = 0;
        void addTo(float* block, std::int64_t first, std::int64_t count, std::int64_t columns) const noexcept;
    };

    const Epilogue* epilogue_;
    std::size_t first_ = 0;
    std::int64_t columns_ = 1;
    // Elements given all steps before the next ones are started: few enough to stay in the
    // first-level cache between the steps (a block of a large product is megabytes), whole
    // rows for a softmax.
    std::int64_t piece_ = 1;
    std::array<Addend, Epilogue::kMaxAdditions> addends_;
};

} // namespace platform::coreml::runtime
