/*
 * Scales by a power of ten, rounds to a whole number and scales back.
 */
#include "KestrowCore/FloatExtensions.hpp"

#include <cmath>

namespace kestrow {

float rounded(float value, int decimals) noexcept
{
    const float scale = std::pow(10.0f, static_cast<float>(decimals));
    return std::round(value * scale) / scale;
}

} // namespace kestrow
