#pragma once

#include "Platform/Media/FFmpegPreviewBackend.hpp"
#include "VelmoraSubtitlesApp/AppServices.hpp"
#include "VelmoraSubtitlesApp/Project/HunspellSpellChecker.hpp"
#include "VelmoraSubtitlesApp/SystemPasteboard/QtPasteboard.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/FocusedButtonKeys.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/AppController.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/AppDelegate.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/LifecyclePolicy.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtDesktopServices.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtFileDialog.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtTranslations.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/TerminationSignals.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/TrayIcon.hpp"

#include <QApplication>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace velmora::app {

class Clock;
class FontCatalog;
class PreviewController;
class ProjectViewModel;
class SingleInstance;
class UnwaitedWork;

// What only the running instance builds: the services, the project model and
// the windows (once the launch is past the first-run windows), the tray. One
// factory per window; members in the order each needs those before it.
class RunningInstance {
public:
    // What the process made before it knew it would run: all outlive this.
    struct Process {
        QApplication& qt;
        FontCatalog& fonts;
        Clock& clock;
        SingleInstance& instance;
        const QStringList& relaunchArguments;
        TerminationSignals& termination;
        // The user's private temporary folder (AppPaths::temporaryFolder()).
        std::filesystem::path temporaryFolder;
        // Takes the model's work that its end does not wait for.
        UnwaitedWork& unwaitedWork;
    };

    explicit RunningInstance(Process process);
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;
    ~RunningInstance();

    // Takes the documents of later launches; false when another instance
    // holds the socket.
    [[nodiscard]] bool listen();
    // Opens `documents`, finishes the launch and runs the event loop; its status.
    int exec(const std::vector<std::filesystem::path>& documents);

private:
    friend struct RunningInstanceTestAccess;

    void openHandedOver(const std::vector<std::filesystem::path>& documents);
    // Hands over to the running binary started again with its options; false
    // when it did not start and this instance carries on.
    bool relaunch();
    void makeTray();

    WorkingInterface* makeController();
    QWidget* makeDropPanel(AppController& owner);
    QWidget* makeAbout(AppController& owner);
    QWidget* makeOnboarding(AppController& owner);
    QWidget* makeSettings();
    QWidget* makeEditor();

    Process process_;
    FocusedButtonKeys buttonKeys_;
    AppServices services_;
    QtTranslations qtTexts_;
    QtPasteboard pasteboard_;
    QtDesktopServices desktop_;
    QtFileDialog fileDialog_;
    HunspellSpellChecker spellChecker_;
    MessageBoxAlerts alerts_;
    platform::FFmpegPreviewBackend previewMedia_;
    const std::filesystem::path temporaryFolder_;
    // Decides on quitting for every way out, the first-run windows' included.
    LifecyclePolicy lifecycle_;
    // Made by makeController. The model owns the preview; the editor's media
    // card shows it.
    PreviewController* preview_ = nullptr;
    std::unique_ptr<ProjectViewModel> model_;
    std::unique_ptr<DropCopies> dropCopies_;
    std::unique_ptr<AppController> controller_;
    std::optional<AppDelegate> delegate_;
    std::optional<TrayIcon> tray_;
};

} // namespace velmora::app
