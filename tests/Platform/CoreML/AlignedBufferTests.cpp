/*
 * Checks that sizes are rounded up to whole 64-byte lines and that allocations start on such a
 * line.
 */
#include "Platform/CoreML/Runtime/AlignedBuffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace platform::coreml::runtime {
namespace {

TEST(AlignedBufferTest, StartsOnACacheLineWithWholeLines)
{
    struct Case {
        std::size_t bytes;
        std::size_t size;
    };
    // Zero bytes still take one line. 65 spills into a second, giving 128, and 4097 needs 65
    // lines, giving 4160.
    for (const Case c : {Case{0, 64}, Case{1, 64}, Case{64, 64}, Case{65, 128}, Case{4096, 4096}, Case{4097, 4160}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(alignedSize(c.bytes), c.size);
        const AlignedBuffer buffer = allocateAligned(c.bytes);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % kCacheLine, 0u);
        std::memset(buffer.get(), 0xab, alignedSize(c.bytes)); // every rounded byte is ours
    }
}

} // namespace
} // namespace platform::coreml::runtime
