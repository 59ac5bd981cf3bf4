#pragma once

namespace kestrow {

// x rounded to `decimals` places, halves away from zero, all in single
// precision: rounded(0.125f, 2) == 0.13f.
[[nodiscard]] float rounded(float value, int decimals) noexcept;

} // namespace kestrow
