#pragma once

#include "Platform/CoreML/Runtime/Arithmetic.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// Inner loops of the kernels, with AVX2/FMA/F16C versions chosen at run time when the CPU has
// them and plain loops otherwise: the runtime's only vector code.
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

// out[j] = alpha * sum over p < rows of x[p * xStride] * H[p * ldh + j] for j < cols, H in half
// precision (attention scores of one query against a head's keys).
void vectorHalfMatrix(const float* x, std::int64_t xStride, const std::uint16_t* h, std::int64_t rows, std::int64_t cols, std::int64_t ldh,
                      float alpha, float* out) noexcept;

// o[k] = a[k * aStride] op b[k * bStride] for strides 0 or 1, each result rounded to half
// precision when `half` (vector loops for add, sub, mul and div).
void arithmetic(Arithmetic op, const float* a, std::int64_t aStride, const float* b, std::int64_t bStride, float* o, std::int64_t n,
                bool half) noexcept;

// One step of an elementwise program: value[inputs + j] = value[x] op value[y], where values
// below the program's input count are its inputs and the others earlier steps' results;
// rounded to half precision when `half`.
struct ElementwiseStep {
    Arithmetic op = Arithmetic::add;
    int x = 0;
    int y = 0;
    bool half = false;
};
// Where a program input's elements are: floats or half-precision bits, every element (stride
// 1) or one repeated (stride 0).
struct ElementwiseInput {
    const float* f = nullptr;
    const std::uint16_t* h = nullptr;
    std::int64_t stride = 1;
};
// Most inputs plus steps of one program.
inline constexpr std::size_t kMaxElementwiseValues = 18;

// Whether evaluateElementwise runs the steps in vector registers: the vector units are active
// and every step is add, sub, mul or div.
[[nodiscard]] bool elementwiseInRegisters(std::span<const ElementwiseStep> steps) noexcept;
// n elements of the program's last step, into `out` or as half-precision bits into `outHalf`:
// in registers 64 elements at a time (each input read once, the result written once, with
// streaming stores for 16-byte aligned halves), else and for the tail one element at a time.
void evaluateElementwise(std::span<const ElementwiseStep> steps, const ElementwiseInput* inputs, std::size_t inputCount, std::int64_t n,
                         float* out, std::uint16_t* outHalf) noexcept;

// Sum of a[k] * b[k].
[[nodiscard]] float dot(const float* a, const float* b, std::int64_t n) noexcept;

// Widens half-precision bits to floats.
void widenHalves(const std::uint16_t* bits, float* out, std::int64_t n) noexcept;
// Narrows floats to half-precision bits, rounded to nearest even.
void narrowToHalves(const float* values, std::uint16_t* bits, std::int64_t n) noexcept;
// Rounds floats in place to the values they take in half precision.
void roundToHalf(float* values, std::int64_t n) noexcept;

// Whether the CPU has AVX2, FMA and F16C, which the vector versions need (asked once, by the
// runtime's context, which decides whether they run).
[[nodiscard]] bool cpuHasVectorUnits() noexcept;

} // namespace platform::coreml::runtime::vectormath
