#include "Platform/CoreML/Float16.hpp"

namespace platform::coreml {

void roundToHalf(float* values, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = halfBitsToFloat(floatToHalfBits(values[i]));
    }
}

} // namespace platform::coreml
