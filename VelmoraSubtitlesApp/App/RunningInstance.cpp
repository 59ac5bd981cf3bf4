/*
 * Joins the services, the project model, the windows and the tray into one running application.
 * The constructor prepares what is needed before any model exists and gives the delegate its
 * hooks; exec() then makes the tray, passes on the documents and runs the event loop. Through its
 * hook the delegate calls makeController(), which builds the preview, the model and the window
 * controller in that order and registers one content factory per window. The tray's exit item, the
 * delegate and termination signals all go through lifecycle_, and documents from later launches
 * arrive in openHandedOver().
 */
#include "RunningInstance.hpp"

#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/Preview/MediaPreviewCard.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/About/AboutView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ContentView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingView.hpp"
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WindowGeometry.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <string>

namespace velmora::app {
namespace {

// The key is the Russian text itself, and fromStdString reads the result as UTF-8.
QString localized(const Localizer& text, const char* key) { return QString::fromStdString(text.localized(key)); }

} // namespace

// The lifecycle callbacks read model_ when called, not now: it is still null here, so
// wouldLoseWork answers false until makeController() has run. askToQuit dereferences model_
// without that check and may be called only once a model exists. Whether closing the last window
// quits is settled here, once, by whether a system tray is available at this moment.
RunningInstance::RunningInstance(Process process)
    : process_(process),
      temporaryFolder_(process_.temporaryFolder),
      lifecycle_({
          .wouldLoseWork = [this] { return model_ && model_->wouldLoseWork(); },
          .askToQuit =
              [this] { return LifecyclePolicy::askToQuit(services_.localizer(), lostWork(*model_), QApplication::activeWindow()); },
          .quit = {},
          .quitWhenLastWindowCloses = !QSystemTrayIcon::isSystemTrayAvailable(),
      })
{
    Theme::apply(process_.qt);
    Theme::setApplicationIconAfterFirstPaint(process_.qt);
    // A filter on the application object sees the events of the GUI thread's objects before they
    // do, so one filter serves every window.
    process_.qt.installEventFilter(&buttonKeys_);
    (void)qtTexts_.apply(services_.localizer().language());
    // The hooks capture this and act on members when called, so the delegate can exist before the
    // controller and the tray do.
    delegate_.emplace(services_, AppDelegate::Hooks{
                                     .makeController = [this] { return makeController(); },
                                     .languageApplied =
                                         [this] {
                                             (void)qtTexts_.apply(services_.localizer().language());
                                             // The Qt texts are switched first, then the tray is
                                             // rebuilt with labels in the new language.
                                             makeTray();
                                         },
                                     .quit = [this] { (void)lifecycle_.requestQuit(); },
                                 });
    process_.termination.setHandler([this] { lifecycle_.terminate(); });
}

// The body runs before any member is destroyed, so both callbacks are detached while the model and
// the lifecycle they reach still exist.
RunningInstance::~RunningInstance()
{
    // The settings outlive the model their listener logs to.
    services_.settings().setListener({});
    // The signal watcher belongs to the process and outlives this object, while its handler
    // captures this.
    process_.termination.setHandler({});
}

bool RunningInstance::listen()
{
    // Documents handed over later go to openHandedOver() in this process, which treats them like
    // those of its own start after calling reopen().
    return process_.instance.listen([this](const std::vector<std::filesystem::path>& handed) { openHandedOver(handed); });
}

// The tray comes first, and the documents reach the delegate before it is told that launching has
// finished. The call returns only when the event loop ends.
int RunningInstance::exec(const std::vector<std::filesystem::path>& documents)
{
    makeTray();
    delegate_->openDocuments(documents);
    delegate_->applicationDidFinishLaunching();
    // aboutToQuit is emitted as the event loop ends, inside exec(), so the delegate is told while
    // the model and the windows are still alive.
    QObject::connect(&process_.qt, &QCoreApplication::aboutToQuit, [this] { delegate_->applicationWillTerminate(); });
    return QApplication::exec();
}

// A later launch without documents arrives with an empty list; reopen() runs all the same, so that
// launch still has an effect.
void RunningInstance::openHandedOver(const std::vector<std::filesystem::path>& documents)
{
    delegate_->reopen();
    delegate_->openDocuments(documents);
}

bool RunningInstance::relaunch()
{
    // Worked out before the lifecycle is involved: without a command to run, this instance has
    // given up nothing and simply carries on.
    const auto command = LanguageSupport::relaunchCommand(process_.relaunchArguments);
    if (!command) {
        return false;
    }
    // The last callback refers to the local command, so it has to run before this call returns.
    // The first does the same as the one given to listen() and captures only this, so it may be
    // kept longer.
    return lifecycle_.relaunch(
        process_.instance, [this](const std::vector<std::filesystem::path>& handed) { openHandedOver(handed); },
        [&command] { return LanguageSupport::startNewInstance(*command); });
}

// Called at the start of exec() and again whenever a language is applied. The labels are plain
// strings taken when the icon is made, so a new language needs a new icon, not an update.
void RunningInstance::makeTray()
{
    const Localizer& text = services_.localizer();
    tray_.reset();
    tray_.emplace(
        localized(text, "Открыть"), localized(text, "Выход"), [this] { delegate_->reopen(); }, [this] { (void)lifecycle_.requestQuit(); });
    // No application menu here: the tray and Ctrl+, lead to the settings.
    tray_->addItem(localized(text, "Настройки…"), [this] {
        // The tray is made before the documents are opened, so a click can come while there is no
        // controller yet or it has not started; it is then ignored.
        if (controller_ && controller_->isStarted()) {
            controller_->showSettings();
        }
    });
    tray_->addItem(localized(text, "Об авторе"), [this] {
        if (controller_ && controller_->isStarted()) {
            controller_->showAbout();
        }
    });
}

// The order matters: the model takes over the preview, and the controller and the window factories
// refer to the model. The media backend, pasteboard, desktop, file dialog and spell checker passed
// in are members declared before model_, so they are destroyed after it.
WorkingInterface* RunningInstance::makeController()
{
    auto playing = std::make_unique<PreviewController>(PreviewController::Services{
        .backend = previewMedia_,
        .clock = process_.clock,
        .text = services_.localizer(),
        .analytics = &services_.analytics(),
        .playbackClock = nullptr,
        .plan = nullptr,
    });
    // Kept before ownership moves into the model below; the pointer is valid only as long as
    // model_ lives.
    preview_ = playing.get();
    model_ = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
        // The services outlive the model: a non-owning handle.
        .settings = std::shared_ptr<SettingsStore>(std::shared_ptr<void>(), &services_.settings()),
        .localizer = services_.localizer(),
        .clock = process_.clock,
        .preview = std::move(playing),
        .pasteboard = pasteboard_,
        .desktop = desktop_,
        .fonts = process_.fonts,
        .sessionLogFile = AppPaths::sessionLogFile(),
        .applicationSupportFolder = AppPaths::applicationSupportFolder(),
        .resourcesFolder = AppPaths::resourcesFolder(),
        .spellChecker = &spellChecker_,
        .unwaitedWork = &process_.unwaitedWork,
        .analytics = &services_.analytics(),
        .fileDialog = &fileDialog_,
        // Checked at each job: the folder may have been cleaned away since the start.
        .temporaryFolder = [folder = temporaryFolder_] { return AppPaths::privateFolder(folder); },
    });
    // The callbacks below hold this reference rather than model_, so they are tied to this very
    // model and must not be called after it is gone.
    ProjectViewModel& project = *model_;
    // A settings write refused or failed, and a settings file moved aside,
    // go to the session log, which the user sees; changes come from any thread.
    services_.settings().setListener([&project](const std::string& line) {
        // The queued call runs on the model's own thread, whichever thread changed the setting,
        // and Qt drops it if the model is destroyed first. The line is copied because the call
        // runs after the listener has returned.
        QMetaObject::invokeMethod(
            &project, [&project, line] { project.log(line); }, Qt::QueuedConnection);
    });
    // A document is opened through DropCopies::load with the private folder, not by calling the
    // model directly. The undo and redo shortcuts go to the model, playback to the preview it
    // owns.
    AppController::Actions actions{
        .openDocument = [&project,
                         folder = temporaryFolder_](const std::filesystem::path& path) { DropCopies::load(project, path, folder); },
        .shortcuts = {.undo = [&project] { project.undo(); },
                      .redo = [&project] { project.redo(); },
                      .togglePlayback = [this] { preview_->togglePlayback(); }},
        .prepareSpeechModel = [&project] { project.prepareSpeechModelAtLaunch(); },
        .checkForUpdates = [this] { services_.updates().checkAutomatically(); },
    };
    controller_ = std::make_unique<AppController>(project, services_.settings(), alerts_, lifecycle_, std::move(actions));
    // Declared between the model and the controller, so at the end it goes after the controller
    // and before the model.
    dropCopies_ = std::make_unique<DropCopies>(project, temporaryFolder_);

    AppController& windows = *controller_;
    const Localizer& text = services_.localizer();
    // Each registration hands over a factory, not a widget: content is built when the controller
    // calls makeContent, and the factories can then rely on model_ and preview_, both set above.
    // The titles, in contrast, are looked up now, in the current language. This panel alone is a
    // tool window and slightly transparent.
    windows.registerWindow(AppController::Role::dropPanel, {.makeContent = [this](AppController& owner) { return makeDropPanel(owner); },
                                                            .contentSize = {420, 230},
                                                            .title = QStringLiteral("Velmora Subtitles"),
                                                            .tool = true,
                                                            .opacity = 0.96,
                                                            .minimumSize = std::nullopt});
    windows.registerWindow(AppController::Role::about, {.makeContent = [this](AppController& owner) { return makeAbout(owner); },
                                                        .contentSize = {380, 480},
                                                        .title = localized(text, "Об авторе"),
                                                        .tool = false,
                                                        .opacity = 1.0,
                                                        .minimumSize = std::nullopt});
    windows.registerWindow(AppController::Role::onboarding, {.makeContent = [this](AppController& owner) { return makeOnboarding(owner); },
                                                             .contentSize = {640, 520},
                                                             .title = localized(text, "Как работает Velmora Subtitles"),
                                                             .tool = false,
                                                             .opacity = 1.0,
                                                             .minimumSize = std::nullopt});
    windows.registerWindow(AppController::Role::settings, {.makeContent = [this](AppController&) { return makeSettings(); },
                                                           .contentSize = {440, 390},
                                                           .title = localized(text, "Настройки"),
                                                           .tool = false,
                                                           .opacity = 1.0,
                                                           .minimumSize = std::nullopt});
    // The only window with a minimum size, 440 by 620; its initial size comes from WindowGeometry
    // instead of being written here.
    windows.registerWindow(AppController::Role::editor, {.makeContent = [this](AppController&) { return makeEditor(); },
                                                         .contentSize = WindowGeometry::settingsSize,
                                                         .title = QStringLiteral("Velmora Subtitles"),
                                                         .tool = false,
                                                         .opacity = 1.0,
                                                         .minimumSize = QSize(440, 620)});
    // Non-owning: controller_ keeps the object.
    return &windows;
}

