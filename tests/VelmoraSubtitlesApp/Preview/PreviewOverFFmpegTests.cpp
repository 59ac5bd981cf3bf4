/*
 * Runs the preview controller over small generated movies and a real FFmpeg backend, while
 * playback time comes from a fake clock. The clips are written to a temporary folder, wrapped as
 * timeline slices and given to `prepare`, which finishes later, so the test pumps the event loop
 * until it is done. Seeks come after that, and the picture is read from the controller once the
 * loop has had time to deliver it.
 */
#include "Platform/Media/FFmpegPreviewBackend.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"

#include <gtest/gtest.h>

#include "FakePreviewMedia.hpp"
#include "PreviewTestSupport.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"
#include "tests/Support/PreviewMediaFixtures.hpp"

namespace velmora::app {
namespace {

using previewfixtures::ClipSpec;

// Starts from the shared slice helper, then replaces its made-up `/media/` address with the real
// path. Both the asset start and the media offset are zero, so the slice begins at the start of
// the file.
TimelineMediaSlice clip(const std::filesystem::path& url, double start, double seconds)
{
    TimelineMediaSlice slice = previewtest::slice(url.filename().string(), start, seconds);
    slice.asset.url = url;
    slice.asset.start = RationalTime(0, 1);
    slice.mediaOffset = RationalTime(0, 1);
    return slice;
}

// The controller over the real media of generated clips: what the project's
// slices give when files are missing or lack sound or picture.
TEST(PreviewOverFFmpeg, PlaysWhatItCanAndCountsTheRest)
{
    previewtest::ensureApplication();
    testsupport::TemporaryFolder folder;
    previewfixtures::writeClip(folder.path() / "clip.mov", ClipSpec{});
    previewfixtures::writeClip(folder.path() / "sound.mov", ClipSpec{.video = false});
    previewfixtures::writeClip(folder.path() / "picture.mov", ClipSpec{.audio = false});

    platform::FFmpegPreviewBackend backend(1);
    ManualClock clock;
    const Localizer text(std::make_shared<const StringTable>(), SettingsStore::inMemory());
    auto playback = std::make_shared<previewtest::FakePlaybackClock::State>();
    PreviewController preview(PreviewController::Services{
        .backend = backend,
        .clock = clock,
        .text = text,
        .analytics = nullptr,
        .playbackClock = std::make_unique<previewtest::FakePlaybackClock>(playback),
        .plan = nullptr,
    });
    // The missing file and the silent one share second 2 to 3, so dropping both leaves a hole
    // there, yet the sound clip still ends at 3 + 1 = 4.
    preview.prepare({clip(folder.path() / "clip.mov", 0, 2), clip(folder.path() / "missing.mov", 2, 1),
                     clip(folder.path() / "picture.mov", 2, 1), clip(folder.path() / "sound.mov", 3, 1)});
    ASSERT_TRUE(previewtest::waitUntil([&] { return !preview.isPreparing(); }));
    EXPECT_DOUBLE_EQ(preview.duration(), 4.0);
    EXPECT_EQ(preview.errorMessage(), "Предпросмотр: пропущено клипов — 2") << "the missing file and the clip without sound";
    EXPECT_FALSE(preview.waveform().empty());

    preview.seek(0.5 + 0.01);
    ASSERT_TRUE(previewtest::waitUntil([&] { return !preview.frame().isNull(); }));
    EXPECT_EQ(preview.frame().width(), previewfixtures::kWidth);

    // The clip without picture (and the gap before it) shows black.
    preview.seek(3.5);
    // A picture that must not come cannot be waited for by condition. The sleep and the 20 rounds
    // of 5 ms give a late one at least 150 ms to arrive before the check.
    QThread::msleep(50);
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_TRUE(preview.frame().isNull());
}

} // namespace
} // namespace velmora::app
