/*
 * Checks how work crosses onto the main thread: results of background tasks, actions posted to a
 * queue, and the timers of a manual and a system clock. What another thread posts runs only while
 * the test's own thread processes Qt events, so the tests start work, then pump events, and only
 * then judge the outcome. The pause between finished work and its delivery is used on purpose:
 * cancelling there, or destroying the queue there, must keep the pending callback from running.
 */
#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

using projecttest::coreApplication;
using projecttest::processEventsUntil;

TEST(WorkerTasksTest, DeliversTheResultOnTheContextsThread)
{
    coreApplication();
    MainThreadQueue queue;
    WorkerTasks tasks(queue);
    std::optional<int> delivered;
    QThread* deliveryThread = nullptr;
    // Needs no atomic: the worker writes it before its result is handed over, and the test reads
    // it only after the delivery has run.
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
    // Must be an ASSERT, because the next line dereferences the optional, which is undefined while
    // it is empty.
    ASSERT_TRUE(processEventsUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(*delivered, 42);
    EXPECT_EQ(deliveryThread, queue.thread());
    EXPECT_NE(workThread, queue.thread());
    EXPECT_TRUE(handle.isFinished());
}

TEST(WorkerTasksTest, AnExceptionComesBackAsTheOutcome)
{
    coreApplication();
    MainThreadQueue queue;
    WorkerTasks tasks(queue);
    std::string message;
    // A body that only throws would deduce void as its return type, so the written `int` is what
    // makes the outcome a TaskOutcome<int>.
    tasks.start([](std::stop_token) -> int { throw std::runtime_error("сбой"); },
                [&message](TaskOutcome<int>& outcome) {
                    // The exception thrown on the worker is raised again by value(), here on the
                    // delivery's side. A non-empty message then ends the wait below.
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
    MainThreadQueue queue;
    WorkerTasks tasks(queue);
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
    // Without this wait the cancel could come before the task has begun, and the loop that sets
    // sawStop might never be entered.
    started.get_future().wait();
    waiting.cancel();
    // Returns once the work has ended, so sawStop is final when it is read.
    tasks.waitUntilIdle();
    EXPECT_TRUE(sawStop);

    // The second half cancels after the work is done, when no stop token can help: the queued
    // delivery itself has to notice the cancel.
    auto finished = tasks.start([](std::stop_token) { return 1; }, [&delivered](TaskOutcome<int>&) { delivered = true; });
    tasks.waitUntilIdle(); // the delivery is queued, not yet run
    finished.cancel();
    // Gives the queued delivery its chance to run. Both tasks share `delivered`, so the check
    // below covers the first one as well.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(finished.isCancelled());
}

// The owner's end stops a task that would otherwise never return.
TEST(WorkerTasksTest, DestructionStopsRunningWork)
{
    coreApplication();
    MainThreadQueue queue;
    std::atomic<bool> sawStop = false;
    {
        // The inner block ends the owner while its task still loops. The check after it holds only
        // if the destructor both requests the stop and waits for the task to return.
        WorkerTasks tasks(queue);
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
    // Starts a further timer from inside a callback, at clock time 100, so that one is due at 100
    // + 50 = 150.
    clock.singleShot(std::chrono::milliseconds(100), [&] {
        fired.push_back("100");
        clock.singleShot(std::chrono::milliseconds(50), [&fired] { fired.push_back("150"); });
    });
    cancelled.cancel();
    EXPECT_EQ(clock.pendingTimers(), 2U);
    const auto start = clock.now();
    // The step to 200 passes 100 and 150, so the timer created during the step fires within it,
    // while 300 stays pending.
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(fired, (std::vector<std::string>{"100", "150"}));
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(200));
    // 200 + 100 lands exactly on 300: a timer due at the very end of a step fires in that step.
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
    // One more pass, since the cancelled timer was due at the same time and might otherwise merely
    // be late.
    QCoreApplication::processEvents();
    EXPECT_FALSE(cancelledFired);
    EXPECT_FALSE(timer.isActive());
}

// Actions from several threads run on the queue's thread, each thread's in
// its order.
TEST(MainThreadQueueTest, RunsActionsFromOtherThreadsInOrder)
{
    coreApplication();
    MainThreadQueue queue;
    std::vector<std::pair<int, int>> ran;
    // Plain variables suffice here because the actions run on the queue's thread, which is also
    // the one that reads them.
    bool allOnQueueThread = true;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 3; ++thread) {
        threads.emplace_back([&, thread] {
            for (int index = 0; index < 100; ++index) {
                // `thread` and `index` are copied, as the action runs after the loops that own
                // them have moved on.
                queue.run([&, thread, index] {
                    allOnQueueThread = allOnQueueThread && QThread::currentThread() == queue.thread();
                    ran.emplace_back(thread, index);
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(processEventsUntil([&] { return ran.size() == 300; }));
    EXPECT_TRUE(allOnQueueThread);
    // The three threads may interleave freely, so each thread's indexes are picked out and checked
    // alone.
    for (int thread = 0; thread < 3; ++thread) {
        std::vector<int> order;
        for (const auto& [from, index] : ran) {
            if (from == thread) {
                order.push_back(index);
            }
        }
        EXPECT_TRUE(std::ranges::is_sorted(order));
    }
}

TEST(MainThreadQueueTest, ActionsNotYetRunAreDroppedWithTheQueue)
{
    coreApplication();
    bool ran = false;
    {
        MainThreadQueue queue;
        // Joined before the queue's scope ends, and no events are processed in between, so the
        // action is still pending when the queue is destroyed.
        std::thread([&queue, &ran] { queue.run([&ran] { ran = true; }); }).join();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// A throwing action neither unwinds into the event loop nor costs the actions
// queued after it their turn.
TEST(MainThreadQueueTest, AThrowingActionLeavesTheRestOfTheBatchToRun)
{
    coreApplication();
    MainThreadQueue queue;
    std::vector<int> ran;
    std::thread([&] {
        queue.run([&] { ran.push_back(1); });
        queue.run([] { throw std::runtime_error("the disk is gone"); });
        // An int is no std::exception, so a handler for that type alone would let this one
        // through.
        queue.run([] { throw 42; });
        queue.run([&] { ran.push_back(2); });
    }).join();
    bool done = false;
    EXPECT_NO_THROW(done = processEventsUntil([&] { return ran.size() == 2; }));
    EXPECT_TRUE(done);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// The model's queue writes the cause into the session log.
TEST(MainThreadQueueTest, TheModelLogsWhatAnActionThrew)
{
    projecttest::ModelFixture fixture;
    auto model = fixture.make();
    bool after = false;
    std::thread([&] {
        model->mainThread().run([] { throw std::runtime_error("the disk is gone"); });
        // Runs after the throwing action, so once `after` is true the failure has already been
        // handled and its line can be checked.
        model->mainThread().run([&] { after = true; });
    }).join();
    bool done = false;
    EXPECT_NO_THROW(done = processEventsUntil([&] { return after; }));
    EXPECT_TRUE(done);
    // Stops the test here, as back() on an empty list is undefined.
    ASSERT_FALSE(model->logLines().empty());
    EXPECT_TRUE(model->logLines().back().ends_with("] ОШИБКА: the disk is gone")) << model->logLines().back();
}

} // namespace
} // namespace velmora::app
