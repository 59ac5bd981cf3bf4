#include "KestrowCore/LoadModelsCoordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrow {
namespace {

// The first caller's operation waits at `release`; the second caller is let
// go only once it has joined, so that it must share the run.
struct SharedRun {
    LoadModelsCoordinator coordinator;
    std::latch started{1};
    std::latch release{1};
    std::atomic<int> runs{0};
    // Both callers catch this one object. Held here, it is freed after both
    // threads are joined: its reference count lives in libstdc++, which
    // ThreadSanitizer does not see, and would otherwise report the free.
    const std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("load failed"));

    // Returns once both callers are done.
    void twoCallers(bool fail, std::string& firstOutcome, std::string& secondOutcome)
    {
        const auto call = [&](std::string& outcome) {
            try {
                coordinator.run([&] {
                    ++runs;
                    started.count_down();
                    release.wait();
                    if (fail) std::rethrow_exception(failure);
                });
                outcome = "ok";
            } catch (const std::runtime_error& error) {
                outcome = error.what();
            }
        };
        std::jthread first([&] { call(firstOutcome); });
        started.wait();
        std::jthread second([&] { call(secondOutcome); });
        while (coordinator.joinedCallers() < 1) std::this_thread::yield();
        release.count_down();
    }
};

TEST(LoadModelsCoordinatorTest, ConcurrentCallersShareOneRunAndItsOutcomeAndTheNextCallRunsAgain)
{
    for (const bool fail : {false, true}) {
        std::string first;
        std::string second;
        SharedRun shared;
        shared.twoCallers(fail, first, second);
        EXPECT_EQ(shared.runs.load(), 1);
        const std::string expected = fail ? "load failed" : "ok";
        EXPECT_EQ(first, expected);
        EXPECT_EQ(second, expected);
        int runs = 0;
        shared.coordinator.run([&] { ++runs; });
        EXPECT_EQ(runs, 1);
    }
}

} // namespace
} // namespace kestrow
