#pragma once

#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace velmora::app {

class Localizer;
struct LostWork;

// The one place that decides whether the application may quit, and whether a
// document may open yet. Every way out goes through it: Ctrl+Q in any window,
// the tray's Quit, the last window closed where no tray is, a relaunch. A quit
// asks at most once, and only while work would be lost; once it goes ahead,
// no window's close asks again (quitting closes every window), and a quit
// declined leaves everything as it was. A document that arrives while the
// first-run windows are in front waits until they are done. Main thread.
class LifecyclePolicy final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Whether forgetting the project now loses work; unset: nothing would.
        std::function<bool()> wouldLoseWork;
        // The question before that work is lost: true to quit.
        std::function<bool()> askToQuit;
        // Ends the event loop; unset: QCoreApplication::quit().
        std::function<void()> quit;
        // No tray: closing the last window is the only way out left.
        bool quitWhenLastWindowCloses = false;
    };

    explicit LifecyclePolicy(Hooks hooks, QObject* parent = nullptr);

    // Quits unless the user keeps work that would be lost; whether the
    // application is quitting. While the question is up, another request
    // waits for its answer rather than asking again.
    bool requestQuit();
    // A visible window is about to close: whether it may. Without a tray the
    // last one quits (asking first); while quitting every one may.
    bool allowsClose(bool lastVisibleWindow);
    // The system ends the application (SIGTERM at logout, SIGINT): it quits
    // without a question nobody may be there to answer.
    void terminate();
    // Hands the application to a new process: `instance` lets go of its socket
    // so that the process `start` starts takes it. Started: this one quits once
    // the caller has returned, without asking again (the user agreed to the
    // relaunch). Not: it listens again with `onRequest`, keeps its windows
    // and project, and false is returned.
    bool relaunch(SingleInstance& instance, SingleInstance::Request onRequest, const std::function<bool()>& start);
    [[nodiscard]] bool isQuitting() const noexcept { return quitting_; }

    // The first-run windows came to the front (the guide at the start).
    void beginFirstRun();
    // True when `document` waits for the first-run windows; a later one
    // replaces it.
    bool holdDocument(const std::filesystem::path& document);
    // The first-run windows are done: the document that waited, if any.
    [[nodiscard]] std::optional<std::filesystem::path> endFirstRun();

    [[nodiscard]] static EditorAlerts::Alert quitQuestion(const Localizer& text, const LostWork& lost);
    // Asks the quit question over `parent` (or on its own): true to quit.
    [[nodiscard]] static bool askToQuit(const Localizer& text, const LostWork& lost, QWidget* parent);

private:
    void quit();

    Hooks hooks_;
    bool asking_ = false;
    bool quitting_ = false;
    bool firstRun_ = false;
    std::optional<std::filesystem::path> heldDocument_;
};

} // namespace velmora::app
