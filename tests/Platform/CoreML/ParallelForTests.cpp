#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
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

} // namespace
} // namespace platform::coreml::runtime
