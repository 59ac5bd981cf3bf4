/*
 * Drives the controller of the application's windows, with fakes for alerts, file dialogs, the
 * speech model, updates and quitting, and checks which windows stand afterwards. Windows are
 * registered under a role as recipes and made when first needed; callbacks held by the model then
 * move the display between the drop panel and the editor. Closing and quitting pass through a
 * lifecycle policy, which asks before work is lost. A second fixture adds the guide, About and
 * settings windows. Settings that steer the start have to be stored before start is called.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/AppController.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/LifecyclePolicy.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/FocusedButtonKeys.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/SwitchControl.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingView.hpp"
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WindowGeometry.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using namespace velmora::app;
using Role = AppController::Role;

namespace {

// Counts the requests the controller sends out, so a test can tell one that never came from one
// that came twice. The hooks capture this, so a fixture has to stay at the address where it was
// built; the tests keep it on the stack.
struct ControllerFixture : windowstest::ModelFixture {
    std::vector<std::filesystem::path> opened;
    int undos = 0;
    int redos = 0;
    int toggles = 0;
    int preparations = 0;
    int updateChecks = 0;
    editortest::FakeAlerts alerts;
    int quits = 0;
    int quitQuestions = 0;
    // The user's answers to the quit question, in turn; past them, quit.
    std::vector<bool> quitAnswers;
    // Read anew whenever the policy asks, so a test can set it long after the start. It has two
    // effects: true reports work that would be lost, and it turns the default answer to the quit
    // question, given when quitAnswers has run out, into no.
    bool keepWork = false;
    std::unique_ptr<LifecyclePolicy> lifecycle;
    std::unique_ptr<AppController> controller;

    // `realQuit`: the policy ends the running event loop, closing every
    // window as the application does; else quits are only counted.
    explicit ControllerFixture(bool quitWhenLastWindowCloses = false, bool realQuit = false)
    {
        // Built before the controller, which takes the policy by reference.
        lifecycle = std::make_unique<LifecyclePolicy>(LifecyclePolicy::Hooks{
            // The fixture's way to say "work would be lost" without a generation.
            .wouldLoseWork = [this] { return keepWork || model->wouldLoseWork(); },
            .askToQuit =
                [this] {
                    // The counter is read before it is raised, so the first question has turn 0.
                    // With quitAnswers {true, false} the first question gets true, the second
                    // false, and a third, past the end of the list, gets !keepWork.
                    const std::size_t turn = static_cast<std::size_t>(quitQuestions++);
                    return turn < quitAnswers.size() ? quitAnswers[turn] : !keepWork;
                },
            .quit = realQuit ? std::function<void()>() : std::function<void()>([this] { ++quits; }),
            .quitWhenLastWindowCloses = quitWhenLastWindowCloses,
        });
        controller = std::make_unique<AppController>(
            *model, *store, alerts, *lifecycle,
            AppController::Actions{
                .openDocument = [this](const std::filesystem::path& path) { opened.push_back(path); },
                .shortcuts = {.undo = [this] { ++undos; }, .redo = [this] { ++redos; }, .togglePlayback = [this] { ++toggles; }},
                .prepareSpeechModel = [this] { ++preparations; },
                .checkForUpdates = [this] { ++updateChecks; },
            });
        // This stores a recipe; makeContent runs when the controller makes the window. Its
        // argument is the controller itself, which gives the panel's switch a way back:
        // alwaysOnTopChanged leads to setDropPanelAlwaysOnTop, which changes the flags of the
        // window around the panel.
        controller->registerWindow(Role::dropPanel,
                                   {.makeContent = [this](AppController& owner) -> QWidget* {
                                        return new FloatingDropView(
                                            *model, *store,
                                            {.openDocument = {},
                                             .chooseInput = {},
                                             .alwaysOnTopChanged = [&owner](bool on) { owner.setDropPanelAlwaysOnTop(on); }},
                                            folder.path());
                                    },
                                    .contentSize = {420, 230},
                                    .title = "Velmora Subtitles",
                                    .tool = true,
                                    .opacity = 0.96,
                                    .minimumSize = std::nullopt});
    }

    ~ControllerFixture()
    {
        // The reverse of the order of building: the controller refers to the policy, so it goes
        // first. The model and the store belong to the base class and outlive both.
        controller.reset();
        lifecycle.reset();
    }

    // The two pointers are filled when makeContent runs, at the first showing of the editor; until
    // then the caller's variables keep their value, and they have to live at least that long. The
    // field and the button let the keyboard tests place the focus on text, on a button or on
    // neither.
    void registerEditor(QLineEdit** field = nullptr, QPushButton** button = nullptr)
    {
        controller->registerWindow(Role::editor, {.makeContent = [field, button](AppController&) -> QWidget* {
                                                      auto* content = new QWidget;
                                                      auto* edit = new QLineEdit(content);
                                                      edit->setObjectName("subtitleField");
                                                      if (field != nullptr) {
                                                          *field = edit;
                                                      }
                                                      auto* push = new QPushButton("Создать субтитры", content);
                                                      push->setObjectName("generateButton");
                                                      if (button != nullptr) {
                                                          *button = push;
                                                      }
                                                      return content;
                                                  },
                                                  .contentSize = {460, 700},
                                                  .title = "Velmora Subtitles",
                                                  .tool = false,
                                                  .opacity = 1.0,
                                                  .minimumSize = QSize(440, 620)});
    }

    // A role that is not registered, or whose window has not been made, has a null window and
    // counts as not visible, so a test can ask about it without a check of its own.
    [[nodiscard]] bool visible(Role role) const
    {
        const QWidget* window = controller->window(role);
        return window != nullptr && window->isVisible();
    }
};

TEST(AppControllerTest, StartShowsTheDropPanelAndWiresTheModel)
{
    struct Case {
        const char* name;
        std::function<void(SettingsStore&)> stored;
    };
    // Without a guide window every start lands on the drop panel.
    const std::vector<Case> cases = {
        {"guide setting absent", {}},
        {"guide off", [](SettingsStore& s) { s.setBoolean("showGuideAtLaunch", false); }},
        {"guide on", [](SettingsStore& s) { s.setBoolean("showGuideAtLaunch", true); }},
    };
    for (const auto& c : cases) {
        ControllerFixture f;
        if (c.stored) {
            c.stored(*f.store);
        }
        f.controller->start();
        EXPECT_TRUE(f.visible(Role::dropPanel)) << c.name;
        EXPECT_EQ(f.preparations, 1) << c.name;
        EXPECT_EQ(f.updateChecks, 1) << c.name;
        // The model returns the callback it holds. An empty std::function converts to false, so
        // this shows that the controller has connected itself, without running anything.
        EXPECT_TRUE(f.model->onReset()) << c.name;
        EXPECT_TRUE(f.model->onProjectLoaded()) << c.name;
        f.controller->start(); // once only
        EXPECT_EQ(f.preparations, 1) << c.name;
    }
}

// The double parentheses, here and further down, fetch a callback from the model and then run it,
// as happens after a load or a reset. That moves the controller without a project file being read.
TEST(AppControllerTest, DropPanelAndEditorAreNeverShownTogether)
{
    ControllerFixture f;
    f.controller->start();
    // No editor registered: a loaded project leaves the panel up.
    f.model->onProjectLoaded()();
    EXPECT_TRUE(f.visible(Role::dropPanel));
    EXPECT_EQ(f.controller->window(Role::editor), nullptr);

    // Registering after the start is allowed: the next loaded project finds the role and makes its
    // window. The panel, which stayed up a moment ago for want of an editor, now gives way.
    f.registerEditor();
    f.model->onProjectLoaded()();
    EXPECT_TRUE(f.visible(Role::editor));
    EXPECT_FALSE(f.visible(Role::dropPanel));
    // Kept for the comparison at the end, which shows that the editor was hidden and brought back,
    // not made anew with fresh content.
    QWidget* editor = f.controller->window(Role::editor);
    f.model->onReset()();
    EXPECT_TRUE(f.visible(Role::dropPanel));
    EXPECT_FALSE(f.visible(Role::editor));
    // Closing hides; the same window comes back.
    f.controller->window(Role::dropPanel)->close();
    EXPECT_FALSE(f.visible(Role::dropPanel));
    f.controller->reopen();
    EXPECT_TRUE(f.visible(Role::dropPanel));
    f.model->onProjectLoaded()();
    EXPECT_EQ(f.controller->window(Role::editor), editor);
}

TEST(AppControllerTest, AlwaysOnTopFollowsTheSettingAndTheSwitch)
{
    for (const bool stored : {true, false}) {
        ControllerFixture f;
        f.store->setBoolean("dropPanelAlwaysOnTop", stored);
        f.controller->start();
        QWidget* panel = f.controller->window(Role::dropPanel);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint), stored);
        auto* toggle = panel->findChild<SwitchControl*>("alwaysOnTopSwitch");
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->isChecked(), stored);
        // One click goes all the way through: the switch, its hook, the controller and the
        // window's flag. With true stored the switch starts on, so the click must leave both the
        // flag and the setting false and the log line ending in "выключено".
        toggle->click();
        EXPECT_EQ(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint), !stored);
        // The flag change recreates the native window; it must be up again.
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(f.store->boolean("dropPanelAlwaysOnTop"), !stored);
        EXPECT_TRUE(f.logged(std::string("Панель поверх всех окон: ") + (stored ? "выключено" : "включено")));
    }
}

TEST(AppControllerTest, AStoredValueThatIsNotABooleanFloatsThePanel)
{
    // Values that could easily be read as off, such as 0, "no" or a list holding "false". Only a
    // stored Boolean can switch the floating off; the rest fall back to on. The switch is checked
    // along with the flag, so that the two cannot tell different stories.
    const std::vector<std::pair<const char*, std::function<void(SettingsStore&)>>> cases = {
        {"integer 0", [](SettingsStore& s) { s.setInteger("dropPanelAlwaysOnTop", 0); }},
        {"real 0.0", [](SettingsStore& s) { s.setReal("dropPanelAlwaysOnTop", 0.0); }},
        {"text", [](SettingsStore& s) { s.setString("dropPanelAlwaysOnTop", "no"); }},
        {"list", [](SettingsStore& s) { s.setStringArray("dropPanelAlwaysOnTop", {"false"}); }},
    };
    for (const auto& [name, store] : cases) {
        ControllerFixture f;
        store(*f.store);
        f.controller->start();
        QWidget* panel = f.controller->window(Role::dropPanel);
        ASSERT_NE(panel, nullptr) << name;
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << name;
        EXPECT_TRUE(panel->findChild<SwitchControl*>("alwaysOnTopSwitch")->isChecked()) << name;
    }
}

TEST(AppControllerTest, OnlyTheUsersSwitchLogsThePanelLevel)
{
    for (const bool stored : {true, false}) {
        ControllerFixture f;
        f.store->setBoolean("dropPanelAlwaysOnTop", stored);
        f.controller->start();
        // Loading hides the panel and the reset shows it again, so its level has been applied
        // without the user touching the switch. The search uses the part of the line that both
        // wordings share.
        f.model->onProjectLoaded()();
        f.model->onReset()();
        for (const std::string& line : f.logTexts()) {
            EXPECT_EQ(line.find("Панель поверх всех окон"), std::string::npos) << stored << ": " << line;
        }
    }
}

TEST(AppControllerTest, DropPanelSitsAtTheTopOfTheScreen)
{
    ControllerFixture f;
    f.controller->start();
    QWidget* panel = f.controller->window(Role::dropPanel);
    const QRect available = panel->screen()->availableGeometry();
    EXPECT_EQ(panel->size(), QSize(420, 230)); // the content; the frame adds the decorations
    // The frame is centred, not the content, so decorations do not shift the panel. With an
    // available area that starts at 0 and is 1920 wide, and a frame of 420, the left edge is (1920
    // - 420) / 2 = 750; the top lies 8 below the upper edge of the area.
    const QRect frame = panel->frameGeometry();
    EXPECT_EQ(frame.top(), available.top() + 8);
    EXPECT_EQ(frame.left(), available.left() + (available.width() - frame.width()) / 2);
}

TEST(AppControllerTest, EditorGeometryFollowsTheWorkspace)
{
    ControllerFixture f;
    f.registerEditor();
    f.controller->start();
    f.model->onProjectLoaded()();
    QWidget* editor = f.controller->window(Role::editor);
    const QRect available = editor->screen()->availableGeometry();
    f.model->onWorkspaceExpansion()();
    // The wide editor takes 1160, or the whole available width where that is less: an area 1024
    // wide gives 1024. Either way its middle falls on the middle of the area.
    EXPECT_EQ(editor->frameGeometry().width(), std::min(1160, available.width()));
    EXPECT_EQ(editor->frameGeometry().center().x(), available.center().x());
    f.model->onWorkspaceCollapse()();
    EXPECT_EQ(editor->frameGeometry().size(), QSize(460, 700));
    EXPECT_TRUE(f.logged("Основное окно возвращено к настройкам: 460×700"));
}

// A generation that failed or was cancelled, or whose result is put away,
// brings the editor back where it stood before it widened; moved meanwhile,
// or shown for another project, it keeps its right edge and middle.
TEST(AppControllerTest, TheEditorReturnsFromTheWorkspaceWhereItStood)
{
    // In each row meanwhile is what happens while the editor is wide, and may be empty; back is
    // the callback that makes it narrow again. whereItStood picks which of the two placing rules
    // below must then hold. A loaded project also narrows the editor, but may not use the place
    // remembered for the one before.
    struct Row {
        const char* name;
        std::function<void(QWidget& editor)> meanwhile;
        std::function<void(ProjectViewModel&)> back;
        bool whereItStood;
    };
    const std::vector<Row> rows = {
        {"back to settings", {}, [](ProjectViewModel& model) { model.onWorkspaceCollapse()(); }, true},
        {"moved while wide", [](QWidget& editor) { editor.move(editor.pos() + QPoint(-40, 10)); },
         [](ProjectViewModel& model) { model.onWorkspaceCollapse()(); }, false},
        {"another project opened", {}, [](ProjectViewModel& model) { model.onProjectLoaded()(); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerFixture f;
        f.registerEditor();
        f.controller->start();
        f.model->onProjectLoaded()();
        QWidget* editor = f.controller->window(Role::editor);
        const QRect stood = editor->frameGeometry();
        f.model->onWorkspaceExpansion()();
        // Had the widening changed nothing, the way back would prove nothing, so the test stops
        // here in that case.
        ASSERT_NE(editor->frameGeometry(), stood);
        if (row.meanwhile) {
            row.meanwhile(*editor);
        }
        // Taken after the move, since the place expected further down is worked out from where the
        // window is now. In the second row that is 40 to the left of the widened frame and 10
        // below it.
        const QRect wide = editor->frameGeometry();
        row.back(*f.model);
        EXPECT_EQ(editor->frameGeometry().size(), QSize(460, 700));
        if (row.whereItStood) {
            // The frame it stood in holds the decorations: the settings size in its place.
            EXPECT_EQ(editor->frameGeometry().right(), stood.right());
            EXPECT_EQ(editor->frameGeometry().center().y(), stood.center().y());
        } else {
            // Compared with the result of the geometry helper itself: this checks which rule was
            // chosen and which frame went into it, not the arithmetic.
            EXPECT_EQ(editor->frameGeometry(), WindowGeometry::collapseEditorToSettings(wide, editor->screen()->availableGeometry()));
        }
    }
}

TEST(AppControllerTest, ShortcutsActOnlyInTheEditorWithoutTextFocus)
{
    ControllerFixture f;
    QLineEdit* field = nullptr;
    f.registerEditor(&field);
    f.controller->start();
    f.model->onProjectLoaded()();
    QWidget* editor = f.controller->window(Role::editor);
    QApplication::setActiveWindow(editor);
    // Activation arrives through the event loop, and the shortcuts depend on the editor being the
    // active window, so no key is sent before it is there.
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return editor->isActiveWindow(); }));
    editor->setFocus();
    field->clearFocus();
    // sendEvent delivers at once, so the counters can be read right after a press without running
    // the event loop.
    const auto press = [](QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
    };
    // A plain widget may not accept the focus, which leaves no focus widget at all. The event
    // needs a receiver, so it then goes to the window itself.
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : editor;
    // Ctrl+Z is contained in Ctrl+Shift+Z, so both are pressed and both counted: were Shift
    // ignored, undos would read 2 and redos 0.
    press(target, Qt::Key_Z, Qt::ControlModifier);
    press(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    press(target, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(f.undos, 1);
    EXPECT_EQ(f.redos, 1);
    EXPECT_EQ(f.toggles, 1);

    // In a text field the same keys belong to the typing: Ctrl+Z takes back text and the space is
    // a character. Both counters have to stay at 1.
    field->setFocus();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == field; }));
    press(field, Qt::Key_Z, Qt::ControlModifier);
    press(field, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(f.undos, 1);
    EXPECT_EQ(f.toggles, 1);

    // With the focus out of the field nothing but the teardown can hold Ctrl+Z back, so undos
    // staying at 1 shows that the controller has stopped handling keys.
    field->clearFocus();
    f.controller->teardown();
    press(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.undos, 1);
}

// A focused button takes the space bar and Return, which press it; playback
// takes the space bar only when neither a button nor a text field has focus.
TEST(AppControllerTest, AFocusedButtonTakesSpaceAndReturnPlaybackTheRest)
{
    ControllerFixture f;
    // The fixture does not install this filter, so the test brings its own. By default Return does
    // not press a QPushButton that stands outside a dialog; with the filter it has to.
    FocusedButtonKeys buttonKeys;
    qApp->installEventFilter(&buttonKeys);
    QPushButton* button = nullptr;
    f.registerEditor(nullptr, &button);
    f.controller->start();
    f.model->onProjectLoaded()();
    QWidget* editor = f.controller->window(Role::editor);
    QApplication::setActiveWindow(editor);
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return editor->isActiveWindow(); }));
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&presses] { ++presses; });
    // Press and release are both sent, because a button clicks when the space bar is let go, not
    // when it goes down. The text travels with the key as it would from a keyboard.
    const auto type = [](QWidget* target, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
        QApplication::sendEvent(target, &up);
    };

    button->setFocus();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == button; }));
    type(button, Qt::Key_Space);
    type(button, Qt::Key_Return);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(f.toggles, 0);

    // The same key with the focus off the button: toggles goes from 0 to 1 while presses stays at
    // 2, so this space was taken once and by playback.
    button->clearFocus();
    editor->setFocus();
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : editor;
    type(target, Qt::Key_Space);
    EXPECT_EQ(f.toggles, 1);
    EXPECT_EQ(presses, 2);
    // The filter sits on the one application object that the tests share, so it is taken off again
    // and the next test starts without it.
    qApp->removeEventFilter(&buttonKeys);
}

} // namespace

namespace {

TEST(AppControllerTest, AVisiblePanelFollowsScreenChangesUntilTeardown)
{
    ControllerFixture f;
    f.controller->start();
    QWidget* panel = f.controller->window(Role::dropPanel);
    QScreen* screen = panel->screen();
    const QPoint placed = panel->frameGeometry().topLeft();
    // The signal is emitted by hand with the geometry unchanged. No real screen has to change, and
    // the panel must be placed again on the signal alone.
    const auto screenChanged = [screen] { emit screen->availableGeometryChanged(screen->availableGeometry()); };

    // 37 to the right and 41 down is clearly off the place that start chose, so returning to it
    // cannot be mistaken for not having moved.
    panel->move(placed + QPoint(37, 41));
    screenChanged();
    EXPECT_EQ(panel->frameGeometry().topLeft(), placed);

    panel->hide(); // hidden: nothing moves
    panel->move(placed + QPoint(37, 41));
    screenChanged();
    EXPECT_EQ(panel->pos(), placed + QPoint(37, 41));

    // Shown and moved once more, the panel is in just the state in which it jumped back above.
    // That it now stays put shows that teardown has let go of the screen's signal.
    panel->show();
    panel->move(placed + QPoint(37, 41));
    f.controller->teardown();
    screenChanged();
    EXPECT_EQ(panel->frameGeometry().topLeft(), placed + QPoint(37, 41));
}

} // namespace

namespace {

// The controller with the guide, About and settings windows registered as
// main() registers them, over fakes.
struct SecondaryWindowsFixture : ControllerFixture {
    // The roles are registered in the constructor, so the guide is known before a test calls
    // start. None of these windows exists yet at this point.
    explicit SecondaryWindowsFixture(bool quitWhenLastWindowCloses = false, bool realQuit = false)
        : ControllerFixture(quitWhenLastWindowCloses, realQuit)
    {
        // onboardingBeforeStart is asked once, while the content is being made, and the callback
        // keeps the answer. A guide that was closed and shown again therefore finishes by the
        // answer from its making, not by how it was last opened.
        controller->registerWindow(Role::onboarding, {.makeContent = [this](AppController& owner) -> QWidget* {
                                                          return new OnboardingView(localizer, *store, clock,
                                                                                    [&owner, before = owner.onboardingBeforeStart()] {
                                                                                        owner.finishOnboarding(before);
                                                                                    });
                                                      },
                                                      .contentSize = {640, 520},
                                                      .title = "Как работает Velmora Subtitles",
                                                      .tool = false,
                                                      .opacity = 1.0,
                                                      .minimumSize = std::nullopt});
        // A single button is enough content for About: it opens the guide as a user would from
        // there, with false because this is not the guide of the start. The tests find it by its
        // object name.
        controller->registerWindow(Role::about, {.makeContent = [](AppController& owner) -> QWidget* {
                                                     auto* guide = new QPushButton("guide");
                                                     guide->setObjectName("guideButton");
                                                     QObject::connect(guide, &QPushButton::clicked,
                                                                      [&owner] { owner.showOnboarding(false); });
                                                     return guide;
                                                 },
                                                 .contentSize = {380, 480},
                                                 .title = "Об авторе",
                                                 .tool = false,
                                                 .opacity = 1.0,
                                                 .minimumSize = std::nullopt});
        controller->registerWindow(Role::settings, {.makeContent = [](AppController&) -> QWidget* { return new QWidget; },
                                                    .contentSize = {440, 390},
                                                    .title = "Настройки",
                                                    .tool = false,
                                                    .opacity = 1.0,
                                                    .minimumSize = std::nullopt});
    }

    // Null before the guide has been made and again once it is finished, since finishing drops the
    // window. A pointer kept across that point would be stale, so the tests ask for the guide
    // anew.
    [[nodiscard]] OnboardingView* guide() const
    {
        QWidget* window = controller->window(Role::onboarding);
        return window == nullptr ? nullptr : window->findChild<OnboardingView*>();
    }
};

TEST(AppControllerTest, TheGuideOpensAtStartUnlessItsSettingIsFalse)
{
    struct Case {
        const char* name;
        std::function<void(SettingsStore&)> stored;
        bool guide;
    };
    const std::vector<Case> cases = {
        {"absent", {}, true},
        {"true", [](SettingsStore& s) { s.setBoolean("showGuideAtLaunch", true); }, true},
        {"false", [](SettingsStore& s) { s.setBoolean("showGuideAtLaunch", false); }, false},
        // Any value that is not a Boolean counts as on, zero and lists included.
        {"integer 0", [](SettingsStore& s) { s.setInteger("showGuideAtLaunch", 0); }, true},
        {"real 0.0", [](SettingsStore& s) { s.setReal("showGuideAtLaunch", 0.0); }, true},
        {"text", [](SettingsStore& s) { s.setString("showGuideAtLaunch", "false"); }, true},
        {"list", [](SettingsStore& s) { s.setStringArray("showGuideAtLaunch", {}); }, true},
    };
    for (const Case& c : cases) {
        SecondaryWindowsFixture f;
        if (c.stored) {
            c.stored(*f.store);
        }
        f.controller->start();
        EXPECT_EQ(f.visible(Role::onboarding), c.guide) << c.name;
        // One of the two stands after the start and not the other: the panel waits until the guide
        // is done.
        EXPECT_EQ(f.visible(Role::dropPanel), !c.guide) << c.name;
        if (c.guide) {
            EXPECT_EQ(f.controller->window(Role::onboarding)->size(), QSize(640, 520)) << c.name;
        } else {
            // Null, not just hidden: a guide that is switched off is not made at all.
            EXPECT_EQ(f.controller->window(Role::onboarding), nullptr) << c.name;
        }
    }
}

TEST(AppControllerTest, FinishingTheGuideBringsBackWhatItsOpeningAsksFor)
{
    // Opened at start: Skip shows the drop panel.
    {
        SecondaryWindowsFixture f;
        f.controller->start();
        // Skipping runs through finishOnboarding, after which the controller has no guide window
        // any more. Closing the window, by contrast, only hides it and keeps its page.
        f.guide()->findChild<QPushButton*>("skipButton")->click();
        EXPECT_EQ(f.controller->window(Role::onboarding), nullptr);
        EXPECT_TRUE(f.visible(Role::dropPanel));
        EXPECT_TRUE(f.logged("Гайд закрыт"));
    }
    // Opened from About while the editor is up: nothing new is shown.
    {
        SecondaryWindowsFixture f;
        f.registerEditor();
        // With the guide off the start leads straight to the drop panel and, after the load, to
        // the editor. The guide opened further down is then the first one made, so it carries the
        // answer for a guide asked for by the user.
        f.store->setBoolean("showGuideAtLaunch", false);
        f.controller->start();
        f.model->onProjectLoaded()();
        f.controller->showAbout();
        f.controller->window(Role::about)->findChild<QPushButton*>("guideButton")->click();
        ASSERT_TRUE(f.visible(Role::onboarding));
        EXPECT_TRUE(f.visible(Role::editor));
        // This block leaves by startButton, with the page set to 4 first; the other two leave by
        // skipButton from the page they open on.
        f.guide()->setPage(4);
        f.guide()->findChild<QPushButton*>("startButton")->click();
        EXPECT_FALSE(f.visible(Role::onboarding));
        EXPECT_TRUE(f.visible(Role::editor));
        EXPECT_FALSE(f.visible(Role::dropPanel));
    }
    // Opened from About with no working window on screen: the drop panel comes back.
    {
        SecondaryWindowsFixture f;
        f.store->setBoolean("showGuideAtLaunch", false);
        f.controller->start();
        // hide() sends no close event, so the panel goes away without the policy for closing
        // windows being involved.
        f.controller->window(Role::dropPanel)->hide();
        f.controller->showOnboarding(false);
        f.guide()->findChild<QPushButton*>("skipButton")->click();
        EXPECT_TRUE(f.visible(Role::dropPanel));
    }
}

TEST(AppControllerTest, ClosingTheGuideHidesItAndItComesBackOnItsPage)
{
    SecondaryWindowsFixture f;
    f.controller->start();
    QWidget* window = f.controller->window(Role::onboarding);
    // A page other than 0 tells a guide that was kept from one made anew, which would open on 0.
    f.guide()->setPage(2);
    window->close();
    EXPECT_FALSE(f.visible(Role::onboarding));
    EXPECT_FALSE(f.visible(Role::dropPanel)); // no working window until a reopen
    f.controller->showOnboarding(false);
    EXPECT_EQ(f.controller->window(Role::onboarding), window);
    EXPECT_EQ(f.guide()->page(), 2);
    // It keeps the flag it was made with: finishing shows the drop panel.
    f.guide()->findChild<QPushButton*>("skipButton")->click();
    EXPECT_TRUE(f.visible(Role::dropPanel));
    // The next guide starts afresh.
    f.controller->showOnboarding(false);
    EXPECT_EQ(f.guide()->page(), 0);
}

TEST(AppControllerTest, TeardownLeavesNoGuideLoopRunning)
{
    SecondaryWindowsFixture f;
    // The number before the start is the measure, not zero, since the model may have timers of its
    // own on the same fake clock. Page 1 has to add at least one, and teardown has to bring the
    // count back to exactly this.
    const std::size_t before = f.clock.pendingTimers();
    f.controller->start();
    f.guide()->setPage(1);
    EXPECT_GT(f.clock.pendingTimers(), before);
    f.controller->teardown();
    EXPECT_EQ(f.controller->window(Role::onboarding), nullptr);
    EXPECT_EQ(f.clock.pendingTimers(), before);
}

TEST(AppControllerTest, AboutFloatsAndEveryWindowOpensTheSettingsWithCtrlComma)
{
    SecondaryWindowsFixture f;
    f.registerEditor();
    f.controller->start();
    f.controller->showAbout();
    QWidget* about = f.controller->window(Role::about);
    EXPECT_TRUE(about->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(about->size(), QSize(380, 480));
    // A second request must bring up the same window, as there is one for each role.
    f.controller->showAbout();
    EXPECT_EQ(f.controller->window(Role::about), about);
    f.model->onProjectLoaded()();
    // The guide is made by the start, About by showAbout and the editor by the loaded project, so
    // all three exist here; a role that was never shown would give a null window.
    for (const Role role : {Role::onboarding, Role::about, Role::editor}) {
        QWidget* window = f.controller->window(role);
        auto* shortcut = window->findChild<QShortcut*>("settingsShortcut");
        ASSERT_NE(shortcut, nullptr) << window->objectName().toStdString();
        EXPECT_EQ(shortcut->key(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }
    // Emitting the shortcut's signal spares the test from making the editor active and sending a
    // key. The settings window is made by this request.
    emit f.controller->window(Role::editor)->findChild<QShortcut*>("settingsShortcut")->activated();
    EXPECT_TRUE(f.visible(Role::settings));
    EXPECT_EQ(f.controller->window(Role::settings)->size(), QSize(440, 390));
}

// A document handed over (a second launch, "Open with") replaces the open
// project at once only when that loses nothing; otherwise it is asked about
// over the editor, "Отмена" keeps everything, and a later document replaces
// one still asked about.
TEST(AppControllerTest, ADocumentHandedOverAsksFirstWhenWorkWouldBeLost)
{
    using Access = ProjectViewModelTestAccess;
    const std::filesystem::path first = "/projects/first.fcpxml";
    const std::filesystem::path second = "/projects/second.fcpxml";
    // Each row sets up the model by its four flags and names what must follow. A project without
    // drafts can be replaced unasked; drafts, edits to them and a running generation each call for
    // a question with wording of its own.
    const struct {
        const char* name;
        bool loaded;
        bool drafts;
        bool edited;
        bool working;
        bool asks;
        // Names only what the load would lose.
        const char* message;
    } rows[] = {
        {"nothing loaded", false, false, false, false, false, ""},
        {"a project merely loaded", true, false, false, false, false, ""},
        {"drafts", true, true, false, false, true, "«first.fcpxml» заменит открытый проект: его транскрипт будет удалён."},
        {"edited drafts", true, true, true, false, true,
         "«first.fcpxml» заменит открытый проект: его транскрипт и ручные правки будут удалены."},
        {"a running generation", true, false, false, true, true, "«first.fcpxml» заменит открытый проект, а идущая генерация прервётся."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerFixture f;
        f.registerEditor();
        f.controller->start();
        if (row.loaded) {
            // An empty summary is enough for the model to count as having a project, so no file
            // has to be read.
            Access::setSummary(*f.model, velmora::TimelineSummary{});
        }
        if (row.drafts) {
            f.model->setSubtitleDrafts({editortest::draft("Привет", 0), editortest::draft("мир", 2)});
        }
        if (row.edited) {
            // The deletion is the manual edit of this row. It leaves one of the two drafts, which
            // is why the count after the cancel is expected to be 1 here and 2 for the untouched
            // drafts.
            f.model->deleteDraft(f.model->subtitleDrafts()[1].id);
        }
        if (row.working) {
            // A running generation takes two fields: the editor's stage here and the working flag,
            // which the line after this block sets for every row.
            Access::setStage(*f.model, EditorStage::processing);
        }
        Access::setWorking(*f.model, row.working);

        f.controller->openDocument(first);
        if (!row.asks) {
            EXPECT_TRUE(f.alerts.shown.empty());
            EXPECT_EQ(f.opened, std::vector<std::filesystem::path>{first});
            continue;
        }
        ASSERT_EQ(f.alerts.shown.size(), 1U);
        EXPECT_TRUE(f.visible(Role::editor)); // asked over the project it is about
        const auto& alert = f.alerts.shown[0].alert;
        EXPECT_EQ(alert.title.toStdString(), "Открыть другой проект?");
        EXPECT_EQ(alert.message.toStdString(), row.message);
        EXPECT_EQ(alert.cancelText.toStdString(), "Отмена");
        EXPECT_EQ(alert.destructiveText.toStdString(), "Открыть");
        EXPECT_TRUE(f.opened.empty());
        // The answer false stands for "Отмена". Nothing may have been opened, and the drafts must
        // be as they were before the question.
        f.alerts.answer(0, false);
        EXPECT_TRUE(f.opened.empty());
        EXPECT_EQ(f.model->subtitleDrafts().size(), row.drafts ? (row.edited ? 1U : 2U) : 0U);

        f.controller->openDocument(first);
        // This comes while the question about the first document is still open. The list of shown
        // alerts keeps growing: index 0 is the one answered above, 1 asks about first and 2 about
        // second. A single alert is open because the newer question took the older one's place, so
        // answering index 2 opens second and first is never opened.
        f.controller->openDocument(second);
        ASSERT_EQ(f.alerts.shown.size(), 3U);
        EXPECT_EQ(f.alerts.open(), 1U);
        EXPECT_TRUE(f.opened.empty());
        f.alerts.answer(2, true);
        EXPECT_EQ(f.opened, std::vector<std::filesystem::path>{second});
    }
}

// The chooser opened from the drop panel stays open while a document handed
// over takes the window; the user may then make work in the editor before
// answering it. Its answer asks first, as every other way to open does, and
// the log tells of the choice once it is taken.
TEST(AppControllerTest, TheChoosersAnswerAsksFirstWhenWorkWouldBeLost)
{
    using Access = ProjectViewModelTestAccess;
    const std::filesystem::path chosen = "/projects/chosen.fcpxml";
    const struct {
        const char* name;
        bool work;
        // At the question; none when there is no question.
        std::optional<bool> open;
    } rows[] = {
        {"no work", false, std::nullopt},
        {"work made while the chooser was open, the user opens", true, true},
        {"work made while the chooser was open, the user cancels", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerFixture f;
        f.registerEditor();
        f.controller->start();
        f.model->chooseInput();
        // The fake dialog holds on to its callback and leaves it unanswered, which is how an open
        // chooser is played: what follows happens behind it.
        ASSERT_TRUE(f.dialogs.pending);
        if (row.work) {
            Access::setSummary(*f.model, velmora::TimelineSummary{});
            f.model->setSubtitleDrafts({editortest::draft("Привет", 0), editortest::draft("мир", 2)});
        }
        // Lines are matched by their end, so text in front of the message does not matter. A count
        // also catches a choice that is logged twice.
        const auto chosenLines = [&f, &chosen] {
            const auto& lines = f.model->logLines();
            return std::count_if(lines.begin(), lines.end(),
                                 [&chosen](const std::string& line) { return line.ends_with("Выбран FCPXML: " + chosen.string()); });
        };
        // The slot is emptied before the callback runs. The chooser thus answers once, and a new
        // request made during the call would not be wiped out afterwards.
        std::exchange(f.dialogs.pending, nullptr)(chosen);
        if (row.open) {
            ASSERT_EQ(f.alerts.shown.size(), 1U);
            EXPECT_EQ(f.alerts.shown[0].alert.title.toStdString(), "Открыть другой проект?");
            EXPECT_TRUE(f.opened.empty());
            EXPECT_EQ(chosenLines(), 0);
            EXPECT_EQ(f.model->subtitleDrafts().size(), 2U);
            f.alerts.answer(0, *row.open);
        } else {
            EXPECT_TRUE(f.alerts.shown.empty());
        }
        // Without a question the choice is taken at once, so a missing answer counts as yes.
        const bool taken = row.open.value_or(true);
        EXPECT_EQ(f.opened, taken ? std::vector<std::filesystem::path>{chosen} : std::vector<std::filesystem::path>{});
        EXPECT_EQ(chosenLines(), taken ? 1 : 0);
    }
}

TEST(AppControllerTest, CtrlQInEveryWindowQuitsUnlessTheUserKeepsTheWork)
{
    for (const bool keepWork : {false, true}) {
        // Five roles, each with and without work to keep, and a fresh fixture for every pair so
        // that the counters start at zero.
        for (const Role role : {Role::dropPanel, Role::editor, Role::about, Role::onboarding, Role::settings}) {
            SecondaryWindowsFixture f;
            f.registerEditor();
            f.controller->start();
            f.controller->showAbout();
            f.controller->showSettings();
            // The guide has the screen at the start, so the editor has not been made yet. Loading
            // brings up the editor and the reset the drop panel, after which every role in the
            // list has a window to look the shortcut up in.
            f.model->onProjectLoaded()();
            f.model->onReset()();
            QWidget* window = f.controller->window(role);
            ASSERT_NE(window, nullptr);
            SCOPED_TRACE(window->objectName().toStdString() + (keepWork ? ", the user keeps the work" : ""));
            auto* shortcut = window->findChild<QShortcut*>("quitShortcut");
            ASSERT_NE(shortcut, nullptr);
            EXPECT_EQ(shortcut->key(), QKeySequence(Qt::CTRL | Qt::Key_Q));
            // Work that would be lost: the user is asked, and keeps it.
            f.keepWork = keepWork;
            emit shortcut->activated();
            EXPECT_EQ(f.quitQuestions, keepWork ? 1 : 0);
            EXPECT_EQ(f.quits, keepWork ? 0 : 1);
        }
    }
}

// Quitting closes every window; without a tray the last of those closes would
// quit once more. With drafts, Ctrl+Q asks once: "Выйти" ends the application
// with no second question, and "Отмена" leaves every window as it was, also
// should the user be asked again and cancel.
TEST(AppControllerTest, CtrlQWithDraftsAsksOnceAndCancelKeepsEveryWindow)
{
    // The second answer in each list is there for a question that must not come, and it is the
    // reverse of the first. A second question would refuse the quit in the first row and grant it
    // in the second, so it would show in the outcome as well as in the count.
    const struct {
        const char* name;
        std::vector<bool> answers;
        bool quits;
    } rows[] = {
        {"quit", {true, false}, true},
        {"cancel", {false, true}, false},
    };
    // This is a setting of the whole application, so it is saved here and put back at the end for
    // the tests that follow.
    const bool quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false); // as the application has it
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // With realQuit the quits counter is not touched; the status returned by the event loop is
        // the evidence instead.
        SecondaryWindowsFixture f(/*quitWhenLastWindowCloses=*/true, /*realQuit=*/true);
        f.registerEditor();
        f.store->setBoolean("showGuideAtLaunch", false);
        f.controller->start();
        ProjectViewModelTestAccess::setSummary(*f.model, velmora::TimelineSummary{});
        f.model->setSubtitleDrafts({editortest::draft("Привет", 0)});
        f.model->onProjectLoaded()();
        f.controller->showSettings();
        f.quitAnswers = row.answers;
        const std::vector<Role> shown = {Role::editor, Role::settings};

        // The loop's status: 0 once quit, 1 when it is still running afterwards.
        QObject turn; // what it posts goes with it
        // A zero timer fires once the loop is running, so the shortcut acts inside exec as it does
        // in the application. The inner timer is queued behind it: after a quit exec has to return
        // 0, while after a cancel that timer ends the loop with 1.
        QTimer::singleShot(0, &turn, [&f, &turn] {
            emit f.controller->window(Role::editor)->findChild<QShortcut*>("quitShortcut")->activated();
            QTimer::singleShot(0, &turn, [] { QCoreApplication::exit(1); });
        });
        EXPECT_EQ(QApplication::exec(), row.quits ? 0 : 1);
        EXPECT_EQ(f.quitQuestions, 1);
        // Closed windows are hidden but still known to the controller, so both can be looked up by
        // role after the quit as well as after the cancel.
        for (const Role role : shown) {
            EXPECT_EQ(f.visible(role), !row.quits) << f.controller->window(role)->objectName().toStdString();
        }
    }
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
}

