/*
 * Checks that SampleRing accepts a buffer whole or not at all and returns samples in the order
 * they were pushed. The first test walks a small ring across its end on one thread; the second
 * runs one producer against one consumer.
 */
#include "Platform/AudioInput/SampleRing.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(SampleRingTest, PushesWholeBuffersAcrossTheEnd)
{
    SampleRing ring(5);
    std::vector<float> out(5);
    ASSERT_TRUE(ring.push(std::vector<float>{1, 2, 3}));
    // Sample 3 stays behind on purpose: it must come out ahead of the four pushed later.
    ASSERT_EQ(ring.pop({out.data(), 2}), 2u);
    // Three more fit only by wrapping round; four do not fit at all.
    EXPECT_FALSE(ring.push(std::vector<float>{9, 9, 9, 9, 9}));
    ASSERT_TRUE(ring.push(std::vector<float>{4, 5, 6, 7}));
    ASSERT_EQ(ring.pop(out), 5u);
    EXPECT_EQ(out, (std::vector<float>{3, 4, 5, 6, 7}));
    EXPECT_EQ(ring.pop(out), 0u);
    EXPECT_THROW(SampleRing(0), std::invalid_argument);
}

TEST(SampleRingTest, OneProducerAndOneConsumerKeepTheOrder)
{
    constexpr int kBuffers = 2000;
    constexpr std::size_t kFrames = 7;
    // 64 is not a multiple of 7, so buffers meet the end of the ring at changing positions. The
    // values stay below 14000, which float holds exactly, so plain equality works.
    SampleRing ring(64);
    std::thread producer([&] {
        for (int b = 0; b < kBuffers; ++b) {
            std::vector<float> buffer(kFrames);
            std::iota(buffer.begin(), buffer.end(), static_cast<float>(b * kFrames));
            while (!ring.push(buffer)) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<float> received;
    std::vector<float> out(10);
    while (received.size() < kBuffers * kFrames) {
        const std::size_t count = ring.pop(out);
        received.insert(received.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
        if (count == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    std::vector<float> expected(kBuffers * kFrames);
    std::iota(expected.begin(), expected.end(), 0.0f);
    EXPECT_EQ(received, expected);
}

} // namespace
} // namespace platform
