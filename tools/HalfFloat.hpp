#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace velmora::tools {

// IEEE binary16 conversion for the generator. Kept apart from the runtime on purpose:
// the generated folders must not inherit the runtime's assumptions.
inline std::uint16_t halfBitsFromDouble(double value) noexcept
{
    if (std::isnan(value)) return 0x7e00u;
    const std::uint16_t sign = std::signbit(value) ? 0x8000u : 0u;
    double magnitude = std::fabs(value);
    if (magnitude >= 65520.0) return static_cast<std::uint16_t>(sign | 0x7c00u); // rounds to infinity
    int exponent = 0;
    std::frexp(magnitude, &exponent); // magnitude = m * 2^exponent, m in [0.5, 1)
    // Spacing of representable values around `magnitude`: 2^(e-11) for normals, 2^-24 below 2^-14.
    const int quantumExponent = std::max(exponent - 11, -24);
    const double quantum = std::ldexp(1.0, quantumExponent);
    const double units = std::nearbyint(magnitude / quantum); // ties to even (default rounding mode)
    magnitude = units * quantum;
    if (magnitude == 0.0) return sign;
    if (magnitude >= 65520.0) return static_cast<std::uint16_t>(sign | 0x7c00u);
    std::frexp(magnitude, &exponent);
    if (exponent <= -14) { // subnormal: value = mantissa * 2^-24
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(units));
    }
    const int biased = exponent - 1 + 15;
    const auto mantissa = static_cast<std::uint32_t>(std::ldexp(magnitude, -(exponent - 1)) * 1024.0) - 1024u;
    return static_cast<std::uint16_t>(sign | (biased << 10) | mantissa);
}

inline double doubleFromHalfBits(std::uint16_t bits) noexcept
{
    const double sign = (bits & 0x8000u) ? -1.0 : 1.0;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    if (exponent == 0) return sign * std::ldexp(static_cast<double>(mantissa), -24);
    if (exponent == 31) return mantissa ? std::nan("") : sign * INFINITY;
    return sign * std::ldexp(static_cast<double>(1024 + mantissa), exponent - 25);
}

// The value a number takes once stored as half precision.
inline double roundToHalf(double value) noexcept { return doubleFromHalfBits(halfBitsFromDouble(value)); }

} // namespace velmora::tools
