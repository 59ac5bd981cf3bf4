#pragma once

#include "Platform/CoreML/Runtime/HalfPrecision.hpp"

#include <cstdint>
#include <span>

namespace platform::coreml {

using runtime::floatToHalfBits;
using runtime::halfBitsToFloat;
using runtime::roundToHalf;

// IEEE binary16 value as stored in half-precision multi-arrays.
struct Float16 {
    std::uint16_t bits = 0;

    static constexpr Float16 fromBits(std::uint16_t b) noexcept { return Float16{b}; }
    static Float16 fromFloat(float value) noexcept { return Float16{floatToHalfBits(value)}; }
    [[nodiscard]] float toFloat() const noexcept { return halfBitsToFloat(bits); }

    friend bool operator==(Float16, Float16) = default;
};

// Half-precision bits to floats as halfBitsToFloat gives them, eight at a time where the
// processor converts them; `out` holds at least as many as `halves`.
void widenHalves(std::span<const std::uint16_t> halves, std::span<float> out) noexcept;

} // namespace platform::coreml
