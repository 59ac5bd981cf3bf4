#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/Preview/MediaPreviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/ContentView.hpp"
#include "VelmoraSubtitlesApp/Windows/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/ResultPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/WindowGeometry.hpp"

#include <filesystem>
#include <fstream>

namespace velmora::app {

// The stages a generation passes through, set directly: the scenes show the
// window in each of them without running the speech model.
struct ProjectViewModelTestAccess {
    static void setStage(ProjectViewModel& model, EditorStage stage) { model.putEditorStage(stage); }
    static void setWorking(ProjectViewModel& model, bool working) { model.putIsWorking(working); }
    static void setProgress(ProjectViewModel& model, double progress, std::string status, std::string estimate)
    {
        model.putProgress(progress);
        model.putStatus(std::move(status));
        model.putEstimatedTime(std::move(estimate));
    }
    static void showPreparation(ProjectViewModel& model, std::string status, Clock::TimePoint startedAt)
    {
        model.putModelPreparationStatus(std::move(status));
        model.putModelPreparationStartedAt(startedAt);
        model.putShowModelPreparationPopup(true);
    }
};

namespace screenshots {
namespace {

using Access = ProjectViewModelTestAccess;

// A 75.5-second interview of three clips; its media is not on this machine,
// which only the preview would notice.
void loadInterview(ScreenshotStudio& studio)
{
    std::filesystem::create_directories(studio.folder());
    const auto project = studio.folder() / "Интервью.fcpxml";
    std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration="1001/30000s" width="1920" height="1080"/>
    <asset id="r2" name="Интервью A" start="0s" duration="90s" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000" format="r1">
      <media-rep kind="original-media" src="file:///media/interview-a.mov"/>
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
}

std::vector<SubtitleDraft> drafts()
{
    const std::vector<std::string> texts{"Мы начали снимать этот фильм", "ещё до того, как появился сценарий", "и это было рискованно",
                                         "но по-другому мы не умели"};
    std::vector<SubtitleDraft> made;
    double start = 0.4;
    for (const auto& text : texts) {
        SubtitleDraft draft;
        draft.id = platform::UUID::random();
        draft.text = text;
        draft.start = start;
        draft.end = start + 2.2;
        start += 2.6;
        made.push_back(std::move(draft));
    }
    return made;
}

QWidget* editor(ScreenshotStudio& studio, QSize size)
{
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

const SceneRegistration start{"editor-start", [](ScreenshotStudio& studio) -> QWidget* {
                                  studio.model().log("Получен объект: Интервью.fcpxml");
                                  return editor(studio, WindowGeometry::settingsSize);
                              }};

const SceneRegistration settings{"editor-settings", [](ScreenshotStudio& studio) -> QWidget* {
                                     loadInterview(studio);
                                     return editor(studio, WindowGeometry::settingsSize);
                                 }};

const SceneRegistration processing{"editor-processing", [](ScreenshotStudio& studio) -> QWidget* {
                                       loadInterview(studio);
                                       ProjectViewModel& model = studio.model();
                                       Access::setStage(model, EditorStage::processing);
                                       Access::setWorking(model, true);
                                       Access::setProgress(model, 0.38, "ШАГ 4/7: распознаём клип 2 из 3", "≈ 1 мин 12 с");
                                       Access::showPreparation(model, "Загружаем модель «small» в память…",
                                                               studio.clock().now() - std::chrono::seconds(37));
                                       return editor(studio, WindowGeometry::workspaceSize);
                                   }};

const SceneRegistration review{"editor-review", [](ScreenshotStudio& studio) -> QWidget* {
                                   loadInterview(studio);
                                   ProjectViewModel& model = studio.model();
                                   Access::setStage(model, EditorStage::review);
                                   model.setSubtitleDrafts(drafts());
                                   studio.services().settings().setBoolean("showLogInEditor", true);
                                   return editor(studio, WindowGeometry::workspaceSize);
                               }};

const SceneRegistration result{"editor-result", [](ScreenshotStudio& studio) -> QWidget* {
                                   loadInterview(studio);
                                   ProjectViewModel& model = studio.model();
                                   Access::setStage(model, EditorStage::review);
                                   model.setSubtitleDrafts(drafts());
                                   model.setOutputDiagnostic("Проверка: 4 титра записаны, 4 прочитаны обратно");
                                   return new ResultPopup(model);
                               }};

} // namespace
} // namespace screenshots
} // namespace velmora::app
