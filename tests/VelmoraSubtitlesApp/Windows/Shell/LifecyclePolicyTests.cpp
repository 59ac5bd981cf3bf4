#include "VelmoraSubtitlesApp/Windows/Shell/LifecyclePolicy.hpp"

#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"


#include <gtest/gtest.h>

using namespace velmora::app;

namespace {

struct PolicyFixture {
    bool work = false;
    bool agree = true;
    int questions = 0;
    int quits = 0;
    // Runs inside the question, as another request made while it is up.
    std::function<void()> whileAsked;
    LifecyclePolicy policy;

    explicit PolicyFixture(bool noTray = false)
        : policy({
              .wouldLoseWork = [this] { return work; },
              .askToQuit =
                  [this] {
                      ++questions;
                      if (whileAsked) {
                          whileAsked();
                      }
                      return agree;
                  },
              .quit = [this] { ++quits; },
              .quitWhenLastWindowCloses = noTray,
          })
    {
        windowstest::application();
    }
};

// Ctrl+Q and the tray's Quit request; a window's close is put to the policy.
TEST(LifecyclePolicyTest, EveryWayOutAsksOnlyWhileWorkWouldBeLost)
{
    enum class Way { request, lastWindowNoTray, lastWindowWithTray, otherWindowNoTray, terminate };
    const struct {
        const char* name;
        Way way;
        bool work;
        bool agree;
        int questions;
        int quits;
        bool allowed;
    } rows[] = {
        {"request, nothing to lose", Way::request, false, false, 0, 1, true},
        {"request, the user quits", Way::request, true, true, 1, 1, true},
        {"request, the user keeps the work", Way::request, true, false, 1, 0, false},
        {"last window without a tray", Way::lastWindowNoTray, false, false, 0, 1, true},
        {"last window without a tray, the user keeps the work", Way::lastWindowNoTray, true, false, 1, 0, false},
        {"last window with a tray: it only hides", Way::lastWindowWithTray, true, false, 0, 0, true},
        {"another window is up", Way::otherWindowNoTray, true, false, 0, 0, true},
        {"the system ends it: nobody may be there to answer", Way::terminate, true, false, 0, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PolicyFixture f(row.way != Way::lastWindowWithTray);
        f.work = row.work;
        f.agree = row.agree;
        bool allowed = true;
        if (row.way == Way::request) {
            allowed = f.policy.requestQuit();
        } else if (row.way == Way::terminate) {
            f.policy.terminate();
            // Quitting closes the last window: that asks nothing either.
            allowed = f.policy.allowsClose(true);
        } else {
            allowed = f.policy.allowsClose(row.way != Way::otherWindowNoTray);
        }
        EXPECT_EQ(allowed, row.allowed);
        EXPECT_EQ(f.questions, row.questions);
        EXPECT_EQ(f.quits, row.quits);
        EXPECT_EQ(f.policy.isQuitting(), row.quits == 1);
    }
}

// Quitting closes every window: once the user agreed, neither those closes
// nor another request asks again or quits twice. Declined, the next request
// asks anew.
TEST(LifecyclePolicyTest, OneQuitAsksAtMostOnce)
{
    PolicyFixture f(/*noTray=*/true);
    f.work = true;
    f.agree = false;
    EXPECT_FALSE(f.policy.requestQuit());
    EXPECT_FALSE(f.policy.isQuitting());
    f.agree = true;
    EXPECT_TRUE(f.policy.requestQuit());
    EXPECT_EQ(f.questions, 2);
    for (int window = 0; window < 3; ++window) {
        EXPECT_TRUE(f.policy.allowsClose(/*lastVisibleWindow=*/window == 2));
    }
    EXPECT_TRUE(f.policy.requestQuit());
    EXPECT_EQ(f.questions, 2);
    EXPECT_EQ(f.quits, 1);
}

// The tray's Quit or a window's close while the question is up is answered
// by that question, not by a second one.
TEST(LifecyclePolicyTest, ARequestWhileTheQuestionIsUpDoesNotAskAgain)
{
    for (const bool agree : {true, false}) {
        PolicyFixture f(/*noTray=*/true);
        f.work = true;
        f.agree = agree;
        std::vector<bool> inner;
        f.whileAsked = [&f, &inner] {
            inner.push_back(f.policy.requestQuit());
            inner.push_back(f.policy.allowsClose(true));
        };
        EXPECT_EQ(f.policy.requestQuit(), agree);
        EXPECT_EQ(inner, (std::vector<bool>{false, false})) << agree;
        EXPECT_EQ(f.questions, 1) << agree;
        EXPECT_EQ(f.quits, agree ? 1 : 0) << agree;
    }
}

// A relaunch the user agreed to ends this instance once the caller returned,
// without a question, and frees the socket for the new process; one that
// did not start leaves this instance listening and able to quit as before.
TEST(LifecyclePolicyTest, ARelaunchLeavesOneInstanceWhetherOrNotTheNewOneStarts)
{
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "started" : "not started");
        PolicyFixture f(/*noTray=*/true);
        f.work = true;
        testsupport::TemporaryFolder folder;
        ManualClock clock;
        const QString socket = QString::fromStdString((folder.path() / "instance.socket").string());
        SingleInstance instance(socket, clock);
        ASSERT_TRUE(instance.listen({}));
        bool socketFreeAtStart = false;
        const bool relaunched = f.policy.relaunch(instance, {}, [&] {
            socketFreeAtStart = !instance.isListening();
            return starts;
        });
        EXPECT_EQ(relaunched, starts);
        EXPECT_TRUE(socketFreeAtStart);
        EXPECT_EQ(f.quits, 0); // not inside the caller
        QCoreApplication::sendPostedEvents(&f.policy);
        EXPECT_EQ(f.quits, starts ? 1 : 0);
        EXPECT_EQ(f.questions, 0);
        EXPECT_EQ(instance.isListening(), !starts);
        SingleInstance other(socket, clock);
        EXPECT_EQ(other.listen({}), starts);
        // Quitting closes the windows: none asks. Carrying on, the last one asks.
        f.agree = false;
        EXPECT_EQ(f.policy.allowsClose(true), starts);
        EXPECT_EQ(f.questions, starts ? 0 : 1);
    }
}

