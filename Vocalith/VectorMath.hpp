#pragma once

#include <cstddef>
#include <span>

// Single-precision reductions over a vocabulary of logits, written as plain
// loops the compiler vectorises: they run once or twice per decoded token over
// some 52,000 values.
namespace vocalith::VectorMath {

// Index of the first largest value; 0 for an empty span.
[[nodiscard]] std::size_t argmax(std::span<const float> values) noexcept;

// Largest of values[i] * scale; minus infinity for an empty span.
[[nodiscard]] float maxScaled(std::span<const float> values, float scale) noexcept;

// log(sum(exp(values[i] * scale))): minus infinity when every value is minus
// infinity (or the span is empty).
[[nodiscard]] float logSumExp(std::span<const float> values, float scale = 1.0f) noexcept;

} // namespace vocalith::VectorMath
