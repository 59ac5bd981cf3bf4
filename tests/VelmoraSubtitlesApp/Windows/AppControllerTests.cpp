/*
 * Tests the controller that decides which window is up and passes model events, settings and key
 * presses on to it. The fixture replaces the outside actions with counters and registers the drop
 * panel; the editor is registered only by tests that need it. Starting the controller shows the
 * panel and hangs callbacks on the model, and the tests then run those callbacks by hand to play a
 * loaded project, a reset or a workspace change. Teardown ends its reaction to shortcuts and
 * screen changes.
 */
#include "VelmoraSubtitlesApp/Windows/AppController.hpp"

#include "VelmoraSubtitlesApp/Windows/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/SwitchControl.hpp"
#include "WindowsTestSupport.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

using namespace velmora::app;
using Role = AppController::Role;

namespace {

struct ControllerFixture : windowstest::ModelFixture {
    std::vector<std::filesystem::path> opened;
    int undos = 0;
    int redos = 0;
    int toggles = 0;
    int preparations = 0;
    int updateChecks = 0;
    std::unique_ptr<AppController> controller;

    ControllerFixture()
    {
        // The actions capture the fixture by pointer, so they may run only while it lives and it
        // must stay at its address.
        controller = std::make_unique<AppController>(
            *model, *store,
            AppController::Actions{
                .openDocument = [this](const std::filesystem::path& path) { opened.push_back(path); },
                .shortcuts = {.undo = [this] { ++undos; }, .redo = [this] { ++redos; }, .togglePlayback = [this] { ++toggles; }},
                .prepareSpeechModel = [this] { ++preparations; },
                .checkForUpdates = [this] { ++updateChecks; },
            });
        // The content is described by a factory, not handed over ready-made. The controller passes
        // itself in, which lets the panel's switch call back into it.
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

    // The controller goes while the model, the store and the counters it refers to still exist.
    ~ControllerFixture() { controller.reset(); }

    // The caller's pointer is filled in when the factory runs, not at registration. It is null
    // until the editor's content is made, and the variable must still exist at that moment.
    void registerEditor(QLineEdit** field = nullptr)
    {
        controller->registerWindow(Role::editor, {.makeContent = [field](AppController&) -> QWidget* {
                                                      auto* content = new QWidget;
                                                      auto* edit = new QLineEdit(content);
                                                      edit->setObjectName("subtitleField");
                                                      if (field != nullptr) {
                                                          *field = edit;
                                                      }
                                                      return content;
                                                  },
                                                  .contentSize = {460, 700},
                                                  .title = "Velmora Subtitles",
                                                  .tool = false,
                                                  .opacity = 1.0,
                                                  .minimumSize = QSize(440, 620)});
    }

    // A role without a window counts as not visible, so this can be asked before the window has
    // been created.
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
        // An empty function means the store is left untouched, which is the case of the absent
        // setting; calling it would throw.
        if (c.stored) {
            c.stored(*f.store);
        }
        f.controller->start();
        EXPECT_TRUE(f.visible(Role::dropPanel)) << c.name;
        EXPECT_EQ(f.preparations, 1) << c.name;
        EXPECT_EQ(f.updateChecks, 1) << c.name;
        // Only the presence of the callbacks is checked here; what they do is tested below.
        EXPECT_TRUE(f.model->onReset()) << c.name;
        EXPECT_TRUE(f.model->onProjectLoaded()) << c.name;
        // A second start must not prepare the speech model again: the count stays at 1.
        f.controller->start(); // once only
        EXPECT_EQ(f.preparations, 1) << c.name;
    }
}

TEST(AppControllerTest, DropPanelAndEditorAreNeverShownTogether)
{
    ControllerFixture f;
    // Needed first, because it installs the callbacks used below. In those calls the first
    // parentheses fetch the callback and the second run it.
    f.controller->start();
    // No editor registered: a loaded project leaves the panel up.
    f.model->onProjectLoaded()();
    EXPECT_TRUE(f.visible(Role::dropPanel));
    EXPECT_EQ(f.controller->window(Role::editor), nullptr);

    // Registering after the start is enough: the next loaded project finds the role and switches
    // to it.
    f.registerEditor();
    f.model->onProjectLoaded()();
    EXPECT_TRUE(f.visible(Role::editor));
    EXPECT_FALSE(f.visible(Role::dropPanel));
    // Kept to compare at the end, after a reset, a close and a second load: the editor must be the
    // same object, so its content survives being hidden.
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
        // Set before the start, so the panel has to come up with the stored value instead of being
        // switched later.
        f.store->setBoolean("dropPanelAlwaysOnTop", stored);
        f.controller->start();
        QWidget* panel = f.controller->window(Role::dropPanel);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint), stored);
        auto* toggle = panel->findChild<SwitchControl*>("alwaysOnTopSwitch");
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->isChecked(), stored);
        // One click has to reach the switch, the window flag, the setting and the log. With true
        // stored, the flag and the setting become false and the log says "выключено"; with false
        // stored, the reverse.
        toggle->click();
        EXPECT_EQ(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint), !stored);
        // The flag change recreates the native window; it must be up again.
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(f.store->boolean("dropPanelAlwaysOnTop"), !stored);
        EXPECT_TRUE(f.logged(std::string("Панель поверх всех окон: ") + (stored ? "выключено" : "включено")));
    }
}