QWidget* RunningInstance::makeDropPanel(AppController& owner)
{
    ProjectViewModel& project = *model_;
    // An opened document goes through the controller, whose openDocument action leads to
    // DropCopies::load, while choosing a file goes straight to the model.
    FloatingDropView::Actions actions{
        .openDocument = [&owner](const std::filesystem::path& path) { owner.openDocument(path); },
        .chooseInput = [&project] { project.chooseInput(); },
        .alwaysOnTopChanged = [&owner](bool on) { owner.setDropPanelAlwaysOnTop(on); },
    };
    return new FloatingDropView(project, services_.settings(), std::move(actions), temporaryFolder_);
}

QWidget* RunningInstance::makeAbout(AppController& owner)
{
    // QPointer becomes null when the controller is destroyed, so a click that comes later does
    // nothing.
    QPointer<AppController> weak(&owner);
    return new AboutView(services_.updates(), services_.localizer(), desktop_, AboutView::standardLinks(), [weak] {
        if (weak) {
            weak->showOnboarding(false);
        }
    });
}

QWidget* RunningInstance::makeOnboarding(AppController& owner)
{
    QPointer<AppController> weak(&owner);
    // beforeStart is read while the content is being built and stored in the callback, so
    // finishOnboarding() gets the value of that moment even if the controller's own has changed by
    // the time the user finishes.
    return new OnboardingView(services_.localizer(), services_.settings(), process_.clock,
                              [weak, beforeStart = owner.onboardingBeforeStart()] {
                                  if (weak) {
                                      weak->finishOnboarding(beforeStart);
                                  }
                              });
}

