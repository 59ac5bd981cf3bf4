#include "VelmoraSubtitlesApp/BackgroundTasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace velmora::app {
namespace {

TEST(BackgroundTasksTest, WaitUntilIdleWaitsForEveryJobAndSwallowsTheirExceptions)
{
    BackgroundTasks tasks;
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        tasks.start([&done, i](std::stop_token) {
            ++done;
            if (i % 2 == 0) throw std::runtime_error("dropped");
        });
    }
    tasks.waitUntilIdle();
    EXPECT_EQ(done.load(), 8);
    // Still usable after jobs that threw.
    tasks.start([&done](std::stop_token) { ++done; });
    tasks.waitUntilIdle();
    EXPECT_EQ(done.load(), 9);
}

TEST(BackgroundTasksTest, DestructionStopsARunningJobAndWaitsForIt)
{
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable_any wake;
    bool started = false;
    {
        BackgroundTasks tasks;
        tasks.start([&](std::stop_token stop) {
            std::unique_lock lock(mutex);
            started = true;
            wake.notify_all();
            // Only a stop request ends this job.
            wake.wait(lock, stop, [] { return false; });
            stopped = stop.stop_requested();
        });
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return started; });
    }
    EXPECT_TRUE(stopped.load());
}

// One worker: a burst of jobs never becomes a burst of threads or connections.
TEST(BackgroundTasksTest, JobsRunOneAfterAnotherInTheirOrder)
{
    BackgroundTasks tasks;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    for (int i = 0; i < 50; ++i) {
        tasks.start([&, i](std::stop_token) {
            const int now = ++running;
            int most = mostAtOnce.load();
            while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {}
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            --running;
        });
    }
    tasks.waitUntilIdle();
    EXPECT_EQ(mostAtOnce.load(), 1);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(BackgroundTasksTest, DestructionDropsTheJobsStillWaiting)
{
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::condition_variable_any wake;
    bool started = false;
    {
        BackgroundTasks tasks;
        tasks.start([&](std::stop_token stop) {
            std::unique_lock lock(mutex);
            started = true;
            wake.notify_all();
            wake.wait(lock, stop, [] { return false; });
        });
        for (int i = 0; i < 10; ++i) tasks.start([&ran](std::stop_token) { ++ran; });
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return started; });
    }
    EXPECT_EQ(ran.load(), 0);
}

} // namespace
} // namespace velmora::app
