#include "VelmoraSubtitlesApp/Preview/OnDemandPlaybackClock.hpp"

#include <gtest/gtest.h>

#include "FakePreviewMedia.hpp"

namespace velmora::app {
namespace {

using previewtest::FakePlaybackClock;

platform::PreviewComposition composition(double seconds)
{
    return {.segments = {platform::PreviewSegment{.url = "clip.mov", .sourceStart = 0, .duration = seconds, .timelineStart = 0}}};
}

struct OnDemand {
    OnDemand()
        : clock([this] {
              ++made;
              return std::make_unique<FakePlaybackClock>(state);
          })
    {
    }
    std::shared_ptr<FakePlaybackClock::State> state = std::make_shared<FakePlaybackClock::State>();
    int made = 0;
    OnDemandPlaybackClock clock;
};

// Loading, selecting and stopping make no clock; the first playback makes one
// that plays the composition chosen last.
TEST(OnDemandPlaybackClockTest, TheClockIsMadeByTheFirstPlaybackWithTheLatestComposition)
{
    OnDemand subject;
    subject.clock.setComposition(composition(5));
    subject.clock.setComposition(composition(7));
    subject.clock.stop();
    EXPECT_EQ(subject.clock.position(), 0.0);
    EXPECT_EQ(subject.made, 0);

    subject.clock.start(2.5);
    EXPECT_EQ(subject.made, 1);
    ASSERT_EQ(subject.state->compositions.size(), 1U);
    EXPECT_EQ(subject.state->compositions.front(), composition(7));
    EXPECT_EQ(subject.state->starts, std::vector<double>{2.5});
    EXPECT_EQ(subject.clock.position(), 2.5);

    // Later calls reach the made clock; none makes another.
    subject.clock.stop();
    EXPECT_FALSE(subject.state->running);
    subject.clock.setComposition(std::nullopt);
    subject.clock.start(1);
    EXPECT_EQ(subject.made, 1);
    EXPECT_EQ(subject.state->compositions.back(), std::nullopt);
    EXPECT_EQ(subject.state->starts, (std::vector<double>{2.5, 1}));
}

// Without a composition before the first playback, the made clock is told there is none.
TEST(OnDemandPlaybackClockTest, AClockMadeBeforeAnyCompositionHasNone)
{
    OnDemand subject;
    subject.clock.start(0);
    ASSERT_EQ(subject.state->compositions.size(), 1U);
    EXPECT_EQ(subject.state->compositions.front(), std::nullopt);
}

} // namespace
} // namespace velmora::app
