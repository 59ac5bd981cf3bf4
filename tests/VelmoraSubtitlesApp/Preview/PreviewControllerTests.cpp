/*
 * Drives the preview controller through preparing, playing, seeking and ticking without real media
 * or real waiting for its pauses. Preparing runs in the background, so tests wait for it to end
 * before they look at the duration, the error or the waveform. Pauses hang on a hand-advanced
 * clock, while the playback position is a number the tests write themselves. Files named "broken"
 * fail in the probe and those named "silent" in the audio plan, which gives the two ways a clip
 * gets skipped.
 */
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <cmath>
#include <limits>

#include "FakePreviewMedia.hpp"
#include "PreviewTestSupport.hpp"
#include "VelmoraCore/AudioExportError.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using previewtest::slice;
using previewtest::waitUntil;

// The controller is declared after everything it is given, and the localizer after the store it
// reads, since members are built in this order.
class PreviewControllerTest : public ::testing::Test {
protected:
    PreviewControllerTest()
    {
        previewtest::ensureApplication();
        controller_ = std::make_unique<PreviewController>(PreviewController::Services{
            .backend = backend_,
            .clock = clock_,
            .text = text_,
            .analytics = nullptr,
            .playbackClock = std::make_unique<previewtest::FakePlaybackClock>(playback_),
            .plan =
                [](const TimelineMediaSlice& slice, const platform::PreviewMediaInfo&) {
                    // Fails after a successful probe, so the clip is skipped for want of sound and
                    // not because its file cannot be opened.
                    if (slice.asset.url.filename().string().starts_with("silent")) {
                        throw AudioExportError::noAudioTrack(slice.asset.url);
                    }
                    return AudioRangePlan{0, slice.duration.seconds(), 3600};
                },
        });
    }

    ~PreviewControllerTest() override
    {
        // The gates open first, so no held probe is left waiting while the controller is taken
        // down.
        backend_.releaseAll();
        controller_.reset();
    }

    // An assertion here leaves just this helper; the test goes on after a timeout, with the
    // failure recorded.
    void prepared(const std::vector<TimelineMediaSlice>& slices)
    {
        controller_->prepare(slices);
        ASSERT_TRUE(waitUntil([&] { return !controller_->isPreparing(); }));
    }

    std::shared_ptr<SettingsStore> store_ = SettingsStore::inMemory();
    Localizer text_{std::make_shared<const StringTable>(), store_};
    previewtest::FakePreviewBackend backend_;
    ManualClock clock_;
    std::shared_ptr<previewtest::FakePlaybackClock::State> playback_ = std::make_shared<previewtest::FakePlaybackClock::State>();
    std::unique_ptr<PreviewController> controller_;
};

// The same text serves an empty project and one whose clips were all skipped.
const std::string kNoMedia = "Не удалось извлечь звук: нет доступных медиафрагментов для предпросмотра";

TEST_F(PreviewControllerTest, PlaySeeksBeforeTheRangeAndPausesAfterIt)
{
    struct Case {
        double duration;
        double start;
        double end;
        double seekTarget;
        int pauseAfterMs;
    };
    // Playback starts 0.2 s before the range, but not before 0, and pauses 0.25 s after it, but
    // not after the end of the media. For 5-7 that is 4.8 to 7.25, so 2450 ms. A start of 0.1 is
    // held at 0, giving 1250 ms. An empty range at 5 still plays 450 ms. With 59 s of media, 58-60
    // runs from 57.8 to 59, so 1200 ms without the full tail.
    for (const auto& c : {Case{60, 5, 7, 4.8, 2450}, Case{60, 0.1, 1, 0, 1250}, Case{60, 5, 5, 4.8, 450}, Case{59, 58, 60, 57.8, 1200}}) {
        SCOPED_TRACE(testing::Message() << c.duration << ": " << c.start << "-" << c.end);
        prepared({slice("clip.mov", 0, c.duration)});
        // The state is shared by all cases, so earlier starts must go before exactly one is
        // expected.
        playback_->starts.clear();
        controller_->play(c.start, c.end);
        ASSERT_EQ(playback_->starts.size(), 1u);
        EXPECT_NEAR(playback_->starts.front(), c.seekTarget, 1e-9);
        EXPECT_EQ(controller_->rate(), 1.0);
        // Stops one millisecond short, so a pause that comes too early fails as well as one that
        // comes late.
        clock_.advance(std::chrono::milliseconds(c.pauseAfterMs - 1));
        EXPECT_EQ(controller_->rate(), 1.0);
        clock_.advance(1ms);
        EXPECT_EQ(controller_->rate(), 0.0);
    }
}

