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
    SingleInstance instance_;
};

} // namespace velmora::app