TEST(LifecyclePolicyTest, ADocumentWaitsForTheFirstRunWindowsAndTheLastOneWins)
{
    PolicyFixture f;
    EXPECT_FALSE(f.policy.holdDocument("/a.fcpxml"));
    f.policy.beginFirstRun();
    EXPECT_TRUE(f.policy.holdDocument("/a.fcpxml"));
    EXPECT_TRUE(f.policy.holdDocument("/b.fcpxml"));
    EXPECT_EQ(f.policy.endFirstRun(), std::filesystem::path("/b.fcpxml"));
    EXPECT_FALSE(f.policy.holdDocument("/c.fcpxml"));
    EXPECT_EQ(f.policy.endFirstRun(), std::nullopt);
}

// Without a title bar only the box's own texts show: the question stands
// there, in both languages, and the details name only what would be lost.
TEST(LifecyclePolicyTest, TheQuitQuestionStandsInTheBoxItself)
{
    const struct {
        const char* language;
        const char* question;
        const char* quit;
        const char* details;
    } rows[] = {
        {"ru", "Выйти из Velmora Subtitles?", "Выйти", "Открытый проект закроется, его транскрипт пропадёт."},
        {"en", "Quit Velmora Subtitles?", "Quit", "The open project will close and its transcript will be lost."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        windowstest::application();
        auto store = SettingsStore::inMemory();
        store->setString("interfaceLanguage", row.language);
        const Localizer text(std::make_shared<const StringTable>(StringTable::forLocalisation(AppPaths::resourcesFolder(), {row.language})),
                             store);
        const windowstest::BoxAnswer shown(QString::fromUtf8(row.quit));
        EXPECT_TRUE(LifecyclePolicy::askToQuit(text, LostWork{.generation = false, .transcript = true, .edits = false}, nullptr));
        EXPECT_EQ(shown.text.toStdString(), row.question);
        EXPECT_EQ(shown.details.toStdString(), row.details);
    }
}

} // namespace
