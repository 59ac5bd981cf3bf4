#pragma once

#include "Platform/Media/FFmpegPreviewBackend.hpp"
#include "VelmoraSubtitlesApp/AppServices.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/SystemPasteboard/QtPasteboard.hpp"

#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace velmora::app::screenshots {

// What a scene builds its window on: the application's services over a
// temporary home of its own, a project model with the time stopped, and a
// desktop that opens nothing. One studio a scene, so no scene sees another's
// settings.
class ScreenshotStudio {
public:
    // `language`: the interface language's code ("ru", "en").
    explicit ScreenshotStudio(const std::string& language);
    ~ScreenshotStudio();
    ScreenshotStudio(const ScreenshotStudio&) = delete;
    ScreenshotStudio& operator=(const ScreenshotStudio&) = delete;

    [[nodiscard]] AppServices& services() noexcept { return *services_; }
    [[nodiscard]] const Localizer& text() const noexcept { return services_->localizer(); }
    [[nodiscard]] ManualClock& clock() noexcept { return clock_; }
    [[nodiscard]] ProjectViewModel& model() noexcept { return *model_; }
    // The model's preview, over FFmpeg with a silent clock.
    [[nodiscard]] PreviewController& preview() noexcept { return *preview_; }
    // The desktop that opens nothing.
    [[nodiscard]] DesktopServices& desktop() noexcept;
    // A folder for the scene's own files (projects, media); gone with the studio.
    [[nodiscard]] std::filesystem::path folder() const;
    // The user's own data that a scene shows beyond the model's (a file name
    // in a question): it stays as the user wrote it in every language.
    void addOwnText(std::string text);
    // The user's own data on show: the project's name and file, the
    // subtitles, the session log (Russian in every language) and the texts
    // added above.
    [[nodiscard]] std::vector<std::string> ownTexts() const;

private:
    class NoDesktop;

    QTemporaryDir home_;
    std::unique_ptr<AppServices> services_;
    ManualClock clock_;
    QtPasteboard pasteboard_;
    std::unique_ptr<NoDesktop> desktop_;
    FontconfigFontCatalog fonts_;
    platform::FFmpegPreviewBackend previewMedia_;
    PreviewController* preview_ = nullptr;
    std::unique_ptr<ProjectViewModel> model_;
    std::vector<std::string> ownTexts_;
};

// A window in one state. `make` returns a top-level widget (owned by the
// caller); the studio outlives it.
struct Scene {
    std::string name;
    std::function<QWidget*(ScreenshotStudio&)> make;
};

// Scene files register at start-up:
//   const SceneRegistration dropPanel{"drop-panel", [](ScreenshotStudio& studio) { ... }};
struct SceneRegistration {
    SceneRegistration(std::string name, std::function<QWidget*(ScreenshotStudio&)> make);
};

// In registration order within a file; files in link order.
[[nodiscard]] const std::vector<Scene>& scenes();

} // namespace velmora::app::screenshots
