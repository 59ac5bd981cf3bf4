#pragma once

#include "Platform/CoreML/Runtime/DataType.hpp"

#include <cstdint>
#include <vector>

namespace platform::coreml::runtime {

// What happens to a result after its operation's own arithmetic, in order: the rounding of an
// fp16 result to half precision, and the operations a matrix product or convolution took in at
// load (see the absorb passes). A kernel applies it to each block of its result as soon as the
// block is complete, while it is in cache (BoundEpilogue); results are those of the separate
// operations bit for bit, since each step reads the values as the separate operation would
// (rounded to half precision for an fp16 result) and an fp16 result is rounded after each.
struct Epilogue {
    enum class Kind : std::uint8_t {
        // To half precision, as an fp16 result is stored.
        roundToHalf,
        // Times a power of two. As the first step (an fp32 result's) it is the product's own
        // factor, sgemm's alpha, which is exact; after the rounding of an fp16 result it is a
        // step of its own (scaling first would give other values at the ends of the range).
        scale,
        // Plus an addend of the result's shape or broadcast to it (an attention mask, a residual).
        add,
        // Softmax over the last axis.
        softmax,
        // Exact gelu.
        gelu,
    };
    struct Step {
        Kind kind = Kind::roundToHalf;
        // For scale.
        float factor = 1.0f;
        // For add: the node's input holding the addend.
        int input = -1;
    };
    // At most this many additions (BoundEpilogue keeps their values at hand).
    static constexpr int kMaxAdditions = 2;

    std::vector<Step> steps;

    // What a result of `type` starts with: its rounding when it is fp16, else nothing.
    [[nodiscard]] static Epilogue forResult(DataType type);
    // Appends `step` to the epilogue of a result of `type`, rounded after it when fp16.
    void append(Step step, DataType type);
    [[nodiscard]] bool has(Kind kind) const noexcept;
    [[nodiscard]] bool empty() const noexcept { return steps.empty(); }
    // Whether it is the rounding to half precision alone.
    [[nodiscard]] bool onlyRoundsToHalf() const noexcept { return steps.size() == 1 && steps[0].kind == Kind::roundToHalf; }
    // The factor a product multiplies its sums by: the scale that comes first, else 1.
    [[nodiscard]] float alpha() const noexcept;
};

} // namespace platform::coreml::runtime
