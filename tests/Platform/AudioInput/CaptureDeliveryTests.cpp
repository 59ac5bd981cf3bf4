/*
 * Drives CaptureDelivery from the test thread and checks what its delivery thread hands out.
 * Interleaved samples go in through push(); they come out as per-channel buffers in one callback,
 * and the other callback receives the number of buffers lost. HeldConsumer blocks the first
 * callback at chosen buffers, so a test can fill the ring at a known moment instead of relying on
 * timing. Its mutex and condition variable guard everything the two threads share.
 */
#include "Platform/AudioInput/CaptureDelivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A consumer that holds the delivery thread inside chosen buffers until told
// to go on, so the test decides when the ring is full.
class HeldConsumer {
public:
    explicit HeldConsumer(std::vector<std::size_t> holdAt) : holdAt_(std::move(holdAt)) {}

    void onBuffer(const PCMBuffer& buffer)
    {
        std::unique_lock lock(mutex_);
        firstSamples_.push_back(buffer.channelData(0)[0]);
        secondSamples_.push_back(buffer.channelData(1)[0]);
        // The buffer just recorded has index size - 1, counted over delivered buffers, not pushed
        // ones. Holding at {0, 4} therefore stops at the first and the fifth delivery.
        if (std::find(holdAt_.begin(), holdAt_.end(), firstSamples_.size() - 1) != holdAt_.end()) {
            held_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, so release() can take it while the delivery thread is
            // stopped here.
            changed_.wait(lock, [&] { return !held_; });
        }
    }
    void onDrops(std::uint64_t count)
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(count);
        changed_.notify_all();
    }

    // Generous waits: they end as soon as the delivery thread gets there.
    bool waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return held_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    bool waitForReports(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return reports_.size() >= count; });
    }
    std::vector<float> firstSamples()
    {
        std::lock_guard lock(mutex_);
        return firstSamples_;
    }
    std::vector<float> secondSamples()
    {
        std::lock_guard lock(mutex_);
        return secondSamples_;
    }
    std::vector<std::uint64_t> reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::vector<std::size_t> holdAt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<float> firstSamples_;
    std::vector<float> secondSamples_;
    std::vector<std::uint64_t> reports_;
};

// Two frames of two channels, interleaved: channel 0 holds id, channel 1 -id.
std::vector<float> buffer(float id) { return {id, -id, id, -id}; }

TEST(CaptureDeliveryTest, DropsWhenTheRingIsFullAreCountedAndReportedOncePerBurst)
{
    constexpr std::size_t kRingBuffers = 3;
    // Lives outside the block because the callbacks refer to it and may still run while delivery
    // is being destroyed.
    HeldConsumer consumer({0, 4});
    {
        CaptureDelivery delivery(
            {16000, 2}, 2, kRingBuffers, [&](const PCMBuffer& b) { consumer.onBuffer(b); },
            [&](std::uint64_t count) { consumer.onDrops(count); });
        float id = 0;
        const auto push = [&] { delivery.push(buffer(id++).data(), 2); };

        // First burst: buffer 0 holds the delivery, 1-3 fill the ring, 4 and 5 are dropped.
        push();
        // Buffer 0 must have left the ring before the next five pushes. If it still held a slot,
        // only two of them would fit and three would be dropped.
        ASSERT_TRUE(consumer.waitUntilHeld());
        for (int i = 0; i < 5; ++i) push();
        EXPECT_EQ(delivery.droppedBuffers(), 2u);
        consumer.release();
        // The report shows that the first burst is over. Without this wait buffer 6 could still
        // meet a full ring.
        ASSERT_TRUE(consumer.waitForReports(1));

        // Second burst: buffer 6 (the fifth delivered) holds it, 7-9 fill the ring, 10 is dropped.
        push();
        ASSERT_TRUE(consumer.waitUntilHeld());
        for (int i = 0; i < 4; ++i) push();
        // This is a running total, 2 + 1, while the reports checked below count each burst
        // separately.
        EXPECT_EQ(delivery.droppedBuffers(), 3u);
        consumer.release();
        ASSERT_TRUE(consumer.waitForReports(2));
    }
    EXPECT_EQ(consumer.reports(), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(consumer.firstSamples(), (std::vector<float>{0, 1, 2, 3, 6, 7, 8, 9}));
    EXPECT_EQ(consumer.secondSamples(), (std::vector<float>{0, -1, -2, -3, -6, -7, -8, -9}));
}

TEST(CaptureDeliveryTest, BuffersLeftInTheRingAreDeliveredBeforeTheEnd)
{
    std::vector<float> delivered;
    std::vector<std::uint64_t> reports;
    {
        // The callbacks write both vectors without a lock. That works because the vectors are read
        // only after the block has destroyed delivery. Ten buffers cannot fill a ring of 64, so no
        // drop is expected.
        CaptureDelivery delivery(
            {16000, 2}, 2, 64, [&](const PCMBuffer& b) { delivered.push_back(b.channelData(0)[0]); },
            [&](std::uint64_t count) { reports.push_back(count); });
        for (float id = 0; id < 10; ++id) delivery.push(buffer(id).data(), 2);
    }
    EXPECT_EQ(delivered, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(reports.empty());
}

} // namespace
} // namespace platform