QWidget* RunningInstance::makeSettings()
{
    ProjectViewModel& project = *model_;
    // The project questions are asked of the model at each call, so the answers follow projects
    // opened or closed while the window is up. relaunch returns false when no new instance was
    // started.
    AppSettingsView::Hooks hooks{
        .setAnalyticsEnabled = [this](bool on) { services_.analytics().setEnabled(on); },
        .hasOpenProject = [&project] { return project.summary().has_value(); },
        .lostWork = [&project] { return lostWork(project); },
        .confirmRelaunch = {},
        .relaunch = [this] { return relaunch(); },
    };
    return new AppSettingsView(services_.localizer(), services_.settings(), std::move(hooks));
}

QWidget* RunningInstance::makeEditor()
{
    ProjectViewModel& project = *model_;
    // The cards come from callbacks because their parent widget is known only once ContentView
    // asks for them.
    return new ContentView({.model = project,
                            .settings = services_.settings(),
                            .clock = process_.clock,
                            .alerts = alerts_,
                            .updates = &services_.updates(),
                            .temporaryFolder = temporaryFolder_},
                           ContentView::Cards{
                               .makeSettingsCard = [&project](QWidget* parent) -> QWidget* { return new SettingsCard(project, parent); },
                               .makeReviewCard = [this, &project](QWidget* parent) -> QWidget* {
                                   // The card gets a function for tracking events and needs no
                                   // access to the services.
                                   return new ReviewCard(
                                       project, [this](AnalyticsEvent event, bool once) { services_.analytics().track(event, once); },
                                       parent);
                               },
                               .makeMediaPreviewCard = [this, &project](QWidget* parent) -> QWidget* {
                                   // This is the same preview the model owns and the playback
                                   // shortcut toggles, so the card must not outlive the model.
                                   return new MediaPreviewCard(project, *preview_, parent);
                               },
                           });
}

} // namespace velmora::app
