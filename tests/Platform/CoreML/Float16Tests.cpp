#include "Platform/CoreML/Float16.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace platform::coreml {
namespace {

// Every half pattern, NaNs included, from an offset and to a length that leave a partial
// last group of eight: the same bits as the scalar conversion wherever an element falls.
TEST(Float16Test, WideningGivesTheScalarConversionsBitsForEveryHalf)
{
    std::vector<std::uint16_t> halves(65536 + 3);
    for (std::size_t i = 0; i < 65536; ++i) halves[i + 3] = static_cast<std::uint16_t>(i);
    for (const std::size_t offset : {0u, 3u}) {
        const auto in = std::span<const std::uint16_t>(halves).subspan(offset);
        std::vector<float> widened(in.size() + 1, -7.0f);
        widenHalves(in, std::span(widened).first(in.size()));
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(halfBitsToFloat(in[i])))
                << "offset " << offset << ", half bits " << in[i];
        }
        EXPECT_EQ(widened.back(), -7.0f) << "written past the end";
    }
}

} // namespace
} // namespace platform::coreml
