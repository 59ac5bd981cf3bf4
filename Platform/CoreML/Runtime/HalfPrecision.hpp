#pragma once

#include <bit>
#include <cstdint>

// Conversions between floats and IEEE binary16 bits: the runtime stores fp16 weights and
// values as these bits, and the multi-array wrapper reads and writes them.
namespace platform::coreml::runtime {

// Round to nearest, ties to even; overflow becomes infinity. A NaN stays NaN, quiet, with the
// upper bits of its payload, as the processor's conversion gives it: the vector loops and the
// scalar ones then give the same bits wherever an element falls.
inline std::uint16_t floatToHalfBits(float value) noexcept
{
    std::uint32_t f = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = f & 0x80000000u;
    f ^= sign;
    std::uint32_t out;
    if (f >= 0x47800000u) { // 65536.0f and above, infinities and NaNs
        out = f > 0x7f800000u ? 0x7e00u | ((f >> 13) & 0x3ffu) : 0x7c00u;
    } else if (f < 0x38800000u) {                              // below the smallest normal half: let the FPU round the subnormal
        const float magic = std::bit_cast<float>(0x3f000000u); // 0.5f: aligns 2^-24 to the last mantissa bit
        const float shifted = std::bit_cast<float>(f) + magic;
        out = std::bit_cast<std::uint32_t>(shifted) - 0x3f000000u;
    } else {
        const std::uint32_t mantissaOdd = (f >> 13) & 1u;
        f += 0xc8000fffu; // rebias exponent (15 - 127) << 23, plus rounding constant
        f += mantissaOdd;
        out = f >> 13;
    }
    return static_cast<std::uint16_t>(out | (sign >> 16));
}

inline float halfBitsToFloat(std::uint16_t h) noexcept
{
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    const std::uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0) {
        const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f; // 2^-24
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign);
    }
    if (exponent == 31) { // infinity, or a NaN made quiet as by the processor's conversion
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa != 0 ? 0x400000u : 0u) | (mantissa << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// The value a float takes when stored as half precision.
inline float roundToHalf(float value) noexcept { return halfBitsToFloat(floatToHalfBits(value)); }

} // namespace platform::coreml::runtime