// Even with nothing to play the pause timer is set; it fires after 100 ms and leaves no timer
// behind.
TEST_F(PreviewControllerTest, PlayWithoutMediaPlaysNothingAndPausesAfterATenth)
{
    prepared({});
    controller_->play(5, 7);
    EXPECT_TRUE(playback_->starts.empty());
    EXPECT_EQ(controller_->rate(), 0.0);
    clock_.advance(99ms);
    EXPECT_EQ(clock_.pendingTimers(), 1u);
    clock_.advance(1ms);
    EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(PreviewControllerTest, ASecondPlayCancelsTheFirstPause)
{
    prepared({slice("clip.mov", 0, 60)});
    controller_->play(5, 7); // would pause at 2450 ms
    clock_.advance(1000ms);
    controller_->play(5.5, 9); // pauses 3950 ms later
    // 3000 ms have passed since the first play, beyond its 2450 ms, so a pause left over from it
    // would have fired. The second range runs from 5.3 to 9.25, which gives the 3950 ms.
    clock_.advance(2000ms);
    EXPECT_EQ(controller_->rate(), 1.0) << "the first range's pause ran";
    clock_.advance(1949ms);
    EXPECT_EQ(controller_->rate(), 1.0);
    clock_.advance(1ms);
    EXPECT_EQ(controller_->rate(), 0.0);
}

TEST_F(PreviewControllerTest, SlicesWithAGapMakeOneComposition)
{
    // The gap from 5 to 10 counts towards the duration and is no error.
    prepared({slice("a.mov", 0, 5), slice("b.mov", 10, 5)});
    EXPECT_DOUBLE_EQ(controller_->duration(), 15.0);
    EXPECT_FALSE(controller_->errorMessage().has_value());
    EXPECT_EQ(backend_.waveformPoints, PreviewController::kWaveformPoints) << "the points the strip draws";
    EXPECT_EQ(controller_->waveform(), backend_.peaks);
}

TEST_F(PreviewControllerTest, ReportsSkippedClipsAndMissingMedia)
{
    // One clip fails in the plan and the other in the probe, and both count as skipped. The
    // duration ends with the last usable clip, at 5 and not at 12.
    prepared({slice("a.mov", 0, 5), slice("silent.mov", 5, 5), slice("broken.mov", 10, 2)});
    EXPECT_DOUBLE_EQ(controller_->duration(), 5.0);
    EXPECT_EQ(controller_->errorMessage(), "Предпросмотр: пропущено клипов — 2");
    EXPECT_FALSE(controller_->waveform().empty());

    // Runs on the same controller, so the duration and waveform of the preparation before must be
    // cleared.
    prepared({slice("silent.mov", 0, 5)});
    EXPECT_EQ(controller_->duration(), 0.0);
    EXPECT_EQ(controller_->errorMessage(), kNoMedia);
    EXPECT_TRUE(controller_->waveform().empty());

    prepared({});
    EXPECT_EQ(controller_->errorMessage(), kNoMedia);
    EXPECT_FALSE(controller_->isPreparing());
}

// A timeline cuts a few files into many clips: each file is opened once per
// preparation, also one that cannot be read.
TEST_F(PreviewControllerTest, EachMediaFileIsProbedOncePerPreparation)
{
    // The two files alternate second by second. The last readable clip covers 1998 to 1999, hence
    // the duration, and the unreadable file is skipped once for each of its 1000 clips although it
    // is probed once.
    std::vector<TimelineMediaSlice> slices;
    for (int i = 0; i < 1000; ++i) {
        slices.push_back(slice("a.mov", i * 2, 1));
        slices.push_back(slice("broken.mov", i * 2 + 1, 1));
    }
    prepared(slices);
    EXPECT_EQ(backend_.probesEntered, 2);
    EXPECT_DOUBLE_EQ(controller_->duration(), 1999.0);
    EXPECT_EQ(controller_->errorMessage(), "Предпросмотр: пропущено клипов — 1000");

    prepared(slices);
    EXPECT_EQ(backend_.probesEntered, 4) << "a new preparation reads the files again";
}

TEST_F(PreviewControllerTest, AFailedWaveformLeavesThePictureAndTellsTheError)
{
    backend_.waveformFails = true;
    prepared({slice("a.mov", 0, 5), slice("silent.mov", 5, 5)});
    EXPECT_EQ(controller_->errorMessage(), "Cannot read the sound") << "the skipped count is not shown then";
    EXPECT_TRUE(controller_->waveform().empty());
    // Playback starting shows that the composition was installed despite the failed waveform.
    controller_->togglePlayback();
    EXPECT_EQ(controller_->rate(), 1.0);
}

TEST_F(PreviewControllerTest, AProjectWithoutMediaLeavesNothingOfTheLastOneToPlay)
{
    prepared({slice("a.mov", 0, 30)});
    controller_->play(10, 12);
    ASSERT_EQ(controller_->rate(), 1.0);

    prepared({slice("silent.mov", 0, 5)});
    EXPECT_EQ(controller_->rate(), 0.0);
    EXPECT_EQ(controller_->errorMessage(), kNoMedia);
    // Forgets the start made by the first project, so anything recorded from here on would come
    // from the media that should be gone.
    playback_->starts.clear();
    controller_->play(1, 2);
    controller_->togglePlayback();
    controller_->seek(3);
    EXPECT_TRUE(playback_->starts.empty()) << "the old project's media played";
    EXPECT_EQ(controller_->rate(), 0.0);
    EXPECT_EQ(controller_->currentTime(), 0.0);
    EXPECT_TRUE(controller_->frame().isNull());
    EXPECT_EQ(controller_->errorMessage(), kNoMedia);
}

TEST_F(PreviewControllerTest, AStalePrepareIsDropped)
{
    backend_.hold("/media/old.mov");
    backend_.hold("/media/new.mov");
    controller_->prepare({slice("old.mov", 0, 40)});
    // Makes sure the old probe is under way, so the next prepare overtakes a running job and not
    // one that has yet to begin.
    ASSERT_TRUE(waitUntil([&] { return backend_.probesEntered == 1; }));
    controller_->prepare({slice("new.mov", 0, 3)});
    // The old run ends first: it must neither install its media nor end the preparing.
    backend_.release("/media/old.mov");
    ASSERT_TRUE(waitUntil([&] { return backend_.probesReturned == 1; }));
    // The probe counts its return before its result travels back, so the dropped result gets time
    // to arrive and be handled before the state is checked.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller_->isPreparing());
    EXPECT_EQ(controller_->duration(), 0.0);

    backend_.release("/media/new.mov");
    ASSERT_TRUE(waitUntil([&] { return !controller_->isPreparing(); }));
    EXPECT_DOUBLE_EQ(controller_->duration(), 3.0);

    // And one that ends after the newest changes nothing either.
    backend_.hold("/media/late.mov");
    controller_->prepare({slice("late.mov", 0, 50)});
    // The count runs through the whole test: old, new, then late. The newest file makes the
    // fourth.
    ASSERT_TRUE(waitUntil([&] { return backend_.probesEntered == 3; }));
    controller_->prepare({slice("newest.mov", 0, 7)});
    // This ends while the late probe is still held, so a new preparation must not queue behind an
    // old one.
    ASSERT_TRUE(waitUntil([&] { return !controller_->isPreparing(); }));
    backend_.release("/media/late.mov");
    ASSERT_TRUE(waitUntil([&] { return backend_.probesReturned == 4; }));
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(controller_->duration(), 7.0);
    EXPECT_FALSE(controller_->isPreparing());
}

TEST_F(PreviewControllerTest, AHundredPreparesInARowEndWithTheLast)
{
    // Nothing waits between the calls, so runs overtake each other. Each has its own length, and
    // 100 s can come from the last alone.
    for (int run = 1; run <= 100; ++run) {
        controller_->prepare({slice("a.mov", 0, run)});
    }
    ASSERT_TRUE(waitUntil([&] { return !controller_->isPreparing(); }));
    EXPECT_DOUBLE_EQ(controller_->duration(), 100.0);
    // Standing still, the decoder stops once the queue is full.
    ASSERT_TRUE(waitUntil([&] { return !controller_->frame().isNull(); }));
    QThread::msleep(50);
    // The counter is shared by all readers of this backend, so pictures decoded for overtaken runs
    // count against the limit too.
    EXPECT_LE(backend_.framesDecoded.load(), static_cast<int>(PreviewPlayer::kQueueCapacity) + 2);
}

TEST_F(PreviewControllerTest, TicksPublishAClampedPlayheadAndAlwaysCallOnTick)
{
    prepared({slice("a.mov", 0, 20)});
    std::vector<double> ticks;
    controller_->setOnTick([&](double seconds) { ticks.push_back(seconds); });
    QSignalSpy changes(controller_.get(), &PreviewController::currentTimeChanged);
    controller_->togglePlayback();
    // Starting playback may tick or report a change itself; both records begin empty so that just
    // the four refreshes count.
    ticks.clear();
    changes.clear();

    // A negative time and one that is no number both become 0, where the playhead already stands:
    // the callback runs, but no change is signalled. The repeated 4 likewise ticks without a
    // second signal.
    playback_->now = -3;
    controller_->refreshPlayhead();
    playback_->now = std::numeric_limits<double>::quiet_NaN();
    controller_->refreshPlayhead();
    playback_->now = 4;
    controller_->refreshPlayhead();
    controller_->refreshPlayhead();
    EXPECT_EQ(ticks, (std::vector<double>{0, 0, 4, 4}));
    EXPECT_EQ(changes.count(), 1) << "only the move to 4 is a change";

    // Past the end of 20 s the playhead stays at 20 and playback pauses, with no pause timer
    // involved.
    playback_->now = 25;
    controller_->refreshPlayhead();
    EXPECT_EQ(controller_->currentTime(), 20.0);
    EXPECT_EQ(controller_->rate(), 0.0) << "the end pauses";
}

TEST_F(PreviewControllerTest, SeekIsClampedToTheComposition)
{
    prepared({slice("a.mov", 0, 20)});
    struct Case {
        double to;
        double expected;
    };
    // The last case needs care of its own: NaN compares false with both bounds, so a plain clamp
    // would let it through.
    for (const auto& c : {Case{-1, 0}, Case{7.5, 7.5}, Case{100, 20}, Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        controller_->seek(c.to);
        EXPECT_EQ(controller_->currentTime(), c.expected) << c.to;
    }
}

TEST_F(PreviewControllerTest, TogglePlaybackPlaysAndPauses)
{
    prepared({slice("a.mov", 0, 20)});
    controller_->togglePlayback();
    EXPECT_EQ(controller_->rate(), 1.0);
    controller_->togglePlayback();
    EXPECT_EQ(controller_->rate(), 0.0);
}

} // namespace
} // namespace velmora::app
