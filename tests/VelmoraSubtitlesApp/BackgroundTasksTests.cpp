/*
 * Checks the queue behind BackgroundTasks: jobs run one at a time in the order given, an exception
 * ends just the job that threw it, and destruction requests a stop, drops waiting jobs and waits
 * for the running one. BlockingJob holds the worker at a known point, which lets the destruction
 * tests act while a job is surely running.
 */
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
        // The counter rises before the throw, so jobs 0, 2, 4 and 6 count too.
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

// A job that only a stop request ends; started() returns once it runs.
class BlockingJob {
public:
    BackgroundTasks::Job job()
    {
        // Captures this, so the BlockingJob must outlive the tasks that run it.
        return [this](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            started_ = true;
            wake_.notify_all();
            // The predicate is never true, so a stop request alone ends the wait; the overload
            // taking a stop_token needs condition_variable_any.
            wake_.wait(lock, stop, [] { return false; });
            stopped_ = stop.stop_requested();
        };
    }
    void waitUntilStarted()
    {
        std::unique_lock lock(mutex_);
        // The flag is checked under the mutex, so a job that began earlier is not missed.
        wake_.wait(lock, [this] { return started_; });
    }
    [[nodiscard]] bool stopped() const { return stopped_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool started_ = false;
    std::atomic<bool> stopped_{false};
};

TEST(BackgroundTasksTest, DestructionStopsARunningJobAndWaitsForIt)
{
    BlockingJob blocking;
    {
        BackgroundTasks tasks;
        tasks.start(blocking.job());
        blocking.waitUntilStarted();
    }
    EXPECT_TRUE(blocking.stopped());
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
            // A failed exchange reloads most, so the loop ends once the stored maximum is at least
            // now.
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
    BlockingJob blocking;
    {
        BackgroundTasks tasks;
        tasks.start(blocking.job());
        for (int i = 0; i < 10; ++i) tasks.start([&ran](std::stop_token) { ++ran; });
        // The single worker is now held in the first job, so none of the ten behind it can have
        // started.
        blocking.waitUntilStarted();
    }
    EXPECT_EQ(ran.load(), 0);
}

} // namespace
} // namespace velmora::app
