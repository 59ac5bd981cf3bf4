#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::app {
namespace {

using projecttest::coreApplication;
using projecttest::processEventsUntil;

TEST(WorkerTasksTest, DeliversTheResultOnTheContextsThread)
{
    coreApplication();
    QObject context;
    WorkerTasks tasks(context);
    std::optional<int> delivered;
    QThread* deliveryThread = nullptr;
    QThread* workThread = nullptr;
    const auto handle = tasks.start(
        [&workThread](std::stop_token) {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](TaskOutcome<int>& outcome) {
            deliveryThread = QThread::currentThread();
            delivered = outcome.value();
        });
    ASSERT_TRUE(processEventsUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(*delivered, 42);
    EXPECT_EQ(deliveryThread, context.thread());
    EXPECT_NE(workThread, context.thread());
    EXPECT_TRUE(handle.isFinished());
}

TEST(WorkerTasksTest, AnExceptionComesBackAsTheOutcome)
{
    coreApplication();
    QObject context;
    WorkerTasks tasks(context);
    std::string message;
    tasks.start([](std::stop_token) -> int { throw std::runtime_error("сбой"); },
                [&message](TaskOutcome<int>& outcome) {
                    try {
                        (void)outcome.value();
                    } catch (const std::runtime_error& error) {
                        message = error.what();
                    }
                });
    ASSERT_TRUE(processEventsUntil([&] { return !message.empty(); }));
    EXPECT_EQ(message, "сбой");
}

// A cancelled task sees its stop token and delivers nothing, even when its
// result was already on its way to the main thread.
TEST(WorkerTasksTest, ACancelledTaskDeliversNothing)
{
    coreApplication();
    QObject context;
    WorkerTasks tasks(context);
    std::promise<void> started;
    std::atomic<bool> sawStop = false;
    bool delivered = false;
    auto waiting = tasks.start(
        [&](std::stop_token stop) {
            started.set_value();
            while (!stop.stop_requested()) {
                std::this_thread::yield();
            }
            sawStop = true;
        },
        [&delivered](TaskOutcome<std::monostate>&) { delivered = true; });
    started.get_future().wait();
    waiting.cancel();
    tasks.waitUntilIdle();
    EXPECT_TRUE(sawStop);

    auto finished = tasks.start([](std::stop_token) { return 1; }, [&delivered](TaskOutcome<int>&) { delivered = true; });
    tasks.waitUntilIdle(); // the delivery is queued, not yet run
    finished.cancel();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(finished.isCancelled());
}

// The owner's end stops a task that would otherwise never return.
TEST(WorkerTasksTest, DestructionStopsRunningWork)
{
    coreApplication();
    QObject context;
    std::atomic<bool> sawStop = false;
    {
        WorkerTasks tasks(context);
        tasks.start(
            [&sawStop](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    std::this_thread::yield();
                }
                sawStop = true;
            },
            [](TaskOutcome<std::monostate>&) {});
    }
    EXPECT_TRUE(sawStop);
}

TEST(ClockTest, ManualClockRunsDueTimersInOrder)
{
    ManualClock clock;
    std::vector<std::string> fired;
    clock.singleShot(std::chrono::milliseconds(300), [&fired] { fired.push_back("300"); });
    auto cancelled = clock.singleShot(std::chrono::milliseconds(100), [&fired] { fired.push_back("cancelled"); });
    clock.singleShot(std::chrono::milliseconds(100), [&] {
        fired.push_back("100");
        clock.singleShot(std::chrono::milliseconds(50), [&fired] { fired.push_back("150"); });
    });
    cancelled.cancel();
    EXPECT_EQ(clock.pendingTimers(), 2U);
    const auto start = clock.now();
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(fired, (std::vector<std::string>{"100", "150"}));
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(200));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(fired.back(), "300");
    EXPECT_EQ(clock.pendingTimers(), 0U);
}

TEST(ClockTest, SystemClockTimersRunThroughTheEventLoop)
{
    coreApplication();
    SystemClock clock;
    bool fired = false;
    bool cancelledFired = false;
    const auto timer = clock.singleShot(std::chrono::milliseconds(1), [&fired] { fired = true; });
    auto cancelled = clock.singleShot(std::chrono::milliseconds(1), [&cancelledFired] { cancelledFired = true; });
    cancelled.cancel();
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(processEventsUntil([&] { return fired; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(cancelledFired);
    EXPECT_FALSE(timer.isActive());
}

TEST(MainThreadTest, RunIsDroppedWithItsContext)
{
    coreApplication();
    bool ran = false;
    {
        QObject context;
        std::thread([&context, &ran] { MainThread::run(context, [&ran] { ran = true; }); }).join();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace velmora::app
