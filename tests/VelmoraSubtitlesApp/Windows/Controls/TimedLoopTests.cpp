/*
 * Checks the repeating timed loop and the spring curve used for movement. The loop tests run on a
 * manual clock, so time passes only in advance() and the runs can be compared exactly, along with
 * the number of timers left pending. The spring test samples the curve directly and needs no
 * clock.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/TimedLoop.hpp"

#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Spring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora::app;
using namespace std::chrono_literals;

namespace {

TEST(TimedLoopTest, StepsRunAtTheirTimesAndThePassRepeats)
{
    ManualClock clock;
    std::vector<std::pair<long, std::string>> runs;
    const auto at = [&](const char* name) {
        // `name` is copied because it is a parameter of `at` and is gone once that returns; the
        // clock and the list outlive the loop and are held by reference.
        return [&, name] { runs.emplace_back((clock.now() - ManualClock::TimePoint{}) / 1ms, name); };
    };
    // Each duration is the wait before its own step: a at 0, b at 300, c at 300 + 200 = 500. The
    // last entry has no action and only fills the pass up to 1000, when a runs again.
    TimedLoop loop(clock, {{0ms, at("a")}, {300ms, at("b")}, {200ms, at("c")}, {500ms, {}}});
    loop.start();
    clock.advance(2500ms);
    // The run at 2500 is included: a step due exactly at the time advanced to still runs.
    const std::vector<std::pair<long, std::string>> expected = {{0, "a"},    {300, "b"},  {500, "c"},  {1000, "a"}, {1300, "b"},
                                                                {1500, "c"}, {2000, "a"}, {2300, "b"}, {2500, "c"}};
    EXPECT_EQ(runs, expected);
    // One timer at a time, never a pile of them.
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(TimedLoopTest, StoppingOrDroppingTheLoopCancelsItsTimer)
{
    ManualClock clock;
    int runs = 0;
    {
        TimedLoop loop(clock, {{100ms, [&] { ++runs; }}});
        loop.start();
        clock.advance(250ms);
        // Due at 100 and 200; the next would come at 300.
        EXPECT_EQ(runs, 2);
        loop.stop();
        EXPECT_FALSE(loop.isRunning());
        EXPECT_EQ(clock.pendingTimers(), 0u);
        // Started again so that leaving the block destroys a running loop, whose timer must go
        // with it.
        loop.start();
        EXPECT_TRUE(loop.isRunning());
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1000ms);
    EXPECT_EQ(runs, 2);
}

// A pass of zero length would repeat forever without the clock moving; an empty list adds up to
// zero as well.
TEST(TimedLoopTest, APassWithoutTimeIsRefused)
{
    ManualClock clock;
    EXPECT_THROW(TimedLoop(clock, {{0ms, [] {}}}), std::invalid_argument);
    EXPECT_THROW(TimedLoop(clock, {}), std::invalid_argument);
}

TEST(SpringTest, DampingDecidesTheOvershootAndEverySpringSettles)
{
    struct Case {
        Spring spring;
        bool overshoots;
    };
    // Damping, the second number, decides: 1.0 and 1.4 never pass the target, while 0.55, 0.65 and
    // 0.8 do.
    for (const Case& c :
         {Case{{0.45, 1.0}, false}, Case{{0.7, 0.65}, true}, Case{{0.5, 0.55}, true}, Case{{1.1, 0.8}, true}, Case{{0.4, 1.4}, false}}) {
        double highest = 0;
        double previous = 0;
        bool monotonic = true;
        for (double t = 0; t <= c.spring.settlingTime(); t += 0.001) {
            const double x = c.spring.position(t);
            highest = std::max(highest, x);
            // The tiny allowance absorbs rounding between samples where the curve is almost flat.
            monotonic = monotonic && x >= previous - 1e-12;
            previous = x;
        }
        EXPECT_EQ(highest > 1.001, c.overshoots) << c.spring.response << " " << c.spring.damping;
        EXPECT_EQ(monotonic, !c.overshoots) << c.spring.response << " " << c.spring.damping;
        EXPECT_NEAR(c.spring.position(c.spring.settlingTime()), 1.0, 0.002);
        EXPECT_EQ(c.spring.position(0), 0.0);
        EXPECT_LT(c.spring.settlingTime(), 5.0);
    }
}

} // namespace
