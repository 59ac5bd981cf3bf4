/*
 * Registers screenshot scenes of the media preview card, four with media and one without. A media
 * scene first fills the studio's model with two subtitles and a title style, then builds the card,
 * prepares a generated clip and seeks to the wanted moment. Preparation and the first frame arrive
 * while the event loop runs, so the scene pumps events until each condition holds and only then
 * hands its window over. The card plays through a controller made here, not the studio's own,
 * while the model, clock and texts come from the studio.
 */
#include "ScreenshotStudio.hpp"

#include "Platform/Media/FFmpegPreviewBackend.hpp"
#include "VelmoraSubtitlesApp/Preview/MediaPreviewCard.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"
#include "VelmoraSubtitlesApp/Preview/SilentPlaybackClock.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QVBoxLayout>

namespace velmora::app::screenshots {
namespace {

// A 4 s clip of FFmpeg's test picture with a tone, made with the ffmpeg tool.
std::filesystem::path makeClip(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const auto clip = folder / "clip.mp4";
    // The call blocks until ffmpeg exits, so nothing opens the clip while it is still being
    // written. The -y flag lets ffmpeg replace an existing file without asking.
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", "-f",
                                                 "lavfi", "-i", "sine=frequency=300:duration=4", "-c:v", "mpeg4", "-q:v", "4", "-c:a",
                                                 "aac", "-shortest", QString::fromStdString(clip.string())});
    return clip;
}

// Tests the condition before each round of events, so one that already holds costs nothing. After
// 20 s it returns just the same, without telling the caller whether the condition was met.
void waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct CardWindow {
    QWidget* window;
    PreviewController* preview;
};

// A window holding the card over the studio's model, its preview silent.
CardWindow cardWindow(ScreenshotStudio& studio)
{
    // Static, so the backend is built by the first scene that needs it, shared by the later ones
    // and still there when any of their windows is destroyed.
    static platform::FFmpegPreviewBackend backend;
    auto* window = new QWidget;
    auto* preview = new PreviewController(
        PreviewController::Services{
            .backend = backend,
            .clock = studio.clock(),
            .text = studio.text(),
            .analytics = nullptr,
            .playbackClock = std::make_unique<SilentPlaybackClock>(),
            .plan = nullptr,
        },
        window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(new MediaPreviewCard(studio.model(), *preview));
    window->resize(460, 380);
    return {window, preview};
}

// The card over the clip, standing at `at` under a subtitle drawn in `style`.
QWidget* previewScene(ScreenshotStudio& studio, const std::string& style, double at)
{
    ProjectViewModel& model = studio.model();
    model.setTitleStyle(style);
    SubtitleDraft first;
    first.id = platform::UUID::random();
    first.text = "Это предпросмотр";
    first.start = 0.5;
    first.end = 2.0;
    first.words = {SpokenWord("Это", 0.5, 0.9), SpokenWord("предпросмотр", 1.0, 2.0)};
    SubtitleDraft second;
    second.id = platform::UUID::random();
    second.text = "Второй субтитр";
    second.start = 2.4;
    second.end = 3.6;
    second.words = {SpokenWord("Второй", 2.4, 2.9), SpokenWord("субтитр", 3.0, 3.6)};
    model.setSubtitleDrafts({first, second});
    model.setSelectedDraftID(first.id);

    const auto [window, preview] = cardWindow(studio);

    // The clip lies at timeline zero with no offset, so clip time, seek time and subtitle time
    // agree: a seek to 1.2 shows the clip at 1.2 s under the first subtitle (0.5 to 2.0), during
    // its second word (1.0 to 2.0).
    TimelineMediaSlice slice;
    slice.asset.url = makeClip(studio.folder());
    slice.asset.start = RationalTime(0, 1);
    slice.clipName = "clip";
    slice.timelineStart = RationalTime(0, 1);
    slice.sourceTimecode = RationalTime(0, 1);
    slice.mediaOffset = RationalTime(0, 1);
    slice.duration = RationalTime(4, 1);
    preview->prepare({slice});
    waitFor([preview] { return !preview->isPreparing(); });
    preview->seek(at);
    waitFor([preview] { return !preview->frame().isNull(); });
    return window;
}

const SceneRegistration plain{"preview-plain", [](ScreenshotStudio& studio) { return previewScene(studio, "plain", 1.2); }};
const SceneRegistration basic{"preview-basic", [](ScreenshotStudio& studio) { return previewScene(studio, "basic", 1.2); }};
// 2.43 is 0.03 s after the second subtitle and its first word begin at 2.4, so the style is caught
// at its very start.
const SceneRegistration focusBlur{"preview-focus-blur", [](ScreenshotStudio& studio) { return previewScene(studio, "focusBlur", 2.43); }};
// 1.1 is a tenth of the way through the second word, which runs from 1.0 to 2.0.
const SceneRegistration karaoke{"preview-karaoke", [](ScreenshotStudio& studio) { return previewScene(studio, "karaokeGradient", 1.1); }};
const SceneRegistration empty{"preview-no-media", [](ScreenshotStudio& studio) -> QWidget* {
                                  const auto [window, preview] = cardWindow(studio);
                                  // An empty list of slices stands for no media. Only the end of
                                  // preparation is awaited here, as there is no clip to give a
                                  // frame.
                                  preview->prepare({});
                                  waitFor([preview] { return !preview->isPreparing(); });
                                  return window;
                              }};

} // namespace
} // namespace velmora::app::screenshots
