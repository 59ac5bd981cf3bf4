#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace platform::coreml::runtime
