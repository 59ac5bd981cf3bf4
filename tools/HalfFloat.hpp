#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace velmora::tools {

// IEEE binary16 conversion for the generator. Kept apart from the runtime on purpose:
// the generated folders must not inherit the runtime's assumptions.
// Round to nearest, ties to even, straight from the double's bits (no double rounding
// through float); overflow gives infinity, NaN stays NaN.
inline std::uint16_t halfBitsFromDouble(double value) noexcept
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000u);
    const std::uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
    if (magnitude >= 0x7FF0000000000000ull) return static_cast<std::uint16_t>(sign | (magnitude > 0x7FF0000000000000ull ? 0x7E00u : 0x7C00u));
    const int exponent = static_cast<int>(magnitude >> 52) - 1023;
    if (exponent >= 16) return static_cast<std::uint16_t>(sign | 0x7C00u);
    const std::uint64_t mantissa = (magnitude & 0xFFFFFFFFFFFFFull) | (exponent > -1023 ? (1ull << 52) : 0ull);
    // Normal halves keep 11 significant bits; below 2^-14 the unit is 2^-24.
    const int shift = exponent >= -14 ? 42 : 28 - exponent;
    if (shift >= 64) return sign;
    const std::uint64_t kept = mantissa >> shift;
    const std::uint64_t rest = mantissa & ((1ull << shift) - 1);
    const std::uint64_t half = 1ull << (shift - 1);
    const std::uint64_t roundUp = (rest > half || (rest == half && (kept & 1u))) ? 1u : 0u;
    // The carry of a round-up runs into the exponent field (up to infinity), as it should.
    const std::uint64_t out = exponent >= -14 ? (static_cast<std::uint64_t>(exponent + 15) << 10) + (kept - 1024) + roundUp : kept + roundUp;
    return static_cast<std::uint16_t>(sign | out);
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
