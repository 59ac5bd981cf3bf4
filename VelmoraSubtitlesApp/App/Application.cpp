#include "VelmoraSubtitlesApp/App/Application.hpp"

#include "Platform/Foundation/ProcessSignals.hpp"
#include "RunningInstance.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/AppServices.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectSettings.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"

#include <iostream>
#include <string>
#include <system_error>

namespace velmora::app {
namespace {

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 1; index < argc; ++index) {
        arguments << QString::fromLocal8Bit(argv[index]);
    }
    return arguments;
}

// As bytes: QApplication::arguments() turns a file name that is not UTF-8 into
// one that names no file.
std::vector<std::string> byteArgumentsOf(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    return arguments;
}

} // namespace

Application::PrefetchedFonts::PrefetchedFonts()
{
    std::vector<std::string> families{std::string(ProjectSettings::basicFontName)};
    families.insert(families.end(), ProjectSettings::karaokeFontCandidates.begin(), ProjectSettings::karaokeFontCandidates.end());
    catalog.prefetch(std::move(families));
}

Application::Application(int& argc, char** argv, UnwaitedWork& unwaitedWork)
    : unwaitedWork_(unwaitedWork),
      launchArguments_(argumentsOf(argc, argv)),
      qt_(argc, argv),
      relaunchArguments_(CommandLineDocuments::withoutDocuments(launchArguments_, QApplication::arguments().mid(1))),
      // QApplication took its own options out of argv.
      documents_(CommandLineDocuments::parse(byteArgumentsOf(argc, argv), std::filesystem::current_path()))
{
    QApplication::setApplicationName(QStringLiteral("Velmora Subtitles"));
    QApplication::setDesktopFileName(QStringLiteral("com.velmora.Subtitles"));
    // The window controller decides: with a tray, closing every window leaves
    // the application running (the tray or a second launch brings it back);
    // without one, closing the last window quits.
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application() = default;

std::optional<int> Application::handedOver()
{
    switch (instance_->handOver(documents_, 15'000)) {
    case SingleInstance::HandOver::confirmed: return 0;
    // It holds the socket but stayed too busy to take them: a second
    // instance would open them twice.
    case SingleInstance::HandOver::unanswered:
        std::cerr << "Velmora Subtitles уже запущена, но не отвечает; документы ей не переданы\n";
        return 1;
    case SingleInstance::HandOver::noInstance: break;
    }
    return std::nullopt;
}

int Application::refuseStart(const std::filesystem::filesystem_error& error)
{
    std::cerr << "Velmora Subtitles: " << error.what() << '\n';
    // The settings hold the interface language, the string tables its texts.
    const AppServices services;
    const Localizer& texts = services.localizer();
    (void)MessageBoxAlerts::ask(nullptr,
                                {.objectName = QStringLiteral("startRefusedAlert"),
                                 .title = QString::fromStdString(texts.localized("Velmora Subtitles не может запуститься")),
                                 .message = QString::fromStdString(texts.format("Не удалось создать личную временную папку (%@): %@.",
                                                                                error.path1().string(), error.code().message())),
                                 .cancelText = QString::fromStdString(texts.localized("Выйти")),
                                 .destructiveText = {}});
    return 1;
}

int Application::run()
{
    std::filesystem::path privateFolder;
    try {
        instance_.emplace(&SingleInstance::standardSocket, clock_);
        if (const auto status = handedOver()) {
            return *status;
        }
        privateFolder = AppPaths::temporaryFolder();
    } catch (const std::filesystem::filesystem_error& error) {
        return refuseStart(error);
    }
    termination_.emplace();
    int status = 0;
    {
        RunningInstance running({.qt = qt_,
                                 .fonts = fonts_.catalog,
                                 .clock = clock_,
                                 .instance = *instance_,
                                 .relaunchArguments = relaunchArguments_,
                                 .termination = *termination_,
                                 .temporaryFolder = privateFolder,
                                 .unwaitedWork = unwaitedWork_});
        if (!running.listen()) {
            // Another instance won the race to the socket.
            if (const auto decided = handedOver()) {
                return *decided;
            }
            std::cerr << "Velmora Subtitles: сокет единственного экземпляра недоступен (" << instance_->socket().toStdString()
                      << "); другие запуски откроют документы в своих окнах\n";
        }
        // Only the running instance owns the private folder's drop copies:
        // those of an earlier run are no one's, those of a live instance are its own.
        if (instance_->isListening()) {
            DropCopies::removeAll(privateFolder);
        }
        status = running.exec(documents_);
    }
    // Not after a relaunch, whose new instance already works in the folder.
    if (instance_->isListening()) {
        DropCopies::removeAll(privateFolder);
        instance_->close();
        // Removed only when empty: what else is there stays.
        std::error_code kept;
        std::filesystem::remove(privateFolder, kept);
    }
    return status;
}

int Application::runProcess(int& argc, char** argv, UnwaitedWork& unwaitedWork)
{
    platform::ignoreFileSizeLimitSignal();
    int status = 1;
    try {
        Application application(argc, argv, unwaitedWork);
        status = application.run();
    } catch (const std::filesystem::filesystem_error& error) {
        // The working folder is gone: said, not aborted.
        std::cerr << "Velmora Subtitles: " << error.what() << '\n';
    }
    // The windows, the socket, the settings and the session log are gone and
    // written: a read nobody waits for (minutes on a hostile document) does
    // not keep the process.
    unwaitedWork.exitIfBusy(status);
    return status;
}

} // namespace velmora::app
