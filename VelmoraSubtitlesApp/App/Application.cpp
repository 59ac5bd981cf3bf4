#include "VelmoraSubtitlesApp/App/Application.hpp"

#include "RunningInstance.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectSettings.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"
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
      documents_(CommandLineDocuments::parse(byteArgumentsOf(argc, argv), std::filesystem::current_path())),
      instance_(&SingleInstance::standardSocket, clock_)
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
    switch (instance_.handOver(documents_, 15'000)) {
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

int Application::run()
{
    if (const auto status = handedOver()) {
        return *status;
    }
    termination_.emplace();
    const std::filesystem::path privateFolder = AppPaths::temporaryFolder();
    int status = 0;
    {
        RunningInstance running({.qt = qt_,
                                 .fonts = fonts_.catalog,
                                 .clock = clock_,
                                 .instance = instance_,
                                 .relaunchArguments = relaunchArguments_,
                                 .termination = *termination_,
                                 .temporaryFolder = privateFolder,
                                 .unwaitedWork = unwaitedWork_});
        if (!running.listen()) {
            // Another instance won the race to the socket.
            if (const auto decided = handedOver()) {
                return *decided;
            }
            std::cerr << "Velmora Subtitles: сокет единственного экземпляра недоступен (" << instance_.socket().toStdString()
                      << "); другие запуски откроют документы в своих окнах\n";
        }
        // Only the running instance owns the private folder's drop copies:
        // those of an earlier run are no one's, those of a live instance are its own.
        if (instance_.isListening()) {
            DropCopies::removeAll(privateFolder);
        }
        status = running.exec(documents_);
    }
    // Not after a relaunch, whose new instance already works in the folder.
    if (instance_.isListening()) {
        DropCopies::removeAll(privateFolder);
        instance_.close();
        // Removed only when empty: what else is there stays.
        std::error_code kept;
        std::filesystem::remove(privateFolder, kept);
    }
    return status;
}

} // namespace velmora::app
