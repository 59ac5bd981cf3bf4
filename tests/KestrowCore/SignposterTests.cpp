/*
 * Checks which signpost events reach a collector and what a second end of one interval produces.
 * The collector is shared through a static call, so the test installs it after one interval has
 * begun and clears it before ending that one. What remains is two begins followed by three ends.
 */
#include "KestrowCore/Signposter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "KestrowCore/Logging.hpp"

namespace kestrow {
namespace {

TEST(SignposterTest, EndingAnIntervalTwiceIsReportedWhileTracing)
{
    const Signposter& signposter = Logging::TranscribeTask::signposter();
    const auto untraced = Logging::beginSignpost("Decode", signposter);
    std::vector<SignpostEvent> events;
    Signposter::setCollector([&](const SignpostEvent& event) { events.push_back(event); });
    const auto first = Logging::beginSignpost("Decode", signposter);
    const auto second = Logging::beginSignpost("Decode", signposter);
    Logging::endSignpost("Decode", first, signposter);
    Logging::endSignpost("Decode", first, signposter);
    Logging::endSignpost("Decode", second, signposter);
    // The lambda holds events by reference, so it is removed before the vector goes away. The end
    // of untraced that follows must add nothing to the five.
    Signposter::setCollector({});
    Logging::endSignpost("Decode", untraced, signposter);

    EXPECT_NE(first.signpostID(), second.signpostID());
    EXPECT_NE(untraced.signpostID(), first.signpostID());
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2].id, first.signpostID());
    EXPECT_EQ(events[2].message, "");
    EXPECT_EQ(events[3].message, "[Error] Interval already ended");
    EXPECT_EQ(events[4].id, second.signpostID());
    EXPECT_EQ(events[4].message, "");
    EXPECT_EQ(events[0].category, "TranscribeTask");
    EXPECT_EQ(events[0].subsystem, "com.kestrow.vocalith");
}

} // namespace
} // namespace kestrow
