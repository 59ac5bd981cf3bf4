#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Single-precision passes over a vocabulary of logits. They run once or twice per
// decoded token over some 52,000 values, so they work several lanes at a time.
namespace vocalith::VectorMath {

// Index of the first largest value, NaNs skipped; 0 for an empty span.
[[nodiscard]] std::size_t argmax(std::span<const float> values) noexcept;

// Largest of values[i] * scale, NaNs skipped; minus infinity for an empty span.
[[nodiscard]] float maxScaled(std::span<const float> values, float scale) noexcept;

// log(sum(exp(values[i] * scale))) within a few ulp: minus infinity when every value is
// minus infinity (or the span is empty).
[[nodiscard]] float logSumExp(std::span<const float> values, float scale = 1.0f) noexcept;
// The same when the largest scaled value is known already (finite, and at least every
// values[i] * scale).
[[nodiscard]] float logSumExp(std::span<const float> values, float scale, float largest) noexcept;

} // namespace vocalith::VectorMath
