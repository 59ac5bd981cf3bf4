#include "Platform/Foundation/ProcessSignals.hpp"
#include "Platform/Media/FFmpegPreviewBackend.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/AppServices.hpp"
#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/Preview/MediaPreviewCard.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/HunspellSpellChecker.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "VelmoraSubtitlesApp/SystemPasteboard/QtPasteboard.hpp"
#include "VelmoraSubtitlesApp/Windows/About/AboutView.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/AppController.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/AppDelegate.hpp"
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ContentView.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/FocusedButtonKeys.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingView.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtDesktopServices.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtFileDialog.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtTranslations.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/TerminationSignals.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/TrayIcon.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WindowGeometry.hpp"

#include <QApplication>
#include <QScopeGuard>
#include <QStringList>
#include <QSystemTrayIcon>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velmora::app;

namespace {

// The exit status when a running instance decides this launch: it took the
// documents, or it holds the socket but stayed too busy to take them (a second
// instance would open them twice). Nothing when no instance runs.
std::optional<int> handedOver(SingleInstance& instance, const std::vector<std::filesystem::path>& documents)
{
    switch (instance.handOver(documents, 15'000)) {
    case SingleInstance::HandOver::confirmed: return 0;
    case SingleInstance::HandOver::unanswered:
        std::cerr << "Velmora Subtitles уже запущена, но не отвечает; документы ей не переданы\n";
        return 1;
    case SingleInstance::HandOver::noInstance: break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal();
    // fontconfig's first lookup loads its configuration: begun now, it runs
    // while Qt starts, and the model's check of the basic font finds it done.
    // The karaoke fonts follow, for the editor's settings card.
    FontconfigFontCatalog fonts;
    std::vector<std::string> families{std::string(ProjectSettings::basicFontName)};
    families.insert(families.end(), ProjectSettings::karaokeFontCandidates.begin(), ProjectSettings::karaokeFontCandidates.end());
    fonts.prefetch(std::move(families));
    // As given, before Qt takes its own options out: a relaunch repeats them.
    QStringList launchArguments;
    for (int index = 1; index < argc; ++index) {
        launchArguments << QString::fromLocal8Bit(argv[index]);
    }
    QApplication application(argc, argv);
    // QApplication's end takes fontconfig's configuration down with Qt's font database.
    const auto fontWorkerStopped = qScopeGuard([&fonts] { fonts.stopPrefetch(); });
    const TerminationSignals termination;
    QApplication::setApplicationName(QStringLiteral("Velmora Subtitles"));
    QApplication::setDesktopFileName(QStringLiteral("com.velmora.Subtitles"));
    // The window controller decides: with a tray, closing every window leaves
    // the application running (the tray or a second launch brings it back);
    // without one, closing the last window quits.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto documents = CommandLineDocuments::parse(QApplication::arguments().mid(1), std::filesystem::current_path());
    SystemClock clock;
    SingleInstance instance(SingleInstance::standardSocket(), clock);
    if (const auto status = handedOver(instance, documents)) {
        return *status;
    }

    Theme::apply(application);
    Theme::setApplicationIconAfterFirstPaint(application);
    FocusedButtonKeys buttonKeys;
    application.installEventFilter(&buttonKeys);
    AppServices services;
    QtTranslations qtTexts;
    (void)qtTexts.apply(services.localizer().language());
    QtPasteboard pasteboard;
    QtDesktopServices desktop;
    QtFileDialog fileDialog;
    HunspellSpellChecker spellChecker;
    MessageBoxAlerts alerts;
    platform::FFmpegPreviewBackend previewMedia;
    // The model owns the preview; the editor's media card shows this one.
    PreviewController* preview = nullptr;
    std::unique_ptr<ProjectViewModel> model;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DropCopies> dropCopies;
    std::optional<AppDelegate> delegate;

    const auto onRequest = [&delegate](const std::vector<std::filesystem::path>& handed) {
        delegate->reopen();
        delegate->openDocuments(handed);
    };
    const auto relaunch = [&instance, &onRequest, &launchArguments] {
        const auto command = LanguageSupport::relaunchCommand(launchArguments);
        if (!command) {
            return false;
        }
        // The new instance must find the socket free.
        instance.close();
        if (LanguageSupport::relaunch(*command)) {
            return true;
        }
        // Carrying on here: this process answers again.
        (void)instance.listen(onRequest);
        return false;
    };

    const auto makeController = [&]() -> WorkingInterface* {
        auto playing = std::make_unique<PreviewController>(PreviewController::Services{
            .backend = previewMedia,
            .clock = clock,
            .text = services.localizer(),
            .analytics = &services.analytics(),
            .playbackClock = nullptr,
            .plan = nullptr,
        });
        preview = playing.get();
        model = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            // The services outlive the model: a non-owning handle.
            .settings = std::shared_ptr<SettingsStore>(std::shared_ptr<void>(), &services.settings()),
            .localizer = services.localizer(),
            .clock = clock,
            .preview = std::move(playing),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = AppPaths::sessionLogFile(),
            .applicationSupportFolder = AppPaths::applicationSupportFolder(),
            .resourcesFolder = AppPaths::resourcesFolder(),
            .spellChecker = &spellChecker,
            .analytics = &services.analytics(),
            .fileDialog = &fileDialog,
        });
        ProjectViewModel& project = *model;
        AppController::Actions actions{
            .openDocument = [&project](const std::filesystem::path& path) { project.load(path); },
            .shortcuts = {.undo = [&project] { project.undo(); },
                          .redo = [&project] { project.redo(); },
                          .togglePlayback = [preview] { preview->togglePlayback(); }},
            .prepareSpeechModel = [&project] { project.prepareSpeechModelAtLaunch(); },
            .checkForUpdates = [&services] { services.updates().checkAutomatically(); },
            .confirmQuit =
                [&project, &services] {
                    return !project.wouldLoseWork() || AppController::askToQuit(services.localizer(), QApplication::activeWindow());
                },
            .quit = {},
            .quitWhenLastWindowCloses = !QSystemTrayIcon::isSystemTrayAvailable(),
        };
        controller = std::make_unique<AppController>(project, services.settings(), alerts, std::move(actions));
        AppController& windows = *controller;
        const std::filesystem::path temporary = AppPaths::temporaryFolder();
        dropCopies = std::make_unique<DropCopies>(project, temporary);
        windows.registerWindow(AppController::Role::dropPanel,
                               {.makeContent = [&project, &services, temporary](AppController& owner) -> QWidget* {
                                    FloatingDropView::Actions view{
                                        .openDocument = [&owner](const std::filesystem::path& path) { owner.openDocument(path); },
                                        .chooseInput = [&project] { project.chooseInput(); },
                                        .alwaysOnTopChanged = [&owner](bool on) { owner.setDropPanelAlwaysOnTop(on); },
                                    };
                                    return new FloatingDropView(project, services.settings(), std::move(view), temporary);
                                },
                                .contentSize = {420, 230},
                                .title = QStringLiteral("Velmora Subtitles"),
                                .tool = true,
                                .opacity = 0.96,
                                .minimumSize = std::nullopt});
        const Localizer& text = services.localizer();
        const auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
        windows.registerWindow(AppController::Role::about, {.makeContent = [&services, &desktop](AppController& owner) -> QWidget* {
                                                                QPointer<AppController> weak(&owner);
                                                                return new AboutView(services.updates(), services.localizer(), desktop,
                                                                                     AboutView::standardLinks(), [weak] {
                                                                                         if (weak) {
                                                                                             weak->showOnboarding(false);
                                                                                         }
                                                                                     });
                                                            },
                                                            .contentSize = {380, 480},
                                                            .title = localized("Об авторе"),
                                                            .tool = false,
                                                            .opacity = 1.0,
                                                            .minimumSize = std::nullopt});
        windows.registerWindow(AppController::Role::onboarding,
                               {.makeContent = [&services, &clock](AppController& owner) -> QWidget* {
                                    QPointer<AppController> weak(&owner);
                                    return new OnboardingView(services.localizer(), services.settings(), clock,
                                                              [weak, beforeStart = owner.onboardingBeforeStart()] {
                                                                  if (weak) {
                                                                      weak->finishOnboarding(beforeStart);
                                                                  }
                                                              });
                                },
                                .contentSize = {640, 520},
                                .title = localized("Как работает Velmora Subtitles"),
                                .tool = false,
                                .opacity = 1.0,
                                .minimumSize = std::nullopt});
        windows.registerWindow(AppController::Role::settings,
                               {.makeContent = [&services, &project, &relaunch](AppController&) -> QWidget* {
                                    AppSettingsView::Hooks hooks{
                                        .setAnalyticsEnabled = [&services](bool on) { services.analytics().setEnabled(on); },
                                        .hasOpenProject = [&project] { return project.summary().has_value(); },
                                        .confirmRelaunch = {},
                                        .relaunch = relaunch,
                                    };
                                    return new AppSettingsView(services.localizer(), services.settings(), std::move(hooks));
                                },
                                .contentSize = {440, 390},
                                .title = localized("Настройки"),
                                .tool = false,
                                .opacity = 1.0,
                                .minimumSize = std::nullopt});
        windows.registerWindow(
            AppController::Role::editor,
            {.makeContent = [&project, &services, &clock, &alerts, &preview, temporary](AppController&) -> QWidget* {
                 return new ContentView(
                     {.model = project,
                      .settings = services.settings(),
                      .clock = clock,
                      .alerts = alerts,
                      .updates = &services.updates(),
                      .temporaryFolder = temporary},
                     ContentView::Cards{
                         .makeSettingsCard = [&project](QWidget* parent) -> QWidget* { return new SettingsCard(project, parent); },
                         .makeReviewCard = [&project, &services](QWidget* parent) -> QWidget* {
                             return new ReviewCard(
                                 project, [&services](AnalyticsEvent event, bool once) { services.analytics().track(event, once); },
                                 parent);
                         },
                         .makeMediaPreviewCard = [&project, &preview](QWidget* parent) -> QWidget* {
                             return new MediaPreviewCard(project, *preview, parent);
                         },
                     });
             },
             .contentSize = WindowGeometry::settingsSize,
             .title = QStringLiteral("Velmora Subtitles"),
             .tool = false,
             .opacity = 1.0,
             .minimumSize = QSize(440, 620)});
        return &windows;
    };

    std::optional<TrayIcon> tray;
    const auto makeTray = [&tray, &services, &delegate, &controller] {
        const Localizer& text = services.localizer();
        tray.reset();
        tray.emplace(QString::fromStdString(text.localized("Открыть")), QString::fromStdString(text.localized("Выход")),
                     [&delegate] { delegate->reopen(); });
        // No application menu here: the tray and Ctrl+, lead to the settings.
        tray->addItem(QString::fromStdString(text.localized("Настройки…")), [&controller] {
            if (controller && controller->isStarted()) {
                controller->showSettings();
            }
        });
        tray->addItem(QString::fromStdString(text.localized("Об авторе")), [&controller] {
            if (controller && controller->isStarted()) {
                controller->showAbout();
            }
        });
    };
    delegate.emplace(services, AppDelegate::Hooks{
                                   .makeController = makeController,
                                   .languageApplied =
                                       [&services, &qtTexts, &makeTray] {
                                           (void)qtTexts.apply(services.localizer().language());
                                           makeTray();
                                       },
                                   .quit = {},
                               });
    if (!instance.listen(onRequest)) {
        // Another instance won the race to the socket.
        if (const auto status = handedOver(instance, documents)) {
            return *status;
        }
    }
    // Only the running instance owns the private folder's drop copies: those
    // of an earlier run are no one's, those of a live instance are its own.
    const std::filesystem::path privateFolder = AppPaths::temporaryFolder();
    if (instance.isListening()) {
        DropCopies::removeAll(privateFolder);
    }
    makeTray();

    delegate->openDocuments(documents);
    delegate->applicationDidFinishLaunching();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate->applicationWillTerminate(); });
    const int status = QApplication::exec();
    delegate.reset();
    controller.reset();
    dropCopies.reset();
    model.reset();
    // Not after a relaunch, whose new instance already works in the folder.
    if (instance.isListening()) {
        DropCopies::removeAll(privateFolder);
        instance.close();
        // Removed only when empty: what else is there stays.
        std::error_code kept;
        std::filesystem::remove(privateFolder, kept);
    }
    return status;
}
