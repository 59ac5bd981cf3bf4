#include "VelmoraSubtitlesApp/App/RunningInstance.hpp"

#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/TerminationSignals.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

namespace velmora::app {

struct RunningInstanceTestAccess {
    static ProjectViewModel* model(RunningInstance& running) { return running.model_.get(); }
};

struct ProjectViewModelTestAccess {
    static void setWorking(ProjectViewModel& model, bool working) { model.putIsWorking(working); }
};

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "velmora_app_composition_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices outlive a static application at exit.
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

QAction* trayQuit()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->objectName() == QStringLiteral("trayMenu")) {
            return menu->findChild<QAction*>(QStringLiteral("trayQuit"));
        }
    }
    return nullptr;
}

// The ways out that come from outside the windows, as the instance wires
// them: the tray's Quit asks before work is lost; SIGTERM (a desktop logging
// out) ends the application without a question nobody may be there to answer.
TEST(RunningInstanceTest, TheTraysQuitAsksAndTheSystemsEndDoesNot)
{
    const testsupport::TemporaryFolder home;
    const testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", (home / "config").string());
    const testsupport::ScopedEnvironment state("XDG_STATE_HOME", (home / "state").string());
    const testsupport::ScopedEnvironment cache("XDG_CACHE_HOME", (home / "cache").string());
    const testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", (home / "run").string());
    const testsupport::ScopedEnvironment resources("VELMORA_RESOURCES_DIR", VELMORA_RESOURCES_DIR);
    std::filesystem::create_directories(home / "config" / "Velmora Subtitles");
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home / "tmp");
    // The first-run questions answered, and the update check done just now:
    // the drop panel comes up and nothing goes out.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream(home / "config" / "Velmora Subtitles" / "settings.json")
        << R"({"interfaceLanguage":"en","anonymousAnalyticsConsentDecisionMade":true,"anonymousAnalyticsEnabled":false,)"
        << R"("showGuideAtLaunch":false,")" << UpdateChecker::lastCheckKey << "\":" << std::to_string(now) << "}";

    QApplication& qt = application();
    FontconfigFontCatalog fonts;
    SystemClock clock;
    SingleInstance instance(SingleInstance::standardSocket(), clock);
    const QStringList arguments;
    TerminationSignals termination;
    UnwaitedWork unwaited;
    RunningInstance running({.qt = qt,
                             .fonts = fonts,
                             .clock = clock,
                             .instance = instance,
                             .relaunchArguments = arguments,
                             .termination = termination,
                             .temporaryFolder = home / "tmp",
                             .unwaitedWork = unwaited});

    // Each quit question is counted and answered: the first keeps the work,
    // a later one (there should be none) gives up on the test's loop.
    int questions = 0;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&questions] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != QStringLiteral("quitAlert") || !box->isVisible()) {
            return;
        }
        ++questions;
        box->reject();
        if (questions > 1) {
            QCoreApplication::exit(2);
        }
    });
    answering.start(10);
    QTimer::singleShot(0, [&] {
        ProjectViewModel* model = RunningInstanceTestAccess::model(running);
        QAction* quit = trayQuit();
        if (model == nullptr || quit == nullptr) {
            ADD_FAILURE() << "the launch made no project model or no tray menu";
            QCoreApplication::exit(3);
            return;
        }
        // A generation runs: quitting would lose it.
        ProjectViewModelTestAccess::setWorking(*model, true);
        // Returns once the question was answered (keeping the work).
        quit->trigger();
        EXPECT_EQ(questions, 1) << "the tray's Quit did not ask";
        ASSERT_EQ(std::raise(SIGTERM), 0);
    });
    EXPECT_EQ(running.exec({}), 0) << "SIGTERM asked instead of ending the application";
    EXPECT_EQ(questions, 1);
}

} // namespace
} // namespace velmora::app
