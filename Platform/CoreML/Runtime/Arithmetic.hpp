#pragma once

#include <cmath>
#include <cstdint>

namespace platform::coreml::runtime {

// The binary arithmetic of the elementwise operations, of fused elementwise programs, of
// scatter modes and of the vector loops.
enum class Arithmetic : std::uint8_t { add, sub, mul, div, pow, maximum, minimum, floorDiv, mod };

// a op b in single precision: maximum and minimum take the number when one side is NaN, mod
// takes the sign of the divisor.
[[nodiscard]] inline float apply(Arithmetic op, float a, float b) noexcept
{
    switch (op) {
    case Arithmetic::add: return a + b;
    case Arithmetic::sub: return a - b;
    case Arithmetic::mul: return a * b;
    case Arithmetic::div: return a / b;
    case Arithmetic::pow: return std::pow(a, b);
    case Arithmetic::maximum: return std::fmax(a, b);
    case Arithmetic::minimum: return std::fmin(a, b);
    case Arithmetic::floorDiv: return std::floor(a / b);
    case Arithmetic::mod: {
        const float r = std::fmod(a, b);
        return (r != 0.0f && ((r < 0.0f) != (b < 0.0f))) ? r + b : r;
    }
    }
    return 0.0f;
}

} // namespace platform::coreml::runtime
