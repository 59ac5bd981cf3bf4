/*
 * Tries the settings view over an in-memory store: the language picker with its relaunch question,
 * and the switches that write their keys. A choice goes in as the picker's activated signal or a
 * click on a switch; the tests then read the store, the counters behind the view's hooks and what
 * the picker shows. Where the confirmRelaunch hook is left empty, the view asks through its own
 * message box, and the answer to that box has to be prepared before the choice is made.
 */
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/SwitchControl.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::app;

namespace {

// The order of the members matters: the localizer takes the store, and the view, declared last, is
// destroyed first, while the store, the localizer and the counters its hooks write to are still
// alive.
struct SettingsFixture {
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), store};
    bool projectOpen = false;
    bool agree = true;
    int questions = 0;
    int relaunches = 0;
    bool relaunchStarts = true;
    std::vector<bool> consents;
    std::unique_ptr<AppSettingsView> view;

    // The function passed in runs before the view is built, so the view finds those values already
    // stored. The hooks capture this and read the flags at each call: projectOpen, agree and
    // relaunchStarts may be changed later, but the fixture has to stay where it was built.
    explicit SettingsFixture(const std::function<void(SettingsStore&)>& stored = {})
    {
        windowstest::application();
        if (stored) {
            stored(*store);
        }
        view = std::make_unique<AppSettingsView>(localizer, *store,
                                                 AppSettingsView::Hooks{
                                                     .setAnalyticsEnabled = [this](bool on) { consents.push_back(on); },
                                                     .hasOpenProject = [this] { return projectOpen; },
                                                     .lostWork = {},
                                                     .confirmRelaunch =
                                                         [this] {
                                                             ++questions;
                                                             return agree;
                                                         },
                                                     .relaunch =
                                                         [this] {
                                                             ++relaunches;
                                                             return relaunchStarts;
                                                         },
                                                 });
    }

    [[nodiscard]] QComboBox& picker() const { return *view->findChild<QComboBox*>("languagePicker"); }

    // As the user picks an entry.
    void choose(int index) const
    {
        // Qt sends activated for a user's choice and not for setCurrentIndex, so the signal is
        // emitted by hand. The index is set first, as the picker already shows the new entry when
        // a real choice is reported.
        picker().setCurrentIndex(index);
        emit picker().activated(index);
    }
};

TEST(AppSettingsViewTest, TheLanguageRelaunchesOnlyOnARealChangeAndAsksWhileAProjectIsOpen)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        int choice; // 0 Русский, 1 English
        bool projectOpen;
        bool agree;
        int questions;
        int relaunches;
        std::string language; // stored afterwards
        int shown;            // picker entry afterwards
    };
    // The last row traced: "en" is stored and entry 0 chosen with a project open, so one question
    // is asked. It is declined, nothing relaunches, the store keeps "en" and the picker has to go
    // back from 0 to 1. In the "de" row entry 0 is what the picker shows already, so the unknown
    // value stays stored as it is.
    const std::vector<Case> cases = {
        {"same language, nothing stored", std::nullopt, 0, true, true, 0, 0, "", 0},
        {"same language", "en", 1, false, true, 0, 0, "en", 1},
        {"an unknown stored value reads as Russian", "de", 0, true, true, 0, 0, "de", 0},
        {"change without a project", "ru", 1, false, true, 0, 1, "en", 1},
        {"change with a project, agreed", "ru", 1, true, true, 1, 1, "en", 1},
        {"change with a project, declined", "en", 0, true, false, 1, 0, "en", 1},
    };
    for (const Case& c : cases) {
        SettingsFixture f([&c](SettingsStore& s) {
            // Without a stored value the key stays absent, which the comparison further down reads
            // as an empty string.
            if (c.stored) {
                s.setString("interfaceLanguage", *c.stored);
            }
        });
        f.projectOpen = c.projectOpen;
        f.agree = c.agree;
        f.choose(c.choice);
        EXPECT_EQ(f.questions, c.questions) << c.name;
        EXPECT_EQ(f.relaunches, c.relaunches) << c.name;
        EXPECT_EQ(f.store->string("interfaceLanguage").value_or(""), c.language) << c.name;
        EXPECT_EQ(f.picker().currentIndex(), c.shown) << c.name;
        // A change is stored twice: as the plain interface language and as a list with that one
        // language.
        if (c.relaunches > 0) {
            EXPECT_EQ(f.store->stringArray("AppleLanguages"), (std::vector<std::string>{c.language})) << c.name;
        }
    }
}