// Without a tray, closing the last window is the way out; with one, or while
// another window is up, closing only hides.
TEST(AppControllerTest, ClosingTheLastWindowQuitsOnlyWithoutATray)
{
    struct Case {
        const char* name;
        bool noTray;
        bool aboutToo;
        bool keepWork;
        int quits;
        bool panelVisible;
    };
    // The second and third rows both end with no quit, for different reasons. In the second About
    // is still on screen. In the third the panel is the last window, the policy asks and gets
    // !keepWork, which is false; the panel then has to stay visible, since without a tray nothing
    // would be left to reach the application by.
    const std::vector<Case> cases = {
        {"no tray, last window", true, false, false, 1, false},
        {"no tray, the About window still up", true, true, false, 0, false},
        {"no tray, the user keeps the work", true, false, true, 0, true},
        {"a tray keeps the application", false, false, false, 0, false},
    };
    for (const auto& c : cases) {
        ControllerFixture f(c.noTray);
        f.controller->registerWindow(Role::about, {.makeContent = [](AppController&) -> QWidget* { return new QWidget; },
                                                   .contentSize = {380, 480},
                                                   .title = "Об авторе",
                                                   .tool = false,
                                                   .opacity = 1.0,
                                                   .minimumSize = std::nullopt});
        f.keepWork = c.keepWork;
        f.controller->start();
        if (c.aboutToo) {
            f.controller->showAbout();
        }
        // close() sends the close event that a user's closing sends, which hide() would not, so
        // the rule for the last window comes into play.
        f.controller->window(Role::dropPanel)->close();
        EXPECT_EQ(f.quits, c.quits) << c.name;
        EXPECT_EQ(f.visible(Role::dropPanel), c.panelVisible) << c.name;
    }
}