TEST(AppControllerTest, DropPanelSitsAtTheTopOfTheScreen)
{
    ControllerFixture f;
    f.controller->start();
    QWidget* panel = f.controller->window(Role::dropPanel);
    const QRect available = panel->screen()->availableGeometry();
    EXPECT_EQ(panel->size(), QSize(420, 230)); // the content; the frame adds the decorations
    // Position is measured on the outer frame, size on the content. With 1920 available pixels and
    // a frame 420 wide, the left edge is 750 pixels from the left of the available area.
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
    // The expanded width is capped by the screen: 1160 where it fits, but 800 on a screen with 800
    // available pixels.
    EXPECT_EQ(editor->frameGeometry().width(), std::min(1160, available.width()));
    EXPECT_EQ(editor->frameGeometry().center().x(), available.center().x());
    f.model->onWorkspaceCollapse()();
    // The collapse must undo the expansion completely, back to the registered content size, and
    // the log line names the same numbers.
    EXPECT_EQ(editor->frameGeometry().size(), QSize(460, 700));
    EXPECT_TRUE(f.logged("Основное окно возвращено к настройкам: 460×700"));
}

TEST(AppControllerTest, ShortcutsActOnlyInTheEditorWithoutTextFocus)
{
    ControllerFixture f;
    QLineEdit* field = nullptr;
    f.registerEditor(&field);
    f.controller->start();
    f.model->onProjectLoaded()();
    QWidget* editor = f.controller->window(Role::editor);
    // Activation may be completed only by later events, so the test waits for it before touching
    // the focus. The field gives up focus because typing there would keep the shortcuts from
    // acting.
    QApplication::setActiveWindow(editor);
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return editor->isActiveWindow(); }));
    editor->setFocus();
    field->clearFocus();
    // Sent synchronously through the application, so event filters see the key and the counters
    // can be read right after the call.
    const auto press = [](QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
    };
    // Keys go to the widget with focus, as real ones would; the editor itself stands in when
    // nothing has it.
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : editor;
    press(target, Qt::Key_Z, Qt::ControlModifier);
    press(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    press(target, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(f.undos, 1);
    EXPECT_EQ(f.redos, 1);
    EXPECT_EQ(f.toggles, 1);

    // The same keys now belong to the text field, so undo and playback stay at 1. Waiting for the
    // focus matters: sent too early, the keys would test the earlier situation again.
    field->setFocus();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == field; }));
    press(field, Qt::Key_Z, Qt::ControlModifier);
    press(field, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(f.undos, 1);
    EXPECT_EQ(f.toggles, 1);

    // Focus is taken away first, so that teardown is the only reason left for the last key press
    // to be ignored.
    field->clearFocus();
    f.controller->teardown();
    press(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.undos, 1);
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
    // Emits the screen's own signal by hand with its unchanged geometry, so a correct reaction is
    // to return to exactly the position from the start.
    const auto screenChanged = [screen] { emit screen->availableGeometryChanged(screen->availableGeometry()); };

    // An offset in both directions that placement would not produce, so a move back cannot be
    // missed.
    panel->move(placed + QPoint(37, 41));
    screenChanged();
    EXPECT_EQ(panel->frameGeometry().topLeft(), placed);

    // Hiding alone must stop the following: the panel keeps the position it was given, although
    // the controller is still active.
    panel->hide(); // hidden: nothing moves
    panel->move(placed + QPoint(37, 41));
    screenChanged();
    EXPECT_EQ(panel->pos(), placed + QPoint(37, 41));

    // Visible and displaced again, the state that was corrected in the first step; this time only
    // teardown can explain that it stays put.
    panel->show();
    panel->move(placed + QPoint(37, 41));
    f.controller->teardown();
    screenChanged();
    EXPECT_EQ(panel->frameGeometry().topLeft(), placed + QPoint(37, 41));
}

} // namespace
