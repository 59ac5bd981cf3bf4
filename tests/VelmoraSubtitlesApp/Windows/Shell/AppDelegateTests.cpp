/*
 * Drives a real AppDelegate through launch, the first-run questions, incoming documents, reopening
 * and termination, and checks the resulting state, stored settings and interface calls. A fixture
 * seeds the settings, then gives the delegate hooks that count controllers, language changes and
 * quits, plus an interface that records what it is told. Tests press buttons looked up by object
 * name, so an answer passes from the window to the delegate and on to the settings and the
 * recorder. Windows are there to press only after applicationDidFinishLaunching, while documents
 * may be handed over before it.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/AppDelegate.hpp"

#include "VelmoraSubtitlesApp/AppServices.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WorkingInterface.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <fstream>

#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>

#include <gtest/gtest.h>

using namespace velmora::app;
using State = AppDelegate::State;

namespace {

// Writes every call into one list of strings, so a test can compare order as well as number. Calls
// with an argument carry it after a space, as in "open /p/two.fcpxml".
class RecordingInterface final : public WorkingInterface {
public:
    void start() override { calls.push_back("start"); }
    void reopen() override { calls.push_back("reopen"); }
    // The answer steers reopen: on false the delegate goes on to call reopen(), on true it stops
    // after "raise".
    bool raiseVisibleWindows() override
    {
        calls.push_back("raise");
        return windowsVisible;
    }
    void showAbout() override { calls.push_back("about"); }
    void teardown() override { calls.push_back("teardown"); }
    void openDocument(const std::filesystem::path& document) override { calls.push_back("open " + document.string()); }
    void log(const std::string& line) override { calls.push_back("log " + line); }
    std::vector<std::string> calls;
    bool windowsVisible = false;
};

// The hooks capture this, so the fixture has to stay where it was built; its unique_ptr members
// and declared destructor leave it neither copyable nor movable.
struct LaunchFixture {
    std::unique_ptr<AppServices> services;
    RecordingInterface interface;
    int controllersMade = 0;
    int languagesApplied = 0;
    int quits = 0;
    testsupport::TemporaryFolder resources;
    std::unique_ptr<AppDelegate> delegate;

    // The function passed in writes to the settings before the delegate exists, which stands for
    // what an earlier run left behind. Without one the store stays as created, and that is the
    // first start.
    explicit LaunchFixture(const std::function<void(SettingsStore&)>& stored = {})
    {
        // Qt widgets cannot be built without a QApplication, so this precedes anything that may
        // create a window.
        windowstest::application();
        // An English table of the consent window's texts.
        std::filesystem::create_directories(resources / "strings");
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before AppServices is given the folder.
        std::ofstream(resources / "strings" / "en.json") << R"({"Понятно": "Got it", "Конфиденциальность": "Privacy"})";
        AppServices::Configuration configuration;
        configuration.paths = {.settingsFile = std::nullopt, .resourcesFolder = resources.path(), .crashMarkerFolder = std::nullopt};
        services = std::make_unique<AppServices>(std::move(configuration));
        // Calling an empty std::function throws std::bad_function_call, so the default argument
        // must be skipped.
        if (stored) {
            stored(services->settings());
        }
        delegate = std::make_unique<AppDelegate>(*services, AppDelegate::Hooks{
                                                                .makeController = [this]() -> WorkingInterface* {
                                                                    ++controllersMade;
                                                                    // Points at the fixture's own member, so ownership
                                                                    // stays here and the same recorder serves however
                                                                    // often a controller is made.
                                                                    return &interface;
                                                                },
                                                                .languageApplied = [this] { ++languagesApplied; },
                                                                .quit = [this] { ++quits; },
                                                            });
    }

    ~LaunchFixture()
    {
        // Reset by hand because members are destroyed only after this body, too late for the
        // deferred deletions flushed below. The services and the interface it was given are still
        // alive at this point.
        delegate.reset();
        // The first-run windows close through deleteLater.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Matches whole entries only: "open" does not count "open /p/two.fcpxml".
    [[nodiscard]] int count(const std::string& call) const
    {
        return static_cast<int>(std::count(interface.calls.begin(), interface.calls.end(), call));
    }

    // A failed ASSERT leaves only this function, so the failure is recorded but the calling test
    // carries on with its next line.
    static void click(QWidget* window, const char* name)
    {
        ASSERT_NE(window, nullptr);
        auto* button = window->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
};

// The rows show how far each launch gets. With nothing stored, the language question comes before
// any controller is made; a missing language beside other stored settings becomes "ru" without a
// question.
TEST(AppDelegateTest, LaunchesIntoTheStateTheSettingsCallFor)
{
    struct Case {
        const char* name;
        std::function<void(SettingsStore&)> stored;
        State state;
        bool languageWindow;
        bool consentWindow;
        int controllers;
        int starts;
        // Empty means the key must still be absent after launch, which is not the same as an empty
        // string.
        std::optional<std::string> storedLanguage;
    };
    // The second row stores a version of 0, so the presence of the key marks an earlier
    // installation, not its value.
    const std::vector<Case> cases = {
        {"first start", {}, State::choosingLanguage, true, false, 0, 0, std::nullopt},
        {"earlier installation: Russian without asking", [](SettingsStore& s) { s.setInteger("subtitleSettingsVersion", 0); },
         State::awaitingConsent, false, true, 1, 0, "ru"},
        {"earlier installation that declined", [](SettingsStore& s) { s.setBoolean("anonymousAnalyticsConsentDecisionMade", true); },
         State::started, false, false, 1, 1, "ru"},
        {"language chosen, no decision", [](SettingsStore& s) { s.setString("interfaceLanguage", "en"); }, State::awaitingConsent, false,
         true, 1, 0, "en"},
        {"everything decided",
         [](SettingsStore& s) {
             s.setString("interfaceLanguage", "en");
             s.setBoolean("anonymousAnalyticsConsentDecisionMade", true);
         },
         State::started, false, false, 1, 1, "en"},
    };
    for (const auto& c : cases) {
        LaunchFixture f(c.stored);
        f.delegate->applicationDidFinishLaunching();
        EXPECT_EQ(f.delegate->state(), c.state) << c.name;
        EXPECT_EQ(f.delegate->languageWindow() != nullptr, c.languageWindow) << c.name;
        EXPECT_EQ(f.delegate->consentWindow() != nullptr, c.consentWindow) << c.name;
        // A window can exist and still be hidden, so being shown is checked apart from being
        // there.
        if (c.languageWindow) {
            EXPECT_TRUE(f.delegate->languageWindow()->isVisible()) << c.name;
        }
        if (c.consentWindow) {
            EXPECT_TRUE(f.delegate->consentWindow()->isVisible()) << c.name;
        }
        // The rows awaiting consent expect one controller and no start: the interface is made
        // ahead of the answer but started only after it.
        EXPECT_EQ(f.controllersMade, c.controllers) << c.name;
        EXPECT_EQ(f.count("start"), c.starts) << c.name;
        EXPECT_EQ(f.services->settings().string("interfaceLanguage"), c.storedLanguage) << c.name;
    }
}

// Nothing is open at the first start: the chosen language applies in this
// process, before the next window shows, and the launch carries on.
TEST(AppDelegateTest, TheFirstStartsLanguageAppliesInThisProcess)
{
    LaunchFixture f;
    f.delegate->openDocuments({"/projects/first.fcpxml"});
    f.delegate->applicationDidFinishLaunching();
    // The Russian text is itself the lookup key, so getting it back shows that the English table
    // is not in use yet.
    EXPECT_EQ(f.services->localizer().localized("Понятно"), "Понятно");
    LaunchFixture::click(f.delegate->languageWindow(), "englishButton");
    EXPECT_EQ(f.services->settings().string("interfaceLanguage"), "en");
    EXPECT_EQ(f.languagesApplied, 1);
    EXPECT_EQ(f.delegate->languageWindow(), nullptr);
    EXPECT_EQ(f.delegate->state(), State::awaitingConsent);
    EXPECT_EQ(f.controllersMade, 1);
    QWidget* consent = f.delegate->consentWindow();
    ASSERT_NE(consent, nullptr);
    // This text comes from the fixture's en.json, so the consent window can only have taken it
    // after the language switch.
    EXPECT_EQ(consent->windowTitle(), "Privacy");
    auto* accept = consent->findChild<QPushButton*>("acceptButton");
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->text(), "Got it");
}

TEST(AppDelegateTest, ADocumentReceivedDuringTheFirstStartOpensOnceStarted)
{
    LaunchFixture f;
    f.delegate->openDocuments({"/projects/first.fcpxml"});
    f.delegate->applicationDidFinishLaunching();
    LaunchFixture::click(f.delegate->languageWindow(), "russianButton");
    EXPECT_EQ(f.delegate->state(), State::awaitingConsent);
    EXPECT_EQ(f.controllersMade, 1);
    ASSERT_NE(f.delegate->consentWindow(), nullptr);

    // The document waits for the answer, then is opened once.
    LaunchFixture::click(f.delegate->consentWindow(), "declineButton");
    EXPECT_EQ(f.delegate->state(), State::started);
    // Comparing the whole list proves that the start came before the document and that it was
    // opened a single time.
    EXPECT_EQ(f.interface.calls, (std::vector<std::string>{"start", "open /projects/first.fcpxml"}));
    // Declining is a decision too: the first flag keeps a later launch from asking again, while
    // the second stays false.
    EXPECT_TRUE(f.services->settings().boolean("anonymousAnalyticsConsentDecisionMade"));
    EXPECT_FALSE(f.services->settings().boolean("anonymousAnalyticsEnabled"));
}

// Both first-run windows: Ctrl+Q quits, Return presses the default button.
TEST(AppDelegateTest, FirstRunWindowsQuitWithCtrlQAndTakeReturn)
{
    LaunchFixture f;
    f.delegate->applicationDidFinishLaunching();
    // The order matters: the Return that ends the first pass answers the language window and so
    // brings up the consent window the second pass looks for.
    for (const char* name : {"languageWindow", "consentWindow"}) {
        QWidget* window = std::string(name) == "languageWindow" ? f.delegate->languageWindow() : f.delegate->consentWindow();
        ASSERT_NE(window, nullptr) << name;
        auto* shortcut = window->findChild<QShortcut*>("quitShortcut");
        ASSERT_NE(shortcut, nullptr) << name;
        EXPECT_EQ(shortcut->key(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        const int before = f.quits;
        // Emitting the signal avoids a real key press, which Qt turns into a shortcut only in an
        // active window. The quit hook merely counts, so the window is still there for the Return
        // that follows.
        emit shortcut->activated();
        EXPECT_EQ(f.quits, before + 1) << name;
        // A Return that reaches the window itself: Russian, then "Понятно".
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent delivers at once and does not take ownership, so an event on the stack is
        // fine.
        QApplication::sendEvent(window, &enter);
    }
    EXPECT_EQ(f.services->settings().string("interfaceLanguage"), "ru");
    EXPECT_EQ(f.delegate->state(), State::started);
    EXPECT_TRUE(f.services->settings().boolean("anonymousAnalyticsEnabled"));
}

TEST(AppDelegateTest, TheInterfaceStartsOnceWhateverTheAnswer)
{
    for (const char* button : {"acceptButton", "declineButton"}) {
        // With a language stored, launch goes straight to the consent window.
        LaunchFixture f([](SettingsStore& s) { s.setString("interfaceLanguage", "ru"); });
        f.delegate->applicationDidFinishLaunching();
        QWidget* consent = f.delegate->consentWindow();
        LaunchFixture::click(consent, button);
        f.delegate->resolveAnalyticsConsent(true); // a second answer changes nothing
        EXPECT_EQ(f.count("start"), 1) << button;
        // The declineButton pass is the telling one: the later answer of true contradicts it, and
        // the flag must still be false.
        EXPECT_EQ(f.services->settings().boolean("anonymousAnalyticsEnabled"), std::string(button) == "acceptButton") << button;
        EXPECT_EQ(f.delegate->consentWindow(), nullptr) << button;
    }
}

TEST(AppDelegateTest, DocumentsWaitForTheStartAndOnlyTheFirstOfEachIsUsed)
{
    LaunchFixture f([](SettingsStore& s) { s.setString("interfaceLanguage", "ru"); });
    f.delegate->applicationDidFinishLaunching();
    f.delegate->openDocuments({"/p/one.fcpxml"});
    // Replaces one.fcpxml, and of its three paths only the first is kept. The empty list after it
    // must leave two.fcpxml waiting.
    f.delegate->openDocuments({"/p/two.fcpxml", "/p/three.fcpxml", "/p/four.fcpxml"});
    f.delegate->openDocuments({});
    EXPECT_EQ(f.delegate->pendingDocument(), std::filesystem::path("/p/two.fcpxml"));
    EXPECT_TRUE(f.interface.calls.empty());
    LaunchFixture::click(f.delegate->consentWindow(), "acceptButton");
    EXPECT_EQ(f.interface.calls, (std::vector<std::string>{"start", "open /p/two.fcpxml"}));
    EXPECT_FALSE(f.delegate->pendingDocument().has_value());
    // Once started, nothing is held back: five.fcpxml goes straight to the interface and
    // six.fcpxml is dropped.
    f.delegate->openDocuments({"/p/five.fcpxml", "/p/six.fcpxml"});
    EXPECT_EQ(f.interface.calls.back(), "open /p/five.fcpxml");
}

TEST(AppDelegateTest, ReopenBringsBackTheFirstRunWindowOrTheInterface)
{
    LaunchFixture f;
    f.delegate->applicationDidFinishLaunching();
    f.delegate->languageWindow()->hide();
    f.delegate->reopen();
    EXPECT_TRUE(f.delegate->languageWindow()->isVisible());
    // No controller exists during the language question, so reopening must act on the window
    // alone.
    EXPECT_TRUE(f.interface.calls.empty());
    LaunchFixture::click(f.delegate->languageWindow(), "russianButton");
    f.delegate->consentWindow()->hide();
    f.delegate->reopen();
    EXPECT_TRUE(f.delegate->consentWindow()->isVisible());
    LaunchFixture::click(f.delegate->consentWindow(), "acceptButton");
    f.delegate->reopen();
    EXPECT_EQ(f.interface.calls.back(), "reopen");
    // With windows on screen they are raised where they are, not re-shown.
    f.interface.windowsVisible = true;
    // Clears the earlier entries so that the whole list can be compared, which also proves that no
    // "reopen" follows the "raise".
    f.interface.calls.clear();
    f.delegate->reopen();
    EXPECT_EQ(f.interface.calls, std::vector<std::string>{"raise"});
}

TEST(AppDelegateTest, TerminationTearsDownAndLogsOnlyWithAController)
{
    LaunchFixture f([](SettingsStore& s) {
        s.setString("interfaceLanguage", "ru");
        s.setBoolean("anonymousAnalyticsConsentDecisionMade", true);
    });
    f.delegate->applicationDidFinishLaunching();
    f.delegate->applicationWillTerminate();
    EXPECT_EQ(f.interface.calls, (std::vector<std::string>{"start", "teardown", "log applicationWillTerminate: штатное завершение"}));

    // This launch stops at the language question, so no controller was made and termination has
    // nothing to tear down or log to.
    LaunchFixture first;
    first.delegate->applicationDidFinishLaunching();
    first.delegate->applicationWillTerminate();
    EXPECT_TRUE(first.interface.calls.empty());
}

} // namespace
