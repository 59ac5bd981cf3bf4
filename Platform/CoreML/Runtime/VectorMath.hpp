#pragma once

#include <cstdint>

// Inner loops of the kernels, with AVX2/FMA/F16C versions chosen at run time when the CPU has
// them and plain loops otherwise.
namespace platform::coreml::runtime::vectormath {

// out[k] = exp(x[k] - shift); returns the sum of out. Relative error about 2e-7.
float expShifted(const float* x, float shift, float* out, std::int64_t n) noexcept;

// out[k] = x[k] * Phi(x[k]) (gelu, exact form through an erfc approximation of relative error
// about 1e-6).
void geluExact(const float* x, float* out, std::int64_t n) noexcept;

// Rows [rowBegin, rowEnd) of y = W * X for a half-precision row-major W of `cols` columns and
// `n` vectors X (vector t at x + t * cols): y[r * rowStride + t * vectorStride] = dot(W[r], X[t]).
// Each row of W is read once for all vectors.
void halfMatVec(const std::uint16_t* w, std::int64_t cols, std::int64_t rowBegin, std::int64_t rowEnd, const float* x, std::int64_t n,
                float* y, std::int64_t rowStride, std::int64_t vectorStride) noexcept;

// Sum of a[k] * b[k].
[[nodiscard]] float dot(const float* a, const float* b, std::int64_t n) noexcept;

// Widens half-precision bits to floats.
void widenHalves(const std::uint16_t* bits, float* out, std::int64_t n) noexcept;

// Whether the AVX2 versions run (when the CPU has them); off forces the plain loops, so that
// tests cover both on any machine.
void setVectorUnitsEnabled(bool enabled) noexcept;

} // namespace platform::coreml::runtime::vectormath
