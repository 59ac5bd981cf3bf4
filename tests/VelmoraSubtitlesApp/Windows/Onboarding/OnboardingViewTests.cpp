/*
 * Exercises the whole onboarding guide: moving between pages by key, button and dot, finishing it,
 * the life of each page's timers, and the launch checkbox. The guide reports its end through a
 * callback, which the fixture counts, and stays on its page afterwards. Changing page replaces the
 * page widget, so a page's animation ends with it and begins anew on return. Widgets are looked up
 * by object name, which the tests therefore depend on.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingView.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/FocusedButtonKeys.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/DragPage.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace velmora::app;
using namespace std::chrono_literals;

namespace {

struct GuideFixture {
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), store};
    ManualClock clock;
    int finished = 0;
    // Declared last so that it is destroyed first: the guide is built on the clock, store and
    // localizer, and its callback writes to the counter above.
    std::unique_ptr<OnboardingView> view;

    GuideFixture()
    {
        // The application object must exist before any widget is made.
        windowstest::application();
        view = std::make_unique<OnboardingView>(localizer, *store, clock, [this] { ++finished; });
        view->resize(640, 520);
        view->show();
    }

    template <class T = QPushButton>
    [[nodiscard]] T* find(const char* name) const
    {
        return view->findChild<T*>(name);
    }

    // A missing button counts as not shown, so a negative check also passes if the name is wrong.
    [[nodiscard]] bool shown(const char* name) const { return find(name) != nullptr && find(name)->isVisible(); }
};

TEST(OnboardingViewTest, ReturnAdvancesAndFinishesOnTheLastPage)
{
    GuideFixture f;
    const char* pageNames[] = {"welcomePage", "dragPage", "recognitionPage", "editingPage", "exportPage"};
    for (int page = 0; page < OnboardingView::pageCount; ++page) {
        EXPECT_EQ(f.view->page(), page);
        EXPECT_EQ(f.view->currentPage()->objectName(), pageNames[page]);
        const bool last = page == OnboardingView::pageCount - 1;
        EXPECT_EQ(f.shown("skipButton"), !last) << page;
        EXPECT_EQ(f.shown("nextButton"), !last) << page;
        EXPECT_EQ(f.shown("startButton"), last) << page;
        EXPECT_EQ(f.finished, 0);
        // Even pages get the main Return key and odd ones the keypad's Enter, so both are covered.
        // On page 4 the key finishes the guide instead of advancing.
        QTest::keyClick(f.view.get(), page % 2 == 0 ? Qt::Key_Return : Qt::Key_Enter);
    }
    EXPECT_EQ(f.finished, 1);
    EXPECT_EQ(f.view->page(), OnboardingView::pageCount - 1); // finishing changes nothing
    // Return reaches the guide from the control that has the focus.
    GuideFixture g;
    QTest::keyClick(g.find<QCheckBox>("showAtLaunchCheckbox"), Qt::Key_Return);
    EXPECT_EQ(g.view->page(), 1);
}

// The guide's own focus shows on Next (Return presses it): the first
// Shift+Tab goes on from there to "Пропустить", where the focus then shows
// (a key moved it), and Return skips the guide instead of turning the page.
TEST(OnboardingViewTest, ShiftTabFromTheGuideReachesSkipAndReturnSkips)
{
    GuideFixture f;
    FocusedButtonKeys buttonKeys;
    // The filter sits on the application, which outlives this test, hence its removal at the end.
    windowstest::application().installEventFilter(&buttonKeys);
    // A widget has the focus only in an active window, so the focus checks below depend on this.
    ASSERT_TRUE(windowstest::activate(*f.view));
    f.view->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(f.view->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), f.find("skipButton"));
    EXPECT_TRUE(f.view->testAttribute(Qt::WA_KeyboardFocusChange));
    // Only the press is sent, without a release, so the skip has to happen on the press.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(QApplication::focusWidget(), &down);
    EXPECT_EQ(f.finished, 1);
    // Still the first page: the button took the key, and the guide did not also handle it as Next.
    EXPECT_EQ(f.view->page(), 0);
    windowstest::application().removeEventFilter(&buttonKeys);
}

TEST(OnboardingViewTest, SkipStartAndNextDoWhatTheySay)
{
    GuideFixture f;
    f.find("nextButton")->click();
    EXPECT_EQ(f.view->page(), 1);
    f.find("skipButton")->click();
    EXPECT_EQ(f.finished, 1);
    EXPECT_EQ(f.view->page(), 1);
    f.view->setPage(4);
    f.find("startButton")->click();
    // The count goes from 1 to 2 because the guide neither closes itself nor remembers that it was
    // skipped.
    EXPECT_EQ(f.finished, 2);
    // Finishing by either button leaves the launch setting unstored; that is the checkbox's job.
    EXPECT_FALSE(f.store->hasValue(OnboardingView::showAtLaunchKey));
}

TEST(OnboardingViewTest, DotsChooseAnyPageAndTheCurrentDotChangesNothing)
{
    GuideFixture f;
    f.find<QAbstractButton>("pageDot4")->click();
    EXPECT_EQ(f.view->page(), 4);
    QWidget* exportPage = f.view->currentPage();
    f.find<QAbstractButton>("pageDot4")->click();
    EXPECT_EQ(f.view->currentPage(), exportPage); // no new page, no transition
    // Back to the first page: made afresh, its entrance plays again.
    f.find<QAbstractButton>("pageDot0")->click();
    EXPECT_EQ(f.view->page(), 0);
    EXPECT_EQ(f.view->currentPage()->objectName(), "welcomePage");
    EXPECT_TRUE(f.shown("nextButton"));
    EXPECT_FALSE(f.shown("startButton"));
}

TEST(OnboardingViewTest, LeavingAPageEndsItsLoop)
{
    GuideFixture f;
    f.clock.advance(1s); // the welcome entrance is over
    f.view->setPage(1);
    // Becomes null when the widget is deleted, which is how the test sees that the old page is
    // gone at once and not merely hidden.
    QPointer<QWidget> drag = f.view->currentPage();
    // 800 ms falls in the drag page's second phase, which runs from 700 to 1900 ms.
    f.clock.advance(800ms);
    ASSERT_EQ(static_cast<DragPage*>(drag.data())->phase(), 1);
    EXPECT_EQ(f.clock.pendingTimers(), 1u);
    f.view->setPage(3);
    EXPECT_TRUE(drag.isNull());
    EXPECT_EQ(f.clock.pendingTimers(), 1u); // the editing page's own
    // Back on the drag page, the pass starts again with the chip over the editor.
    f.view->setPage(1);
    EXPECT_EQ(static_cast<DragPage*>(f.view->currentPage())->phase(), 0);
    f.view->hide();
    // Hiding the guide hides its page too, so the loop's timer is dropped; showing it again sets
    // exactly one.
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
    f.view->show();
    EXPECT_EQ(f.clock.pendingTimers(), 1u);
    f.view.reset();
    // Destroying the guide must cancel its timer, as the clock lives on and could otherwise fire
    // into a deleted page.
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

// The box shows what the launch reads: only a stored Boolean false skips the
// guide, so any other stored value (a number, a text, a list) leaves it ticked.
TEST(OnboardingViewTest, TheCheckboxReadsAsTheLaunchDoesAndWritesOnlyWhenToggled)
{
    struct Case {
        const char* name;
        std::function<void(SettingsStore&)> store;
        bool ticked;
    };
    const std::vector<Case> cases = {
        {"absent", [](SettingsStore&) {}, true},
        {"true", [](SettingsStore& s) { s.setBoolean(OnboardingView::showAtLaunchKey, true); }, true},
        {"false", [](SettingsStore& s) { s.setBoolean(OnboardingView::showAtLaunchKey, false); }, false},
        {"integer 0", [](SettingsStore& s) { s.setInteger(OnboardingView::showAtLaunchKey, 0); }, true},
        {"real 0.0", [](SettingsStore& s) { s.setReal(OnboardingView::showAtLaunchKey, 0.0); }, true},
        {"text", [](SettingsStore& s) { s.setString(OnboardingView::showAtLaunchKey, "false"); }, true},
        {"list", [](SettingsStore& s) { s.setStringArray(OnboardingView::showAtLaunchKey, {}); }, true},
    };
    for (const Case& c : cases) {
        auto store = SettingsStore::inMemory();
        c.store(*store);
        // Noted before the guide exists, so that the later check can tell whether opening it or
        // changing page stored a value.
        const bool stored = store->hasValue(OnboardingView::showAtLaunchKey);
        int writes = 0;
        // Added after the row's own value is stored, so that this setup write is not counted.
        store->addObserver([&writes](const std::string&) { ++writes; });
        windowstest::application();
        Localizer localizer{std::make_shared<const StringTable>(), store};
        ManualClock clock;
        OnboardingView view(localizer, *store, clock, [] {});
        auto* box = view.findChild<QCheckBox*>("showAtLaunchCheckbox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), c.ticked) << c.name;
        view.setPage(4);
        EXPECT_EQ(writes, 0) << c.name;
        EXPECT_EQ(store->hasValue(OnboardingView::showAtLaunchKey), stored) << c.name;
        // Each click stores a real Boolean, whatever type was there before. With integer 0 the box
        // starts ticked, so the first click stores false and the second true: two writes in all.
        box->click();
        EXPECT_EQ(store->storedBoolean(OnboardingView::showAtLaunchKey), !c.ticked) << c.name;
        box->click();
        EXPECT_EQ(store->storedBoolean(OnboardingView::showAtLaunchKey), c.ticked) << c.name;
        EXPECT_EQ(writes, 2) << c.name;
    }
}

} // namespace
