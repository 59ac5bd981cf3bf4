/*
 * Forwards the widening to the runtime's vector kernel, taking the element count from the input
 * span alone.
 */
#include "Platform/CoreML/Float16.hpp"

#include "Platform/CoreML/Runtime/VectorMath.hpp"

namespace platform::coreml {

void widenHalves(std::span<const std::uint16_t> halves, std::span<float> out) noexcept
{
    runtime::vectormath::widenHalves(halves.data(), out.data(), static_cast<std::int64_t>(halves.size()));
}

} // namespace platform::coreml
