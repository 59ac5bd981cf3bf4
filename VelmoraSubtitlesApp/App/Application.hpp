#pragma once

#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/TerminationSignals.hpp"

#include <QApplication>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora::app {

// The composition root. Every launch starts Qt and offers its documents to
// a running instance; only a launch that finds none builds the rest
// (RunningInstance). Members are declared in the order each needs those
// before it: built in that order, taken down in the reverse.
class Application {
public:
    // argc outlives the application, as QApplication requires; so does
    // `unwaitedWork`, which takes the project reads still running at quit.
    Application(int& argc, char** argv, UnwaitedWork& unwaitedWork);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // Runs the launch to its end; the process's exit status.
    int run();

    // What the executable's main does: runs a launch and returns its status,
    // or ends the process with it at once while a read handed to
    // `unwaitedWork` still runs (see UnwaitedWork::exitIfBusy). argc and
    // `unwaitedWork` outlive the call.
    static int runProcess(int& argc, char** argv, UnwaitedWork& unwaitedWork);

private:
    // fontconfig's first lookup loads its configuration: begun before Qt, it
    // runs while Qt starts, and the model's check of the basic font finds it
    // done. The karaoke fonts follow, for the editor's settings card.
    struct PrefetchedFonts {
        PrefetchedFonts();
        FontconfigFontCatalog catalog;
    };
    // QApplication's end takes fontconfig's configuration down with Qt's font
    // database: the prefetch stops first.
    struct PrefetchStop {
        FontconfigFontCatalog& fonts;
        ~PrefetchStop() { fonts.stopPrefetch(); }
    };

    // The exit status when a running instance decides this launch; nothing
    // when no instance runs.
    std::optional<int> handedOver();
    // No private temporary folder (an unwritable $TMPDIR): nothing can run.
    // Said on standard error and in an alert in the interface language; the status.
    static int refuseStart(const std::filesystem::filesystem_error& error);

    UnwaitedWork& unwaitedWork_;
    PrefetchedFonts fonts_;
    // As given, before Qt takes its own options out.
    const QStringList launchArguments_;
    QApplication qt_;
    // A relaunch repeats the options, not the documents of this start.
    const QStringList relaunchArguments_;
    const PrefetchStop prefetchStop_{fonts_.catalog};
    // Watched from the decision to run on: a launch that hands its documents
    // over, or waits for an instance that does not answer, keeps the default
    // actions and ends at once on Ctrl+C.
    std::optional<TerminationSignals> termination_;
    const std::vector<std::filesystem::path> documents_;
    SystemClock clock_;
    // Made by run(): finding its place may fail, and is said in a window.
    std::optional<SingleInstance> instance_;
};

} // namespace velmora::app
