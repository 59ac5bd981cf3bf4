/*
 * Checks a helper that runs a callback for each index of a range over a limited number of workers.
 * The callbacks record what happened in counters declared by the test, which are read after
 * forEachIndex returns, so these checks rely on the call blocking until its work is done.
 */
#include "KestrowCore/BoundedWorkers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

// Counts the bodies running at once and keeps the largest count seen.
struct PeakCounter {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};

    void enter()
    {
        const int now = running.fetch_add(1) + 1;
        int seen = peak.load();
        // A failed exchange reloads seen, so the loop ends once another thread has stored a peak
        // at least as high as now.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
    }
    void leave() { running.fetch_sub(1); }
};

TEST(BoundedWorkersTest, EveryIndexRunsOnceAndNoMoreThanTheWorkersAtATime)
{
    struct Case {
        std::size_t count;
        std::size_t workers;
        int bound;
    };
    // Zero workers still has to run all five indexes, and 16 workers for four inputs can have at
    // most four bodies running.
    for (const Case c : {Case{0, 3, 0}, Case{1, 3, 1}, Case{20, 1, 1}, Case{20, 3, 3}, Case{5, 0, 5}, Case{4, 16, 4}}) {
        std::vector<std::atomic<int>> runs(c.count);
        PeakCounter counter;
        BoundedWorkers::forEachIndex(c.count, c.workers, [&](std::size_t index) {
            counter.enter();
            // Long enough for the other workers to come in while this one runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            runs[index].fetch_add(1);
            counter.leave();
        });
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << c.count << " inputs, " << c.workers << " workers, index " << i;
        }
        // An upper bound only, since the scheduler may not let the workers overlap.
        EXPECT_LE(counter.peak.load(), c.bound) << c.count << " inputs, " << c.workers << " workers";
    }
}

TEST(BoundedWorkersTest, OneWorkerRunsOnTheCallersThreadInOrder)
{
    // Neither order nor elsewhere is synchronised; that holds because a single worker must stay on
    // the calling thread.
    std::vector<std::size_t> order;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    BoundedWorkers::forEachIndex(4, 1, [&](std::size_t index) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        order.push_back(index);
    });
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(BoundedWorkersTest, AFailingIndexStopsNoOtherAndItsErrorReachesTheCaller)
{
    std::vector<std::atomic<int>> runs(10);
    try {
        BoundedWorkers::forEachIndex(10, 3, [&](std::size_t index) {
            // Counted before the throw, so index 4 also reaches one.
            runs[index].fetch_add(1);
            if (index == 4) throw std::runtime_error("input 4 failed");
        });
        FAIL() << "the failure was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "input 4 failed");
    }
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& run) { return run.load() == 1; }));
}

} // namespace
} // namespace kestrow
