/*
 * Checks that closing a dialog, alert or question hands the keyboard back to the right control of
 * the right window. Each test activates a window, focuses a control in it, puts a NoWindowManager
 * in place, and then opens and closes something over the window. Afterwards it processes events
 * until the expected window is active, and only then compares the application's focus widget. The
 * tests differ in how the dialog is opened and closed, and in what happened to the focus or to
 * other modal windows meanwhile.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"

#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/AppController.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/LifecyclePolicy.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtFileDialog.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// Goes through the application's top-level widgets, so a dialog is found whether or not it has a
// parent. Hidden ones are skipped, because a closed dialog can outlive its closing. Gives null if
// nothing matches, which callers assert on before use; the pointer is not owned.
QWidget* visibleWindow(const char* objectName)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(objectName)) return widget;
    }
    return nullptr;
}

// Finds the file dialog by its type, as the tests set no object name on it. Null if none is up.
QFileDialog* visibleFileDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// A window with two buttons, the second focused as by Tab.
struct Owner {
    // Must stay the first member: the buttons' initialisers take its address as their parent. As
    // their parent it also deletes them, so the raw pointers need no clean-up.
    QWidget window;
    QPushButton* first = new QPushButton("first", &window);
    QPushButton* second = new QPushButton("second", &window);

    Owner()
    {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(first);
        column->addWidget(second);
    }
};

// Each dialog, alert and question, closed as a user closes it: the window it
// came over is active again and its control has the keyboard back.
TEST(FocusReturnTest, ClosingADialogGivesTheKeyboardBackToItsWindowsControl)
{
    struct Case {
        std::string name;
        // Opens the dialog over the owner (its window active, the control
        // focused) and closes it again.
        std::function<void(QWidget& owner)> openAndClose;
    };
    const std::vector<Case> cases = {
        {"an editor alert",
         [](QWidget& owner) {
             // The function that present() returns is dropped here, because this case closes the
             // alert by its button instead.
             MessageBoxAlerts alerts;
             (void)alerts.present(owner,
                                  {.objectName = "alert", .title = "?", .message = "!", .cancelText = "Отмена", .destructiveText = {}}, {});
             QWidget* box = visibleWindow("alert");
             // A failed ASSERT in these lambdas returns from the lambda only; the loop below still
             // goes on to its own checks.
             ASSERT_NE(box, nullptr);
             // Waits until the alert really has the keyboard. Closed earlier, it might never have
             // taken it from the owner, and the case would prove nothing.
             ASSERT_TRUE(windowstest::processEventsUntil([box] { return box->isActiveWindow(); }));
             qobject_cast<QMessageBox*>(box)->buttons().front()->click();
         }},
        {"the save dialog of a window",
         [](QWidget& owner) {
             QtFileDialog dialogs(&owner);
             dialogs.chooseSaveLocation({}, "a.fcpxmld", "fcpxmld", [](auto) {});
             QFileDialog* dialog = visibleFileDialog();
             ASSERT_NE(dialog, nullptr);
             // Rejecting is the path of Cancel and Escape; no file is chosen.
             dialog->reject();
         }},
        {"a file dialog without a parent",
         [](QWidget&) {
             // No parent is passed, so nothing given to the dialog names the owner, yet the loop
             // expects the owner to be active again afterwards.
             QtFileDialog dialogs;
             dialogs.chooseFileOrFolder("?", {}, [](auto) {});
             QFileDialog* dialog = visibleFileDialog();
             ASSERT_NE(dialog, nullptr);
             ASSERT_TRUE(windowstest::processEventsUntil([dialog] { return dialog->isActiveWindow(); }));
             dialog->reject();
         }},
        {"the quit question",
         [](QWidget& owner) {
             // askToQuit returns the answer itself, so it holds this function up until the
             // question is closed. The closing is therefore queued beforehand and runs from the
             // event loop while the question waits.
             QTimer::singleShot(0, [] {
                 ASSERT_TRUE(windowstest::processEventsUntil([] { return QApplication::activeModalWidget() != nullptr; }));
                 QApplication::activeModalWidget()->close();
             });
             const std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
             const Localizer text(std::make_shared<const StringTable>(), store);
             // Closing the window without choosing a button has to count as "do not quit", hence
             // the expected false.
             EXPECT_FALSE(LifecyclePolicy::askToQuit(text, LostWork{.transcript = true}, &owner));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windowstest::application();
        // A new owner for each case, so no focus or dialog is carried over from the one before.
        Owner owner;
        ASSERT_TRUE(windowstest::activate(owner.window));
        owner.second->setFocus(Qt::TabFocusReason);
        windowstest::NoWindowManager noWindowManager;
        c.openAndClose(owner.window);
        // Activation arrives through events, so it is awaited rather than read at once. It also
        // has to come first: QApplication::focusWidget() names a control of the active window, so
        // the next check would mean little before it.
        EXPECT_TRUE(windowstest::processEventsUntil([&] { return owner.window.isActiveWindow(); }));
        EXPECT_EQ(QApplication::focusWidget(), owner.second);
    }
}

// The drop panel's error and the editor's result dialog, in their windows.
TEST(FocusReturnTest, ThePanelsErrorAndTheResultDialogGiveTheKeyboardBack)
{
    {
        // The two halves stand in blocks of their own, so this fixture and its window are gone
        // before the editor's are made.
        windowstest::ModelFixture f;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new FloatingDropView(*f.model, *f.store, {}, f.folder.path());
        layout->addWidget(view);
        ASSERT_TRUE(windowstest::activate(window));
        QWidget* zone = view->findChild<QWidget*>("dropZone");
        zone->setFocus(Qt::TabFocusReason);
        windowstest::NoWindowManager noWindowManager;
        // No events are processed between this call and the search below, so the alert has to be
        // created while the model reports the change. It is looked for among the view's
        // descendants and so must be one of them.
        f.model->setErrorMessage(std::string("Файл не является проектом"));
        auto* alert = view->findChild<QMessageBox*>("dropErrorAlert");
        ASSERT_NE(alert, nullptr);
        alert->buttons().front()->click();
        EXPECT_TRUE(windowstest::processEventsUntil([&] { return window.isActiveWindow(); }));
        EXPECT_EQ(QApplication::focusWidget(), zone);
    }
    {
        editortest::EditorFixture f;
        ASSERT_TRUE(windowstest::activate(*f.window));
        QWidget* choose = f.find("chooseInputButton");
        choose->setFocus(Qt::TabFocusReason);
        windowstest::NoWindowManager noWindowManager;
        // The dialog is opened by the model's flag, not by a direct call, and must exist as soon
        // as the flag is set.
        f.model->setShowResultPopup(true);
        QDialog* dialog = f.view->resultDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
        // Closing the dialog must also reset the flag that opened it, or the model would go on
        // claiming that the dialog is shown.
        EXPECT_FALSE(f.model->showResultPopup());
        EXPECT_TRUE(windowstest::processEventsUntil([&] { return f.window->isActiveWindow(); }));
        EXPECT_EQ(QApplication::focusWidget(), choose);
    }
}

// A control the window itself moved the focus to while the dialog was up
// keeps it: the window's own focus is given back.
TEST(FocusReturnTest, TheWindowsOwnFocusOfTheMomentIsGivenBack)
{
    windowstest::application();
    Owner owner;
    ASSERT_TRUE(windowstest::activate(owner.window));
    owner.second->setFocus(Qt::TabFocusReason);
    windowstest::NoWindowManager noWindowManager;
    MessageBoxAlerts alerts;
    // Keeps the function that closes the alert from code, so no click is involved in this test.
    const auto close =
        alerts.present(owner.window, {.objectName = "alert", .title = "?", .message = "!", .cancelText = "OK", .destructiveText = {}}, {});
    QWidget* box = visibleWindow("alert");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(windowstest::processEventsUntil([box] { return box->isActiveWindow(); }));
    // The owner is not the active window now, so this changes only which of its controls gets the
    // keyboard when it is activated again.
    owner.first->setFocus(Qt::OtherFocusReason); // as a job's end does, behind the alert
    close();
    EXPECT_TRUE(windowstest::processEventsUntil([&] { return owner.window.isActiveWindow(); }));
    // The second button had the focus when the alert opened. Remembering that control and
    // restoring it would wrongly give the second one here.
    EXPECT_EQ(QApplication::focusWidget(), owner.first);
}

// A modal window still up when a dialog over it closes takes the keyboard:
// the export's save dialog over the result dialog.
TEST(FocusReturnTest, AModalWindowStillUpTakesTheKeyboard)
{
    windowstest::application();
    Owner owner;
    ASSERT_TRUE(windowstest::activate(owner.window));
    // Declared after the owner, so it is destroyed first and leaves its parent's list of children.
    // In the other order the owner would try to delete an object on the stack.
    QDialog modal(&owner.window);
    modal.setObjectName("modal");
    auto* exportButton = new QPushButton("Export", &modal);
    (void)new QVBoxLayout(&modal);
    modal.layout()->addWidget(exportButton);
    modal.setWindowModality(Qt::WindowModal);
    // Registered before the dialog is shown. The modal dialog is still open at the checks below;
    // it is the file dialog's closing that they test.
    FocusReturn::afterClosing(modal);
    // open() returns at once, unlike exec(), so the test can go on and put a second dialog on top.
    modal.open();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return modal.isActiveWindow(); }));
    exportButton->setFocus(Qt::TabFocusReason);
    windowstest::NoWindowManager noWindowManager;
    // Made without a parent, so the modal dialog is not named as the window to go back to.
    QtFileDialog dialogs;
    dialogs.chooseSaveLocation({}, "a.fcpxmld", "fcpxmld", [](auto) {});
    QFileDialog* dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(windowstest::processEventsUntil([dialog] { return dialog->isActiveWindow(); }));
    dialog->reject();
    // Two windows could take the keyboard here. It must be the modal one, since the owner is
    // blocked while that dialog is up.
    EXPECT_TRUE(windowstest::processEventsUntil([&] { return modal.isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), exportButton);
}

} // namespace
} // namespace velmora::app
