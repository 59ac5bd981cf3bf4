#include "Platform/CoreML/Runtime/BufferPool.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform::coreml::runtime {
namespace {

TEST(BufferPoolTest, ReusesReleasedBuffersOfAFittingSize)
{
    const auto pool = BufferPool::make();
    void* first = nullptr;
    {
        const auto buffer = pool->acquire(1 << 20);
        first = buffer.get();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u);
    }
    EXPECT_EQ(pool->cachedBytes(), std::size_t{1} << 20);
    {
        const auto again = pool->acquire((1 << 20) - 100); // same page-rounded size
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(pool->cachedBytes(), 0u);
        const auto other = pool->acquire(4 << 20); // nothing idle that fits
        EXPECT_NE(other.get(), first);
    }
    // The 4 MiB buffer is too large to stand in for 1 MiB; the 1 MiB one comes back.
    const auto reused = pool->acquire(1 << 20);
    EXPECT_EQ(reused.get(), first);
    EXPECT_EQ(pool->cachedBytes(), std::size_t{4} << 20);
}

TEST(BufferPoolTest, AllocatesLargeBuffersFromTheScopesPoolOnly)
{
    const auto pool = BufferPool::make();
    const auto small = BufferPool::kMinimumBytes - 1;
    const auto large = BufferPool::kMinimumBytes;
    // Outside a scope, and small buffers inside one, come from the general allocator.
    static_cast<void>(BufferPool::allocate(large));
    {
        const BufferPool::Scope scope(pool.get());
        const auto buffer = BufferPool::allocate(small);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % 64, 0u);
    }
    EXPECT_EQ(pool->cachedBytes(), 0u);
    {
        const BufferPool::Scope scope(pool.get());
        static_cast<void>(BufferPool::allocate(large));
    }
    EXPECT_EQ(pool->cachedBytes(), large);
}

TEST(BufferPoolTest, TensorsAllocatedInAScopeOutliveThePool)
{
    Tensor kept;
    {
        auto pool = BufferPool::make();
        const BufferPool::Scope scope(pool.get());
        kept = Tensor::zeros(DataType::fp32, {1 << 16});
        const Tensor small = Tensor::zeros(DataType::fp32, {4}); // below the pooled size
        pool.reset();
        kept.f()[0] = 1.0f;
        EXPECT_EQ(small.f()[3], 0.0f);
    }
    EXPECT_EQ(BufferPool::current(), nullptr);
    EXPECT_EQ(kept.f()[0], 1.0f);
}

} // namespace
} // namespace platform::coreml::runtime
