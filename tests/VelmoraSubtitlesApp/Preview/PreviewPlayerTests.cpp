/*
 * Drives the preview player with a fake backend and a hand-set clock, and checks which picture it
 * offers for a given time. A worker thread decodes into a bounded queue while the test thread
 * takes pictures with `currentFrame`, so the tests poll for a result and never expect one at once.
 * The fake backend's pictures stand a tenth of a second apart, which makes the right one for a
 * time easy to compute.
 */
#include "VelmoraSubtitlesApp/Preview/PreviewPlayer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "FakePreviewMedia.hpp"

namespace velmora::app {
namespace {

using previewtest::FakePlaybackClock;
using previewtest::FakePreviewBackend;

// The picture the main thread takes once the worker delivered one.
std::optional<platform::VideoFrame> awaitFrame(PreviewPlayer& player)
{
    // The 30 seconds only bound a failing run; a passing one returns with the first picture,
    // polled each millisecond.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto frame = player.currentFrame()) {
            return frame;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

class PreviewPlayerTest : public ::testing::Test {
protected:
    // Declared before the player, which is built from it. Members are destroyed in reverse order,
    // so the player goes first and the backend outlives it.
    FakePreviewBackend backend_;
    std::shared_ptr<FakePlaybackClock::State> clock_ = std::make_shared<FakePlaybackClock::State>();
    PreviewPlayer player_{backend_, std::make_unique<FakePlaybackClock>(clock_), 64, 64};
    const platform::PreviewComposition composition_{{platform::PreviewSegment{"/media/a.mov", 0, 10, 0, 0, true, true}}};
};

TEST_F(PreviewPlayerTest, EachSeekShowsItsOwnPictureNeverAnEarlierOnes)
{
    player_.load(composition_);
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anywhere(0, 9.9);
    for (int round = 0; round < 200; ++round) {
        // Every fourth just before a picture's time.
        const double target = round % 4 == 0 ? std::floor(anywhere(random) * 10) / 10 + 0.098 : anywhere(random);
        // For a target such as 3.498 the picture at 3.4 is expected, though 3.5 is only 2 ms away.
        player_.seek(target);
        // Seeks in quick succession too: only the last one's picture may show.
        if (round % 3 == 0) {
            player_.seek(anywhere(random));
            player_.seek(target);
        }
        const auto frame = awaitFrame(player_);
        ASSERT_TRUE(frame.has_value());
        // The picture on screen at the target, not the next one however close.
        ASSERT_DOUBLE_EQ(frame->time, std::floor(target * 10 + 1e-9) / 10) << "round " << round << " at " << target;
    }
}

TEST_F(PreviewPlayerTest, PlayingShowsThePictureTheClockHasReached)
{
    player_.load(composition_);
    player_.play();
    ASSERT_TRUE(awaitFrame(player_).has_value());
    for (const double at : {0.35, 0.8, 1.25}) {
        clock_->now = at;
        // The worker refills the queue as pictures are taken.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::optional<platform::VideoFrame> frame;
        while (std::chrono::steady_clock::now() < deadline) {
            frame = player_.currentFrame();
            // Older queued pictures may come out first, so the loop goes on until one less than a
            // tenth behind the clock appears. At 0.35 that rules out 0.2 and takes 0.3.
            if (frame && frame->time > at - 0.1) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(frame.has_value());
        EXPECT_LE(frame->time, at + 0.01);
        EXPECT_GT(frame->time, at - 0.1);
    }
    // Two seconds past the end of the ten-second composition: the position stops at 10 and does
    // not follow the clock.
    clock_->now = 12;
    EXPECT_DOUBLE_EQ(player_.position(), 10.0);
    EXPECT_FALSE(player_.isPlaying()) << "the end pauses";
}

TEST_F(PreviewPlayerTest, StandingStillDecodesNoFurtherThanTheQueue)
{
    player_.load(composition_);
    ASSERT_TRUE(awaitFrame(player_).has_value());
    // Time for the worker to run on, if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The picture taken above freed one place in the queue, hence one more than its capacity.
    EXPECT_LE(backend_.framesDecoded.load(), static_cast<int>(PreviewPlayer::kQueueCapacity) + 1);
}

TEST_F(PreviewPlayerTest, NothingLoadedPlaysNothing)
{
    player_.load(std::nullopt);
    player_.play();
    player_.seek(3);
    EXPECT_FALSE(player_.isPlaying());
    EXPECT_EQ(player_.position(), 0.0);
    EXPECT_FALSE(player_.currentFrame().has_value());
    // Neither play nor seek may start the clock when there is no composition.
    EXPECT_TRUE(clock_->starts.empty());
}

} // namespace
} // namespace velmora::app
