#pragma once

#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/KeyMonitor.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WorkingInterface.hpp"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QScreen;

namespace velmora::app {

class LifecyclePolicy;
class Localizer;
class ProjectViewModel;
class SettingsStore;
struct LostWork;

// Owns the working interface's windows for the one project model: the model's
// five window callbacks drive them. Each window is added by one registration;
// one that is not registered is simply not shown. Windows are made at their
// first show and hidden, never destroyed, when closed; only the guide is
// dropped when it finishes, so that the next one starts on its first page.
// Ctrl+, in any of its windows opens the settings window; Ctrl+Q and closing
// a window are put to the lifecycle policy, which decides whether the
// application quits, and holds a document while the guide of the start is
// in front. Main thread.
class AppController final : public QObject, public WorkingInterface {
    Q_OBJECT
public:
    enum class Role { dropPanel, editor, about, onboarding, settings };

    struct Registration {
        // The root view; the controller owns the window around it.
        std::function<QWidget*(AppController&)> makeContent;
        QSize contentSize;
        QString title;
        // A floating tool window (the drop panel) rather than a normal one.
        bool tool = false;
        double opacity = 1.0;
        std::optional<QSize> minimumSize;
    };

    struct Actions {
        // A project to open, once no work would be lost or the user agreed; the
        // composition root has the model load it.
        std::function<void(const std::filesystem::path&)> openDocument;
        // The editor's shortcuts.
        KeyMonitor::Handlers shortcuts;
        // The early background preparation of the speech model.
        std::function<void()> prepareSpeechModel;
        // The daily update check.
        std::function<void()> checkForUpdates;
    };

    // `alerts` asks before a document handed over replaces the user's work;
    // `lifecycle` decides on quitting and outlives the controller.
    AppController(ProjectViewModel& model, SettingsStore& settings, EditorAlerts& alerts, LifecyclePolicy& lifecycle, Actions actions,
                  QObject* parent = nullptr);
    ~AppController() override;

    void registerWindow(Role role, Registration registration);
    // The window of a role once it was made, else null.
    [[nodiscard]] QWidget* window(Role role) const;

    // WorkingInterface.
    void start() override;
    // A document that waited for the guide of the start opens with it.
    void reopen() override;
    bool raiseVisibleWindows() override;
    void showAbout() override;
    // Removes the application-wide hooks and drops the guide with its
    // animation loops: nothing of the controller runs afterwards.
    void teardown() override;
    // Opens it at once, or after a question when the open project holds work
    // that the load would lose; a later document replaces one still asked
    // about. While the guide of the start is up, it waits for it.
    void openDocument(const std::filesystem::path& document) override;
    void log(const std::string& line) override;
    // The same; `taken` is called just before the document is opened.
    void openDocument(const std::filesystem::path& document, const std::function<void()>& taken);

    void showEditor(bool expanded);
    void expandEditorLeft();
    // Back to the settings size, keeping the right edge and vertical centre.
    void collapseEditorToSettings();
    // The workspace's end (a generation failed or cancelled, or its result
    // put away for another): back where the editor was before it widened,
    // unless moved since.
    void returnFromWorkspace();
    void showDropPanel();
    void positionDropPanelAtTop();
    // The user's switch: sets the panel's level and logs the change.
    void setDropPanelAlwaysOnTop(bool on);
    void showOnboarding(bool beforeStart);
    void finishOnboarding(bool beforeStart);
    void showSettings();
    // The flag of the showOnboarding() call that made the current guide: its
    // content hands it back to finishOnboarding().
    [[nodiscard]] bool onboardingBeforeStart() const noexcept { return onboardingBeforeStart_; }

    [[nodiscard]] static EditorAlerts::Alert openDocumentQuestion(const Localizer& text, const std::filesystem::path& document,
                                                                  const LostWork& lost);

    [[nodiscard]] ProjectViewModel& model() noexcept { return model_; }
    [[nodiscard]] bool isStarted() const noexcept { return keyMonitor_ != nullptr; }

private:
    QWidget* ensureWindow(Role role);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void fitFixedWindow(Role role);
    [[nodiscard]] bool isLastVisibleWindow(const QWidget& window) const;
    void present(QWidget& window);
    void applyDropPanelLevel(bool on);
    void watchScreens();
    void watchScreen(QScreen* screen);
    void followScreens();
    // The editor at its settings frame, when it is not there yet.
    void settleEditor(QWidget& editor, const std::optional<QRect>& frame);

    ProjectViewModel& model_;
    SettingsStore& settings_;
    EditorAlerts& alerts_;
    LifecyclePolicy& lifecycle_;
    Actions actions_;
    std::map<Role, Registration> registrations_;
    std::map<Role, QPointer<QWidget>> windows_;
    std::unique_ptr<KeyMonitor> keyMonitor_;
    std::vector<QMetaObject::Connection> screenConnections_;
    // The editor's frames before and after its last widening, until it returns.
    struct Widening {
        QRect before;
        QRect widened;
    };
    std::optional<Widening> widening_;
    bool onboardingBeforeStart_ = false;
    EditorAlerts::Close documentQuestion_;
    std::uint64_t documentQuestionGeneration_ = 0;
};

} // namespace velmora::app