TEST(AppSettingsViewTest, ARelaunchThatDidNotStartIsToldNotPromised)
{
    for (const bool starts : {true, false}) {
        SettingsFixture f([](SettingsStore& s) { s.setString("interfaceLanguage", "ru"); });
        f.relaunchStarts = starts;
        f.choose(1);
        EXPECT_EQ(f.relaunches, 1);
        auto* notice = f.view->findChild<QMessageBox*>("relaunchFailedNotice");
        // After a successful start the notice may be missing or merely hidden; both count as not
        // shown.
        EXPECT_EQ(notice != nullptr && notice->isVisible(), !starts) << starts;
        if (notice != nullptr) {
            // What happened stands in the box: no title bar shows its window title.
            EXPECT_EQ(notice->text().toStdString(), "Не удалось перезапустить приложение");
        }
    }
}

TEST(AppSettingsViewTest, SwitchesWriteTheirKeysAtOnceForTheEditor)
{
    SettingsFixture f([](SettingsStore& s) { s.setBoolean("showClipboardDiagnostics", true); });
    std::vector<std::string> changed;
    // Records the keys in the order they are written, so the comparison after the two clicks
    // catches a missing write, an extra one and a wrong key alike.
    f.store->addObserver([&changed](const std::string& key) { changed.push_back(key); });
    auto* log = f.view->findChild<SwitchControl*>("showLogSwitch");
    auto* clipboard = f.view->findChild<SwitchControl*>("showClipboardDiagnosticsSwitch");
    auto* analytics = f.view->findChild<SwitchControl*>("analyticsSwitch");
    EXPECT_FALSE(log->isChecked());
    EXPECT_TRUE(clipboard->isChecked());
    EXPECT_FALSE(analytics->isChecked());
    EXPECT_TRUE(changed.empty()); // showing the stored values writes nothing

    log->click();
    clipboard->click();
    EXPECT_TRUE(f.store->boolean("showLogInEditor"));
    EXPECT_FALSE(f.store->boolean("showClipboardDiagnostics"));
    EXPECT_EQ(changed, (std::vector<std::string>{"showLogInEditor", "showClipboardDiagnostics"}));

    // The consent goes through the analytics client, which stores it.
    analytics->click();
    analytics->click();
    EXPECT_EQ(f.consents, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.relaunches, 0);
}

