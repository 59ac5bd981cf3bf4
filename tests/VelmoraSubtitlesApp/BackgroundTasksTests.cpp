#include "VelmoraSubtitlesApp/BackgroundTasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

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

} // namespace
} // namespace velmora::app
