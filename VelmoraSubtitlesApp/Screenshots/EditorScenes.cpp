/*
 * Builds the editor's scenes: its start, settings, processing and review, the result popup and two
 * questions. Most of them load a generated interview into the studio's model, set the stage and
 * its contents through ProjectViewModelTestAccess instead of running recognition, and then have
 * editor() build the window around that model. The studio's model, settings and preview are shared
 * by these steps, so a scene prepares them first and creates its view last. The questions need no
 * model: they are taken out of a temporary window.
 */
#include "ProjectViewModelTestAccess.hpp"
#include "SceneWord.hpp"
#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/FormatDuration.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Preview/MediaPreviewCard.hpp"
#include "VelmoraSubtitlesApp/Project/FCPXMLDOutput.hpp"
#include "VelmoraSubtitlesApp/Project/GenerationPipeline.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ContentView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/AppController.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WindowGeometry.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>

#include <filesystem>
#include <fstream>

namespace velmora::app {

namespace screenshots {
namespace {

using Access = ProjectViewModelTestAccess;

// A 75.5-second interview of three clips over 90 s of FFmpeg's test picture
// with a tone, made with the ffmpeg tool (without it, the preview says the
// media is missing). Returns once the preview has its media.
void loadInterview(ScreenshotStudio& studio)
{
    // The folder must exist before the next steps, as neither ffmpeg nor the file stream creates
    // missing directories.
    std::filesystem::create_directories(studio.folder());
    const auto media = studio.folder() / "interview-a.mp4";
    // Blocks until ffmpeg ends, so the file is complete when the project that refers to it is
    // loaded. The exit code is not looked at: without the tool the scene goes on with no media.
    // "-y" overwrites the file of an earlier scene, where ffmpeg would otherwise ask.
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=90",
                                                 "-f", "lavfi", "-i", "sine=frequency=300:duration=90", "-c:v", "mpeg4", "-q:v", "5",
                                                 "-c:a", "aac", "-shortest", QString::fromStdString(media.string())});
    const auto project = studio.folder() / "Интервью.fcpxml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before load() reads it. The lengths have to agree: the clips take 30 + 30 + 31/2 = 75.5 s,
    // which is the sequence's 151/2 s, and the last one ends at 75.5 s of the 90 s asset.
    std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration="1001/30000s" width="1920" height="1080"/>
    <asset id="r2" name="Интервью A" start="0s" duration="90s" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000" format="r1">
      <media-rep kind="original-media" src="file://)" +
                                  media.string() + R"("/>
    </asset>
  </resources>
  <library><event name="День 1"><project name="Интервью с режиссёром">
    <sequence format="r1" duration="151/2s" tcStart="0s">
      <spine>
        <asset-clip ref="r2" offset="0s" name="A" start="0s" duration="30s"/>
        <asset-clip ref="r2" offset="30s" name="A" start="30s" duration="30s"/>
        <asset-clip ref="r2" offset="60s" name="A" start="60s" duration="31/2s"/>
      </spine>
    </sequence>
  </project></event></library>
</fcpxml>
)";
    studio.model().load(project);
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop by hand, since the scene is built in one call and the preview gets no
    // events otherwise. Both conditions count: a preview that isn't preparing but has no duration
    // yet is still waited for. If the duration stays at zero, the loop gives up after 20 seconds
    // and the scene is made without it.
    while ((studio.preview().isPreparing() || studio.preview().duration() <= 0) && waited.elapsed() < 20'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The interview's opening as recognised: mostly confident words, a few
// doubtful ones (a name, a swallowed ending, a word the dictionary lacks) and
// one the user already corrected.
std::vector<SubtitleDraft> drafts()
{
    using S = WordReviewSeverity;
    // Times are in seconds, in ascending order and without overlap; the first two subtitles touch
    // at 2.6. Two other places rely on this list: the review scene selects the fifth entry by its
    // index, and the result scene reports twelve titles, one for each entry. Adding, removing or
    // moving an entry means changing them too.
    return {
        sceneDraft(0.4, 2.6, {{"Мы", 0.98F}, {"начали", 0.96F}, {"снимать", 0.94F}, {"этот", 0.97F}, {"фильм", 0.95F}}),
        sceneDraft(2.6, 5.2, {{"ещё", 0.93F}, {"до", 0.99F}, {"того,", 0.95F}, {"как", 0.98F}, {"появился", 0.88F}, {"сценарий", 0.91F}}),
        sceneDraft(5.6, 7.8, {{"и", 0.99F}, {"это", 0.97F}, {"было", 0.96F}, {"рискованно", 0.58F}}),
        sceneDraft(8.2, 10.4, {{"но", 0.98F}, {"по-другому", 0.9F}, {"мы", 0.99F}, {"не", 0.97F}, {"умели", 0.92F}}),
        sceneDraft(11.0, 13.9,
                   {{"Оператором", 0.86F},
                    {"был", 0.97F},
                    {"Арсений", 0.8F, S::uncertain, false, "нет в словаре"},
                    {"Веламов", 0.38F, S::critical, false, "нет в словаре"}}),
        sceneDraft(14.2, 16.9, {{"и", 0.99F}, {"он", 0.98F}, {"снимал", 0.95F}, {"всё", 0.97F}, {"с", 0.99F}, {"рук", 0.93F}}),
        sceneDraft(
            17.3, 20.1,
            {{"Первые", 0.94F}, {"две", 0.96F}, {"недели", 0.95F}, {"мы", 0.99F}, {"просто", 0.91F}, {"искали", 0.64F}, {"свет", 0.9F}}),
        sceneDraft(20.5, 22.8, {{"Потом", 0.97F}, {"пришёл", 0.95F, S::normal, true}, {"первый", 0.96F}, {"монтаж", 0.89F}}),
        sceneDraft(23.2, 26.0,
                   {{"и", 0.99F}, {"стало", 0.96F}, {"понятно,", 0.93F}, {"что", 0.98F}, {"история", 0.94F}, {"другая", 0.87F}}),
        sceneDraft(26.4, 28.5, {{"Мы", 0.98F}, {"переписали", 0.7F}, {"финал", 0.93F}}),
        sceneDraft(
            28.9, 31.6,
            {{"и", 0.99F}, {"досняли", 0.46F, S::critical, false, "аномально короткое произнесение"}, {"три", 0.97F}, {"сцены", 0.94F}}),
        sceneDraft(32.0, 34.2, {{"Это", 0.98F}, {"было", 0.97F}, {"лучшее", 0.95F}, {"решение", 0.96F}}),
    };
}

// Makes the editor window on the studio's model, settings, clock and preview, with `size` as its
// size. The card factories capture the studio by reference, so the studio must outlive the
// returned view. There is no update checker in these scenes.
QWidget* editor(ScreenshotStudio& studio, QSize size)
{
    // Static because the view is used after this function returns; a local object would be gone by
    // then.
    static MessageBoxAlerts alerts;
    auto* view =
        new ContentView({.model = studio.model(),
                         .settings = studio.services().settings(),
                         .clock = studio.clock(),
                         .alerts = alerts,
                         .updates = nullptr,
                         .temporaryFolder = studio.folder()},
                        {
                            .makeSettingsCard = [&studio](QWidget* parent) -> QWidget* { return new SettingsCard(studio.model(), parent); },
                            .makeReviewCard = [&studio](QWidget* parent) -> QWidget* { return new ReviewCard(studio.model(), {}, parent); },
                            .makeMediaPreviewCard = [&studio](QWidget* parent) -> QWidget* {
                                return new MediaPreviewCard(studio.model(), studio.preview(), parent);
                            },
                        });
    view->resize(size);
    return view;
}

// The one editor scene that loads no project: the log line is all it adds to the model.
const SceneRegistration start{"editor-start", [](ScreenshotStudio& studio) -> QWidget* {
                                  studio.model().log("Получен объект: Интервью.fcpxml");
                                  return editor(studio, WindowGeometry::settingsSize);
                              }};

const SceneRegistration settings{"editor-settings", [](ScreenshotStudio& studio) -> QWidget* {
                                     loadInterview(studio);
                                     return editor(studio, WindowGeometry::settingsSize);
                                 }};

// Both optional cards, in a window taller than the editor's own so that the
// whole column shows.
const SceneRegistration diagnostics{"editor-diagnostics", [](ScreenshotStudio& studio) -> QWidget* {
                                        loadInterview(studio);
                                        // Both settings are switched on before editor() is called,
                                        // so the window is built with them already in place.
                                        studio.services().settings().setBoolean("showClipboardDiagnostics", true);
                                        studio.services().settings().setBoolean("showLogInEditor", true);
                                        // Only the height differs from the settings scene; the
                                        // width stays the editor's own, so the cards are laid out
                                        // as wide as they are there.
                                        return editor(studio, {WindowGeometry::settingsSize.width(), 980});
                                    }};

const SceneRegistration processing{
    "editor-processing", [](ScreenshotStudio& studio) -> QWidget* {
        loadInterview(studio);
        ProjectViewModel& model = studio.model();
        // Stage and working flag are set by hand and no pipeline is started, so nothing moves the
        // scene on while it is being drawn.
        Access::setStage(model, EditorStage::processing);
        Access::setWorking(model, true);
        // The texts a run of the interview's 75.5 s shows.
        const Localizer& text = studio.text();
        // The values are chosen to fit together: 0.38 of the whole lies in the second of three
        // clips, and the estimate is worked out from the same 75.5 s that the project lasts.
        Access::setProgress(
            model, 0.38, text.format("Клип %d/%d: распознавание речи…", 2, 3),
            text.format("Распознавание: около %@", formatDuration(GenerationPipeline::estimateRecognition(75.5, "small"), text)));
        // The start is placed 37 seconds before the studio's own clock, the one editor() also
        // gives the view, so the elapsed time is counted from the same source and doesn't depend
        // on how long the scene took to build.
        Access::showPreparation(model, L10n::engineStatus(text, {speech::ModelPreparationStatus::Kind::loadingIntoMemory, "small"}),
                                studio.clock().now() - std::chrono::seconds(37));
        return editor(studio, WindowGeometry::workspaceSize);
    }};

const SceneRegistration review{"editor-review", [](ScreenshotStudio& studio) -> QWidget* {
                                   loadInterview(studio);
                                   ProjectViewModel& model = studio.model();
                                   Access::setStage(model, EditorStage::review);
                                   // Has to come before the selection below, which reads the
                                   // model's drafts: index 4 is the fifth subtitle, 11.0 to 13.9
                                   // s, whose last word is marked critical at 0.38.
                                   Access::showTranscript(model, drafts());
                                   studio.services().settings().setBoolean("showLogInEditor", true);
                                   // On the doubtful name, under its subtitle.
                                   model.selectDraft(model.subtitleDrafts()[4], false);
                                   return editor(studio, WindowGeometry::workspaceSize);
                               }};

// Both optional cards in the review: the column is taller than the window, so
// its scroll bar shows and takes its width from the cards.
const SceneRegistration reviewCards{"editor-review-cards", [](ScreenshotStudio& studio) -> QWidget* {
                                        loadInterview(studio);
                                        ProjectViewModel& model = studio.model();
                                        // Same stage and transcript as the review scene, but with
                                        // no draft selected here and with the diagnostics card
                                        // added to the log.
                                        Access::setStage(model, EditorStage::review);
                                        Access::showTranscript(model, drafts());
                                        studio.services().settings().setBoolean("showClipboardDiagnostics", true);
                                        studio.services().settings().setBoolean("showLogInEditor", true);
                                        return editor(studio, WindowGeometry::workspaceSize);
                                    }};

const SceneRegistration result{"editor-result", [](ScreenshotStudio& studio) -> QWidget* {
                                   loadInterview(studio);
                                   ProjectViewModel& model = studio.model();
                                   Access::setStage(model, EditorStage::review);
                                   // Gives the model the twelve drafts that the counts below speak
                                   // of. No output is written: the diagnostic is made from fixed
                                   // numbers, all twelve, so it reads as a check in which every
                                   // title was found.
                                   Access::showTranscript(model, drafts());
                                   // What the check of twelve plain titles reads.
                                   model.setOutputDiagnostic(FCPXMLDOutput::verificationText(
                                       {.phrases = 12, .connectedInMemory = 12, .titlesOnDisk = 12, .connectedOnDisk = 12}, studio.text()));
                                   // The popup gets nothing but the model, so the stage,
                                   // transcript and diagnostic must all be set by now.
                                   return new ResultPopup(model);
                               }};

// What the questions' scenes would lose: a transcript with the user's edits.
constexpr LostWork editedTranscript{.generation = false, .transcript = true, .edits = true};

// A question as the window raises it, taken out of the window to be shown alone.
QWidget* question(const EditorAlerts::Alert& alert)
{
    // Both the alerts and the window last only for this call; what has to survive is the box
    // alone.
    MessageBoxAlerts alerts;
    QWidget window;
    (void)alerts.present(window, alert, {});
    // Finds the box by the object name it shares with its alert, so an alert needs a name to be
    // shown this way.
    auto* box = window.findChild<QMessageBox*>(alert.objectName);
    // Without this the window would delete the box as its child on return, and the caller would
    // get a dangling pointer. The flags are passed along because setParent() with the parent alone
    // resets them, and the box would lose its dialog frame.
    box->setParent(nullptr, box->windowFlags());
    return box;
}

// The question is worded for a transcript with edits and no generation running; other LostWork
// values would ask about other losses.
const SceneRegistration changeProject{"editor-change-project", [](ScreenshotStudio& studio) -> QWidget* {
                                          return question(ContentView::changeProjectQuestion(studio.text(), editedTranscript));
                                      }};

const SceneRegistration openAnother{"editor-open-another-project", [](ScreenshotStudio& studio) -> QWidget* {
                                        const std::string document = "Интервью, дубль 2.fcpxml";
                                        // The document's name is the user's own data and stays
                                        // Russian in every language, so it is registered as such
                                        // and not taken for an untranslated text.
                                        studio.addOwnText(document);
                                        return question(AppController::openDocumentQuestion(studio.text(), document, editedTranscript));
                                    }};

} // namespace
} // namespace screenshots
} // namespace velmora::app
