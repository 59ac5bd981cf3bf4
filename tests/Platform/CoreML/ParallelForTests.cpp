#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::coreml::runtime {
namespace {

TEST(ParallelForTest, CoversEveryIndexOnceFromManyCallersAtOnce)
{
    // Several threads (like concurrent predictions) each spread their own loop, and a body that
    // spreads a loop itself runs that one in place.
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&failures, t] {
            for (int round = 0; round < 50; ++round) {
                const std::int64_t count = 1000 + 37 * round + t;
                std::vector<int> hits(static_cast<std::size_t>(count), 0);
                parallelFor(count, 16, [&](std::int64_t begin, std::int64_t end) {
                    for (std::int64_t k = begin; k < end; ++k) ++hits[static_cast<std::size_t>(k)];
                    parallelFor(4, 1, [&](std::int64_t, std::int64_t) {});
                });
                for (const int h : hits) {
                    if (h != 1) ++failures;
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
    int calls = 0;
    parallelFor(0, 1, [&](std::int64_t, std::int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ParallelForTest, ThreadLimitBoundsTheThreadsOfALoop)
{
    const int before = threadLimit();
    for (const int cap : {1, 2}) {
        SCOPED_TRACE(cap);
        setThreadLimit(cap);
        EXPECT_EQ(threadLimit(), std::min<int>(cap, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))));
        std::mutex mutex;
        std::set<std::thread::id> seen;
        parallelFor(4096, 1, [&](std::int64_t, std::int64_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
        EXPECT_LE(seen.size(), static_cast<std::size_t>(cap));
        if (cap == 1) {
            EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
        }
    }
    setThreadLimit(0);
    EXPECT_EQ(threadLimit(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    setThreadLimit(before);
}

TEST(ParallelForTest, ManyTinyLoopsSlowPiecesAndNestedLoopsAllFinish)
{
    // Loops are opened to each idle worker on a line of its own and the caller may go to sleep
    // waiting for the last piece: many short loops posted from several threads at once (one
    // holds the workers, the others run in place), loops whose pieces outlast the caller's
    // watch so that it sleeps, and loops nested in bodies, which run serially.
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&failures, t] {
            for (int round = 0; round < 1500; ++round) {
                const std::int64_t count = 2 + (round * 7 + t) % 40;
                std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
                parallelFor(count, 1, [&](std::int64_t begin, std::int64_t end) {
                    for (std::int64_t k = begin; k < end; ++k) hits[static_cast<std::size_t>(k)].fetch_add(1);
                });
                for (const auto& h : hits) {
                    if (h.load() != 1) ++failures;
                }
            }
        });
    }
    callers.emplace_back([&failures] {
        for (int round = 0; round < 6; ++round) {
            std::atomic<std::int64_t> sum{0};
            parallelFor(64, 1, [&](std::int64_t begin, std::int64_t end) {
                std::this_thread::sleep_for(std::chrono::microseconds(700));
                for (std::int64_t k = begin; k < end; ++k) sum += k;
            });
            if (sum.load() != 64 * 63 / 2) ++failures;
        }
    });
    callers.emplace_back([&failures] {
        for (int round = 0; round < 100; ++round) {
            std::atomic<int> inner{0};
            std::atomic<int> elsewhere{0};
            parallelFor(16, 1, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t k = begin; k < end; ++k) {
                    const auto self = std::this_thread::get_id();
                    parallelFor(50, 1, [&](std::int64_t b, std::int64_t e) {
                        if (std::this_thread::get_id() != self) ++elsewhere;
                        inner += static_cast<int>(e - b);
                    });
                }
            });
            if (inner.load() != 16 * 50 || elsewhere.load() != 0) ++failures;
        }
    });
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ParallelForTest, LoopsTileTheirRangeOnceWhileWorkersSleepAndAreWoken)
{
    // Between rounds the workers fall asleep; the caller wakes one, the woken wake the others.
    // Whoever takes part, every loop finishes (a lost wake of a waiting caller would hang it),
    // its pieces tile the range once, no more of them than the grain allows, on no more threads
    // than the limit. How many workers actually help depends on the machine's load, so it is
    // not asserted. In the later rounds another thread asks for wakes meanwhile.
    constexpr std::int64_t count = 32;
    constexpr std::int64_t grain = 3;
    std::atomic<bool> done{false};
    std::thread waker;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        if (round == 8) {
            waker = std::thread([&done] {
                while (!done.load()) {
                    wakeWorkers();
                    std::this_thread::sleep_for(std::chrono::microseconds(700));
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (round % 2 == 0) wakeWorkers();
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::map<std::int64_t, std::int64_t> pieces; // begin -> end
        parallelFor(count, grain, [&](std::int64_t begin, std::int64_t end) {
            {
                const std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                EXPECT_TRUE(pieces.emplace(begin, end).second) << "piece at " << begin << " ran twice";
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        });
        std::int64_t covered = 0;
        for (const auto& [begin, end] : pieces) {
            EXPECT_EQ(begin, covered);
            EXPECT_LT(begin, end);
            covered = end;
        }
        EXPECT_EQ(covered, count);
        EXPECT_LE(static_cast<std::int64_t>(pieces.size()), (count + grain - 1) / grain);
        EXPECT_LE(threads.size(), static_cast<std::size_t>(threadLimit()));
    }
    done.store(true);
    waker.join();
}

TEST(ParallelForTest, AThrowingPieceReachesTheCallerAfterEveryOtherPieceRan)
{
    // The caller's body lives on its stack: the loop may only return when no thread runs it
    // any more, and a later loop on the same thread must still be split into pieces (not run
    // in one call, as a loop nested in a body is).
    for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> ran(64);
        auto body = [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) ran[static_cast<std::size_t>(i)].fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (begin <= 13 && 13 < end) throw std::runtime_error("piece failed");
        };
        EXPECT_THROW(parallelFor(64, 1, body), std::runtime_error);
        for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i].load(), 1) << i;
    }
    std::atomic<int> calls{0};
    parallelFor(64, 1, [&](std::int64_t, std::int64_t) { ++calls; });
    if (threadLimit() > 1) {
        EXPECT_GT(calls.load(), 1);
    }
}

} // namespace
} // namespace platform::coreml::runtime