// A wheel turned over the language menu neither stores a language nor
// relaunches; the window goes on without it.
TEST(AppSettingsViewTest, AWheelOverTheLanguageMenuChangesNothing)
{
    for (const bool focused : {false, true}) {
        SettingsFixture f([](SettingsStore& s) { s.setString("interfaceLanguage", "ru"); });
        f.view->show();
        if (focused) {
            f.picker().setFocus();
        }
        const QPointF centre = QRectF(f.picker().rect()).center();
        // An angle of -120 is one notch downwards, which would take a plain combo box from entry 0
        // to entry 1.
        QWheelEvent wheel(centre, f.picker().mapToGlobal(centre), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // An event made in code is not spontaneous, and QApplication treats the two kinds
        // differently for a wheel, for example when it gives out the focus. The mark sends this
        // one the way of a real wheel.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(&f.picker(), &wheel);
        EXPECT_EQ(f.picker().currentIndex(), 0) << focused;
        EXPECT_EQ(f.store->string("interfaceLanguage"), std::optional<std::string>("ru")) << focused;
        EXPECT_EQ(f.relaunches, 0) << focused;
    }
}

// Without a title bar only the box's own texts show: the question stands
// there, and the details name only what the relaunch would lose.
TEST(AppSettingsViewTest, TheRelaunchQuestionStandsInTheBoxItself)
{
    for (const bool agree : {false, true}) {
        windowstest::application();
        auto store = SettingsStore::inMemory();
        store->setString("interfaceLanguage", "ru");
        const Localizer localizer{std::make_shared<const StringTable>(), store};
        int relaunches = 0;
        // With confirmRelaunch empty the view asks in its own box. lostWork names the transcript
        // alone, so the details must mention neither a generation nor edits.
        AppSettingsView view(localizer, *store,
                             {.setAnalyticsEnabled = {},
                              .hasOpenProject = [] { return true; },
                              .lostWork = [] { return LostWork{.generation = false, .transcript = true, .edits = false}; },
                              .confirmRelaunch = {},
                              .relaunch =
                                  [&relaunches] {
                                      ++relaunches;
                                      return true;
                                  }});
        // Has to exist before the choice: the question is asked and answered while the signal is
        // being emitted, and the lines after it already read the texts and the outcome.
        const windowstest::BoxAnswer shown(agree ? QStringLiteral("Перезапустить") : QStringLiteral("Не менять"));
        auto* picker = view.findChild<QComboBox*>("languagePicker");
        picker->setCurrentIndex(1);
        emit picker->activated(1);
        EXPECT_EQ(shown.text.toStdString(), "Сменить язык интерфейса?") << agree;
        EXPECT_EQ(shown.details.toStdString(), "Перезапуск закроет открытый проект, его транскрипт пропадёт.") << agree;
        EXPECT_EQ(relaunches, agree ? 1 : 0);
    }
}

} // namespace

// The settings window is reached by keys (Ctrl+, or the tray's menu): it
// opens with the focus shown on the language menu, and shows it there again
// once "Не менять" has closed the relaunch question. Without a window
// manager nothing else would tell where the keys go.
TEST(AppSettingsViewTest, TheLanguageMenuShowsTheFocusOnOpeningAndAfterTheQuestion)
{
    windowstest::application();
    auto store = SettingsStore::inMemory();
    store->setString("interfaceLanguage", "ru");
    const Localizer localizer{std::make_shared<const StringTable>(), store};
    // Declared after the store and the localizer, so that they outlive the view, which the window
    // owns through its layout.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new AppSettingsView(localizer, *store,
                                     {.setAnalyticsEnabled = {},
                                      .hasOpenProject = [] { return true; },
                                      .lostWork = {},
                                      .confirmRelaunch = {},
                                      .relaunch = [] { return true; }});
    layout->addWidget(view);
    window.resize(440, 390);
    ASSERT_TRUE(windowstest::activate(window));
    auto* picker = view->findChild<QComboBox*>("languagePicker");
    auto* other = view->findChild<QWidget*>("showLogSwitch");
    ASSERT_EQ(QApplication::focusWidget(), picker);
    // The focus is judged by the picture, since a widget can have it without showing it. The
    // picker is drawn on opening, without the focus and after the question; the first and the last
    // drawing must differ from the middle one.
    const auto drawn = [picker] { return picker->grab().toImage(); };
    const QImage opened = drawn();
    other->setFocus(Qt::OtherFocusReason);
    const QImage without = drawn();
    // Gives the focus back before the question opens, so that there is a place for it to return
    // to.
    picker->setFocus(Qt::OtherFocusReason);
    EXPECT_NE(opened, without) << "no focus shown on opening";

    windowstest::NoWindowManager noWindowManager;
    const windowstest::BoxAnswer keep(QStringLiteral("Не менять"));
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    EXPECT_EQ(keep.text.toStdString(), "Сменить язык интерфейса?");
    EXPECT_EQ(picker->currentIndex(), 0);
    // Activation and focus come back through the event loop once the box has closed, so the picker
    // is drawn again only after both have arrived.
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return window.isActiveWindow() && QApplication::focusWidget() == picker; }));
    EXPECT_NE(drawn(), without) << "no focus shown after the question";
}