// The settings and About windows have no close control of their own, and no
// title bar without a window manager: Escape and Ctrl+W close them, and the
// editor they were opened over has the keyboard back. The editor and the
// guide keep Escape to themselves.
TEST(AppControllerTest, EscapeAndCtrlWCloseTheSettingsAndAboutWindows)
{
    struct Case {
        const char* name;
        Role role;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const std::vector<Case> cases = {
        {"settings, Escape", Role::settings, Qt::Key_Escape, Qt::NoModifier},
        {"settings, Ctrl+W", Role::settings, Qt::Key_W, Qt::ControlModifier},
        {"About, Escape", Role::about, Qt::Key_Escape, Qt::NoModifier},
        {"About, Ctrl+W", Role::about, Qt::Key_W, Qt::ControlModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecondaryWindowsFixture f;
        f.store->setBoolean("showGuideAtLaunch", false);
        QPushButton* button = nullptr;
        f.registerEditor(nullptr, &button);
        f.controller->start();
        f.model->onProjectLoaded()();
        QWidget* editor = f.controller->window(Role::editor);
        ASSERT_TRUE(windowstest::activate(*editor));
        // The focus is put on one known widget, so the test can check that the keyboard returns to
        // that very place and not merely to the editor.
        button->setFocus(Qt::TabFocusReason);
        // Created once the editor is active and kept for the rest of the row. From here on the
        // activation has to come back to the editor without a window manager's help.
        windowstest::NoWindowManager noWindowManager;
        if (c.role == Role::settings) {
            f.controller->showSettings();
        } else {
            f.controller->showAbout();
        }
        QWidget* window = f.controller->window(c.role);
        // The key is sent after the window has become active, since that is the state in which a
        // user would press it and in which window shortcuts apply.
        ASSERT_TRUE(windowstest::processEventsUntil([window] { return window->isActiveWindow(); }));
        QTest::keyClick(window, c.key, c.modifiers);
        EXPECT_FALSE(f.visible(c.role));
        EXPECT_TRUE(f.visible(Role::editor));
        EXPECT_TRUE(windowstest::processEventsUntil([editor] { return editor->isActiveWindow(); }));
        EXPECT_EQ(QApplication::focusWidget(), button);
        EXPECT_EQ(f.quits, 0);

        QTest::keyClick(editor, Qt::Key_Escape);
        EXPECT_TRUE(f.visible(Role::editor));
        f.controller->showOnboarding(false);
        QWidget* guide = f.controller->window(Role::onboarding);
        ASSERT_TRUE(windowstest::activate(*guide));
        QTest::keyClick(guide, Qt::Key_Escape);
        EXPECT_TRUE(f.visible(Role::onboarding));
    }
}

} // namespace

namespace {

TEST(AppControllerTest, RaisingVisibleWindowsLeavesTheirGeometryAndTheGuideAlone)
{
    SecondaryWindowsFixture f;
    f.registerEditor();
    f.store->setBoolean("showGuideAtLaunch", false);
    f.controller->start();
    f.model->onProjectLoaded()();
    QWidget* editor = f.controller->window(Role::editor);
    // A size and a place that the controller's own layout does not use, so a raise that arranged
    // the window again would show in the comparison.
    editor->resize(900, 800);
    editor->move(40, 30);
    const QRect resized = editor->geometry();
    f.controller->showOnboarding(false);

    EXPECT_TRUE(f.controller->raiseVisibleWindows());
    EXPECT_EQ(editor->geometry(), resized);
    EXPECT_TRUE(f.visible(Role::onboarding));
    EXPECT_FALSE(f.visible(Role::dropPanel));
    // A minimised working window comes back.
    editor->showMinimized();
    EXPECT_TRUE(f.controller->raiseVisibleWindows());
    EXPECT_FALSE(editor->isMinimized());

    // Now nothing is on screen: the drop panel went when the project was loaded, the editor and
    // the guide are hidden here. The result false tells the caller that there was no window to
    // raise.
    editor->hide();
    f.controller->window(Role::onboarding)->hide();
    EXPECT_FALSE(f.controller->raiseVisibleWindows());
}

TEST(AppControllerTest, RaisingDuringTheFirstGuideKeepsThePanelAway)
{
    SecondaryWindowsFixture f;
    f.controller->start();
    ASSERT_TRUE(f.visible(Role::onboarding));
    // The guide alone is enough for true. No working window is up at this point, and raising must
    // not bring one.
    EXPECT_TRUE(f.controller->raiseVisibleWindows());
    EXPECT_TRUE(f.visible(Role::onboarding));
    EXPECT_FALSE(f.visible(Role::dropPanel));
}

// About floats; the guide opened from it is kept above it as its transient.
TEST(AppControllerTest, TheGuideOpenedFromAboutStandsOverIt)
{
    SecondaryWindowsFixture f;
    f.store->setBoolean("showGuideAtLaunch", false);
    f.controller->start();
    f.controller->showAbout();
    QWidget* about = f.controller->window(Role::about);
    about->findChild<QPushButton*>("guideButton")->click();
    QWidget* guide = f.controller->window(Role::onboarding);
    ASSERT_NE(guide, nullptr);
    // The transient parent is a property of the native window, which a widget has only once it has
    // been created. Without this check the next line could follow a null pointer.
    ASSERT_NE(guide->windowHandle(), nullptr);
    EXPECT_EQ(guide->windowHandle()->transientParent(), about->windowHandle());
    EXPECT_FALSE(guide->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "not above other applications";
    // With About gone the same guide is shown again and has to stand by itself; it may not stay
    // bound to a window that is no longer on screen.
    about->hide();
    f.controller->showOnboarding(false);
    EXPECT_EQ(guide->windowHandle()->transientParent(), nullptr);
}

} // namespace

namespace {

TEST(AppControllerTest, AFixedWindowFollowsItsContentsMinimum)
{
    SecondaryWindowsFixture f;
    f.store->setBoolean("showGuideAtLaunch", false);
    f.controller->start();
    f.controller->showAbout();
    QWidget* about = f.controller->window(Role::about);
    ASSERT_EQ(about->size(), QSize(380, 480));
    QWidget* content = about->findChild<QPushButton*>("guideButton");
    // Plays content that grows after the window was made. 560 is more than the registered height
    // of 480, so the window must go from 380×480 to 380×560, while the width is still enough and
    // stays.
    content->setMinimumHeight(560);
    // A changed minimum travels up to the window by posted events, so these are delivered before
    // the size is read.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(about->size(), QSize(380, 560));
    EXPECT_EQ(about->minimumSize(), about->maximumSize()); // still not the user's to resize
}

} // namespace

namespace {

// A document given at the first start (or handed over while the guide of the
// start is up) waits for the guide: the guide keeps the front, and the last
// such document opens once the guide is done, finished or closed.
TEST(AppControllerTest, ADocumentGivenAtTheStartWaitsForTheGuide)
{
    const std::filesystem::path first = "/projects/first.fcpxml";
    const std::filesystem::path second = "/projects/second.fcpxml";
    const struct {
        const char* name;
        bool guide;
        // Takes the fixture as an argument because each row builds its own inside the loop. It is
        // empty in the row without a guide, which moves on before the call.
        std::function<void(SecondaryWindowsFixture&)> leaveGuide;
    } rows[] = {
        {"skipped", true, [](SecondaryWindowsFixture& f) { f.guide()->findChild<QPushButton*>("skipButton")->click(); }},
        {"finished", true,
         [](SecondaryWindowsFixture& f) {
             f.guide()->setPage(4);
             f.guide()->findChild<QPushButton*>("startButton")->click();
         }},
        {"closed, then the application asked for again", true,
         [](SecondaryWindowsFixture& f) {
             f.controller->window(Role::onboarding)->close();
             EXPECT_TRUE(f.opened.empty()); // nothing comes up by itself
             f.controller->reopen();
         }},
        {"no guide at the start", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SecondaryWindowsFixture f;
        f.registerEditor();
        f.store->setBoolean("showGuideAtLaunch", row.guide);
        f.controller->start();
        f.controller->openDocument(first);
        if (!row.guide) {
            EXPECT_EQ(f.opened, std::vector<std::filesystem::path>{first});
            continue;
        }
        f.controller->openDocument(second);
        EXPECT_TRUE(f.opened.empty());
        EXPECT_TRUE(f.visible(Role::onboarding));
        EXPECT_FALSE(f.visible(Role::dropPanel));
        EXPECT_FALSE(f.visible(Role::editor));
        row.leaveGuide(f);
        // A single entry: while the guide was up the second document took the place of the first,
        // which is not opened on the way.
        EXPECT_EQ(f.opened, std::vector<std::filesystem::path>{second});
        // Past the guide, documents open at once, the guide opened again from About too.
        f.controller->showOnboarding(false);
        // The first document was dropped above, so it can be handed over again. The list must grow
        // from one entry to two during this call, although a guide is up.
        f.controller->openDocument(first);
        EXPECT_EQ(f.opened, (std::vector<std::filesystem::path>{second, first}));
    }
}

// After "Перезапустить" the new process takes over: this instance lets go of
// its socket and ends, and nothing asks again though drafts are open. When
// the new process does not start, this one keeps its socket, its windows and
// its drafts, and says so. One instance either way.
TEST(AppControllerTest, ARelaunchLeavesExactlyOneInstance)
{
    const bool quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "the new process starts" : "the new process does not start");
        // Where the new process starts, the policy has to end a real event loop. In the other run
        // quits are merely counted, so that this instance's staying can be checked without a loop.
        SecondaryWindowsFixture f(/*quitWhenLastWindowCloses=*/true, /*realQuit=*/starts);
        testsupport::TemporaryFolder sockets;
        // A temporary folder for each run keeps this socket apart from the other run's and from
        // that of an application in use.
        const QString socket = QString::fromStdString((sockets.path() / "instance.socket").string());
        SingleInstance instance(socket, f.clock);
        // Holding the socket is what makes this the one instance. Further down, another
        // SingleInstance on the same path can listen after this one has let go and fails while it
        // has not.
        ASSERT_TRUE(instance.listen({}));
        int relaunchQuestions = 0;
        int started = 0;
        // Takes the place of the plain settings content from the fixture, before any settings
        // window has been made. The hooks join the real parts: a chosen language leads to
        // confirmRelaunch and then to the policy's relaunch, which receives the instance whose
        // socket it has to release and a function that tells whether the new process started.
        f.controller->registerWindow(Role::settings,
                                     {.makeContent = [&](AppController&) -> QWidget* {
                                          return new AppSettingsView(f.localizer, *f.store,
                                                                     {.setAnalyticsEnabled = {},
                                                                      .hasOpenProject = [] { return true; },
                                                                      .lostWork = {},
                                                                      .confirmRelaunch =
                                                                          [&relaunchQuestions] {
                                                                              ++relaunchQuestions;
                                                                              return true;
                                                                          },
                                                                      .relaunch =
                                                                          [&] {
                                                                              return f.lifecycle->relaunch(instance, {}, [&] {
                                                                                  ++started;
                                                                                  return starts;
                                                                              });
                                                                          }});
                                      },
                                      .contentSize = {440, 390},
                                      .title = "Настройки",
                                      .tool = false,
                                      .opacity = 1.0,
                                      .minimumSize = std::nullopt});
        f.registerEditor();
        f.store->setBoolean("showGuideAtLaunch", false);
        f.controller->start();
        ProjectViewModelTestAccess::setSummary(*f.model, velmora::TimelineSummary{});
        // The draft gives the later checks for no quit question their weight: an ordinary quit
        // would have to ask because of it.
        f.model->setSubtitleDrafts({editortest::draft("Привет", 0)});
        f.model->onProjectLoaded()();
        f.controller->showSettings();
        auto* picker = f.controller->window(Role::settings)->findChild<QComboBox*>("languagePicker");
        ASSERT_NE(picker, nullptr);
        const auto chooseEnglish = [picker] {
            picker->setCurrentIndex(1);
            emit picker->activated(1);
        };

        if (starts) {
            QObject turn;
            // The choice is made from within the loop, because the policy ends the loop that is
            // running; made before exec, it would have none to end.
            QTimer::singleShot(0, &turn, chooseEnglish);
            // Should this instance stay, the loop ends only here: 1.
            QTimer::singleShot(30'000, &turn, [] { QCoreApplication::exit(1); });
            EXPECT_EQ(QApplication::exec(), 0);
            EXPECT_EQ(started, 1);
            EXPECT_EQ(relaunchQuestions, 1);
            EXPECT_EQ(f.quitQuestions, 0);
            EXPECT_FALSE(instance.isListening());
            // The socket is the new instance's to take.
            SingleInstance next(socket, f.clock);
            EXPECT_TRUE(next.listen({}));
            continue;
        }
        // No loop is needed in this run: the new process does not start, nothing quits, and the
        // result can be read right after the call.
        chooseEnglish();
        EXPECT_EQ(started, 1);
        EXPECT_EQ(f.quits, 0);
        EXPECT_EQ(f.quitQuestions, 0);
        EXPECT_TRUE(instance.isListening());
        SingleInstance second(socket, f.clock);
        // Fails because the first instance holds the path after the relaunch that came to nothing,
        // so a further launch would still find it.
        EXPECT_FALSE(second.listen({}));
        EXPECT_TRUE(f.visible(Role::editor));
        EXPECT_TRUE(f.visible(Role::settings));
        EXPECT_EQ(f.model->subtitleDrafts().size(), 1U);
        auto* notice = f.controller->window(Role::settings)->findChild<QMessageBox*>("relaunchFailedNotice");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        // Still this instance's to quit, after the question.
        emit f.controller->window(Role::editor)->findChild<QShortcut*>("quitShortcut")->activated();
        // The failed relaunch must not leave the policy thinking that the question is settled.
        // quitAnswers is empty and keepWork false, so the one question is answered with yes and
        // quits goes from 0 to 1.
        EXPECT_EQ(f.quitQuestions, 1);
        EXPECT_EQ(f.quits, 1);
    }
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
}

} // namespace
