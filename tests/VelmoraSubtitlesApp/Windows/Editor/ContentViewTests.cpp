/*
 * Drives the editor's ContentView through its model and settings and checks what comes up: panes
 * and cards and their order, alerts, dialogs and the place of the keyboard. A typical test builds
 * an EditorFixture, sets the model's state or loads a project, lets events settle and finds
 * widgets by object name, so renaming a widget breaks tests here. Alerts go to a fake that records
 * them and is answered by index, except where the real message box is tested. Things that finish
 * later, such as a load, a closing dialog or a change of focus, are waited for by condition, not
 * by a fixed delay.
 */
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LogCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ModelPreparationPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/StartScreen.hpp"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::app;
using velmora::RationalTime;
using velmora::TimelineSummary;
using namespace velmora::app::editortest;

namespace {

// Having a summary is what makes the model count as loaded, so this stands in for reading a
// project file wherever its content does not matter.
TimelineSummary summary()
{
    TimelineSummary made;
    made.sequenceName = "Интервью";
    made.duration = RationalTime(151, 2);
    made.assetCount = 3;
    return made;
}

// What the window shows follows summary, stage, work and drafts alone.
TEST(ContentViewTest, ScreenAndPanesFollowTheModel)
{
    EditorFixture fixture({1160, 760});
    ProjectViewModel& model = *fixture.model;
    // The first four columns are set on the model, the last three are expected. For a loaded
    // project they follow simply: progress equals working, review equals drafts, and empty means
    // neither. In the settings stage those three cards are not looked at, so the values in such
    // rows have no effect.
    const struct {
        bool loaded;
        EditorStage stage;
        bool working;
        bool drafts;
        bool progress;
        bool review;
        bool empty;
    } rows[] = {
        {false, EditorStage::settings, false, false, false, false, false},
        {false, EditorStage::processing, true, false, false, false, false},
        {true, EditorStage::settings, false, false, false, false, true},
        {true, EditorStage::settings, true, false, true, false, false},
        {true, EditorStage::processing, true, false, true, false, false},
        {true, EditorStage::processing, false, false, false, false, true},
        {true, EditorStage::review, false, true, false, true, false},
        {true, EditorStage::review, true, true, true, true, false},
        {true, EditorStage::processing, true, true, true, true, false},
    };
    // The rows share one window, so each also tests the change from the state before it, such as
    // the cards of one stage giving way to those of the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "loaded " << row.loaded << " stage " << static_cast<int>(row.stage) << " working " << row.working
                                        << " drafts " << row.drafts);
        Access::setSummary(model, row.loaded ? std::optional(summary()) : std::nullopt);
        Access::setStage(model, row.stage);
        Access::setWorking(model, row.working);
        model.setSubtitleDrafts(row.drafts ? std::vector{draft("Привет", 0)} : std::vector<SubtitleDraft>{});
        EditorFixture::settle();

        EXPECT_EQ(fixture.shown("startScreen"), !row.loaded);
        EXPECT_EQ(fixture.shown("editorPanel"), row.loaded);
        // Without a project the stage is ignored: the second row is processing and working and
        // still shows the start screen.
        if (!row.loaded) {
            continue;
        }
        const bool workspace = row.stage != EditorStage::settings;
        EXPECT_EQ(fixture.shown("workspacePane"), workspace);
        EXPECT_EQ(fixture.shown("paneDivider"), workspace);
        EXPECT_EQ(fixture.shown("mediaPreview"), workspace);
        const QWidget* inspector = fixture.find("inspectorPane");
        if (workspace) {
            // The inspector keeps its fixed width beside the workspace, which takes the rest but
            // no less than its minimum.
            EXPECT_EQ(inspector->width(), ContentView::inspectorWidth);
            EXPECT_GE(fixture.find("workspacePane")->width(), ContentView::workspaceMinimumWidth);
            EXPECT_EQ(fixture.shown("progressCard"), row.progress);
            EXPECT_EQ(fixture.shown("reviewCard"), row.review);
            EXPECT_EQ(fixture.shown("emptyState"), row.empty);
        } else {
            // No width of its own: it fills the window.
            EXPECT_EQ(inspector->width(), fixture.window->width());
        }
    }
}

TEST(ContentViewTest, NeverResizesItsWindow)
{
    // The host's layout would take the content's minimum as the window's.
    EditorFixture fixture({460, 700});
    Access::setSummary(*fixture.model, summary());
    Access::setStage(*fixture.model, EditorStage::processing);
    Access::setWorking(*fixture.model, true);
    fixture.model->setSubtitleDrafts({draft("Привет", 0)});
    fixture.store->setBoolean("showLogInEditor", true);
    fixture.store->setBoolean("showClipboardDiagnostics", true);
    EditorFixture::settle();
    // The state was set to bring out as much content as possible: progress, drafts and both
    // optional cards. The size must hold after layout, and the hint must not exceed the width
    // either, since a layout around the content would enforce it.
    EXPECT_EQ(fixture.window->size(), QSize(460, 700));
    EXPECT_LE(fixture.window->minimumSizeHint().width(), 460);
    EXPECT_LE(fixture.window->minimumWidth(), 460);
}

TEST(ContentViewTest, CardsFromTheRootTakeTheirPlacesAndAbsentOnesLeaveEmptyCards)
{
    // Declared before the fixture because the factory writes to it while the fixture is being
    // built.
    QWidget* made = nullptr;
    EditorFixture fixture({1160, 760}, {.makeSettingsCard =
                                            [&made](QWidget* parent) {
                                                made = new QLabel(QStringLiteral("Настройки"), parent);
                                                made->setObjectName("realSettingsCard");
                                                return made;
                                            },
                                        .makeReviewCard = {},
                                        .makeMediaPreviewCard = {}});
    Access::setSummary(*fixture.model, summary());
    Access::setStage(*fixture.model, EditorStage::review);
    EditorFixture::settle();
    EXPECT_EQ(fixture.find("realSettingsCard"), made);
    EXPECT_EQ(fixture.find("settingsCard"), nullptr);
    ASSERT_NE(fixture.find("mediaPreview"), nullptr);
    // With no factory given, the preview's place still gets a card, and one of real height instead
    // of a collapsed strip.
    EXPECT_GT(fixture.find("mediaPreview")->height(), 100);
    ASSERT_NE(fixture.find("reviewCard"), nullptr);
}

// Inspector order: preview, project, settings, diagnostics, log, action row;
// the two optional cards come and go with their settings in their places.
TEST(ContentViewTest, InspectorCardsKeepTheirOrder)
{
    EditorFixture fixture({1160, 760});
    Access::setSummary(*fixture.model, summary());
    Access::setStage(*fixture.model, EditorStage::review);
    // Reads the column from its layout, not from the screen. Layout items without a widget, such
    // as spacing, are passed over.
    const auto order = [&fixture] {
        auto* layout = fixture.find("inspectorCards")->layout();
        std::vector<std::string> placed;
        for (int index = 0; index < layout->count(); ++index) {
            if (QWidget* widget = layout->itemAt(index)->widget()) {
                placed.push_back(widget->objectName().toStdString());
            }
        }
        return placed;
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"mediaPreview", "projectCard", "settingsCard", "actionRow"}));
    // There is no settle between switching and reading, so the card has to be in the layout as
    // soon as the setting changes.
    fixture.store->setBoolean("showLogInEditor", true);
    EXPECT_EQ(order(), (std::vector<std::string>{"mediaPreview", "projectCard", "settingsCard", "logCard", "actionRow"}));
    // Switched on after the log and yet placed before it: the position comes from the fixed order,
    // not from the time of switching.
    fixture.store->setBoolean("showClipboardDiagnostics", true);
    EXPECT_EQ(order(), (std::vector<std::string>{"mediaPreview", "projectCard", "settingsCard", "clipboardDiagnosticsCard", "logCard",
                                                 "actionRow"}));
    fixture.store->setBoolean("showLogInEditor", false);
    EXPECT_EQ(order(), (std::vector<std::string>{"mediaPreview", "projectCard", "settingsCard", "clipboardDiagnosticsCard", "actionRow"}));
}

// The optional cards are made when switched on, after the rest of the
// window; Tab still walks the inspector in its column's order.
TEST(ContentViewTest, TabFollowsTheInspectorColumnAfterOptionalCardsAppear)
{
    EditorFixture fixture;
    Access::setSummary(*fixture.model, summary());
    fixture.store->setBoolean("showLogInEditor", true);
    // Switched on in the opposite order to their places in the column, so an order that merely
    // follows creation would be noticed. Qt appends new widgets to the end of its focus chain,
    // which would put both cards after the create button.
    fixture.store->setBoolean("showClipboardDiagnostics", true);
    EditorFixture::settle();
    QWidget* window = fixture.window.get();
    std::vector<std::string> stops;
    // The focus chain is a ring, so the walk ends when it comes back to the window it began with.
    for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain()) {
        // The chain also holds hidden and disabled widgets and those that take no Tab; the
        // keyboard skips them, so they are left out here.
        if (widget->isVisibleTo(window) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0) {
            stops.push_back(widget->objectName().toStdString());
        }
    }
    EXPECT_EQ(stops, (std::vector<std::string>{"headerAboutButton", "changeProjectButton", "readClipboardButton", "logFileButton",
                                               "logCopyButton", "createSubtitlesButton"}));
}

TEST(ContentViewTest, LastLogLineOnTheStartScreenIsRedOnlyForAnUpperCaseError)
{
    EditorFixture fixture;
    const auto* line = fixture.find<QLabel>("startLastLogLine");
    fixture.model->log("ОШИБКА чтения: файл не найден");
    EXPECT_TRUE(line->isVisibleTo(fixture.window.get()));
    EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(Qt::red));
    fixture.model->log("ошибка в нижнем регистре");
    // The second line comes after a red one, so the colour must also be taken back and not merely
    // set.
    EXPECT_NE(line->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("ошибка в нижнем регистре")));
}

TEST(ContentViewTest, StartScreenDropZoneFollowsTheDrag)
{
    EditorFixture fixture;
    StartScreen& start = fixture.view->startScreen();
    QMimeData data;
    // Plain words are no project, but the zone lights up for them too; what the data is worth is
    // decided at the drop.
    data.setText(QStringLiteral("plain words"));
    start.receiver().enter(data);
    EXPECT_TRUE(start.dropActive());
    EXPECT_NE(fixture.find("dropSymbolActive"), nullptr);
    start.receiver().leave();
    EXPECT_FALSE(start.dropActive());
    EXPECT_NE(fixture.find("dropSymbol"), nullptr);
}

// A dropped copy (up to 100 MB) that does not open goes once its load has
// ended; one that opens stays while it is the project.
TEST(ContentViewTest, ADroppedCopyThatDoesNotOpenIsRemoved)
{
    EditorFixture fixture;
    const auto folder = fixture.folder.path();
    // isCopy gives a bool, so adding it counts the copies; other files in the temporary folder do
    // not matter.
    const auto copies = [&folder] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) count += DropCopies::isCopy(entry.path(), folder);
        return count;
    };
    StartScreen& start = fixture.view->startScreen();
    QMimeData notAProject;
    // This text has the marks of FCPXML but no project in it. The receiver therefore accepts it
    // and writes a copy, and the failure comes later, from the load.
    notAProject.setText(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.11\"><resources/></fcpxml>\n"));
    ASSERT_TRUE(start.receiver().drop(notAProject));
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return fixture.model->errorMessage().has_value(); }));
    // Checked as soon as the error is seen, so the copy has to be gone by then and not at some
    // later time.
    EXPECT_EQ(copies(), 0);
    EXPECT_FALSE(fixture.model->summary().has_value());

    QMimeData project;
    // A complete project this time, so the load succeeds and its copy stays as the model's input.
    project.setText(QString::fromStdString(testsupport::interviewProject(folder / "a.wav")));
    ASSERT_TRUE(start.receiver().drop(project));
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return fixture.model->summary().has_value(); }));
    EXPECT_EQ(copies(), 1);
}

TEST(ContentViewTest, ErrorAlertShowsTheMessageAndItsDismissalClearsIt)
{
    EditorFixture fixture;
    fixture.model->setErrorMessage("Файл не найден: /x.fcpxml");
    ASSERT_EQ(fixture.alerts.shown.size(), 1U);
    const auto& alert = fixture.alerts.shown[0].alert;
    EXPECT_EQ(alert.title.toStdString(), "Не удалось обработать проект");
    EXPECT_EQ(alert.message.toStdString(), "Файл не найден: /x.fcpxml");
    EXPECT_EQ(alert.cancelText.toStdString(), "OK");
    // With no destructive text the alert offers nothing but "OK".
    EXPECT_TRUE(alert.destructiveText.isEmpty());
    // The first argument is the index in shown, the second says whether the destructive answer was
    // chosen; false is the cancel button.
    fixture.alerts.answer(0, false);
    EXPECT_FALSE(fixture.model->errorMessage().has_value());

    // The next error shows anew; a message cleared by the model closes it.
    fixture.model->setErrorMessage("второй");
    // shown keeps the alerts that were closed as well, so its size counts how many ever came up,
    // while open() counts those still up.
    ASSERT_EQ(fixture.alerts.shown.size(), 2U);
    fixture.model->setErrorMessage(std::nullopt);
    EXPECT_EQ(fixture.alerts.open(), 0U);

    // A message replaced while its alert is up: the old alert's close leaves
    // the new message standing.
    fixture.model->setErrorMessage("третий");
    fixture.model->setErrorMessage("четвёртый");
    // An answered alert clears the message. If the alert closed by the replacement did the same,
    // the model would hold no message here.
    EXPECT_EQ(fixture.model->errorMessage(), std::optional<std::string>("четвёртый"));
    EXPECT_EQ(fixture.alerts.open(), 1U);
    EXPECT_EQ(fixture.alerts.shown.back().alert.message.toStdString(), "четвёртый");
}

// An error raised while the editor was hidden comes up when it is shown
// again; each failure is shown, also one that repeats the message still up.
TEST(ContentViewTest, ErrorsRaisedWhileHiddenOrRepeatedAreShown)
{
    EditorFixture fixture;
    fixture.window->hide();
    // The load fails while no alert can be shown over the window, so the message waits in the
    // model.
    fixture.model->load(fixture.folder.path() / "заметки.txt");
    EditorFixture::settle();
    EXPECT_TRUE(fixture.alerts.shown.empty());
    fixture.window->show();
    EditorFixture::settle();
    ASSERT_EQ(fixture.alerts.shown.size(), 1U);
    EXPECT_EQ(fixture.alerts.shown[0].alert.message.toStdString(), "Поддерживаются файлы .fcpxml и пакеты .fcpxmld.");
    // Shown once: showing the window again adds nothing while it is up.
    fixture.window->hide();
    fixture.window->show();
    EditorFixture::settle();
    EXPECT_EQ(fixture.alerts.shown.size(), 1U);

    // The same file again, before the first alert was answered.
    fixture.model->load(fixture.folder.path() / "заметки.txt");
    EditorFixture::settle();
    ASSERT_EQ(fixture.alerts.shown.size(), 2U);
    // The first alert was closed when the second came, so the user has one box to answer, not two
    // stacked ones.
    EXPECT_EQ(fixture.alerts.open(), 1U);
    EXPECT_EQ(fixture.alerts.shown[1].alert.message, fixture.alerts.shown[0].alert.message);
    fixture.alerts.answer(1, false);
    EXPECT_FALSE(fixture.model->errorMessage().has_value());
}

// "Сменить проект" asks only when the project holds work that a reset loses;
// "Отмена" keeps all of it.
TEST(ContentViewTest, ChangingTheProjectAsksFirstOnlyWhenWorkWouldBeLost)
{
    const struct {
        const char* name;
        EditorStage stage;
        bool drafts;
        bool edited;
        const char* button;
        bool asks;
        // Names only what the reset would lose.
        const char* message;
    } rows[] = {
        {"a project merely loaded", EditorStage::settings, false, false, "changeProjectButton", false, ""},
        {"drafts under review", EditorStage::review, true, false, "reviewChangeProjectButton", true, "Текущий транскрипт будет удалён."},
        {"edited drafts under review", EditorStage::review, true, true, "reviewChangeProjectButton", true,
         "Текущий транскрипт и ручные правки будут удалены."},
    };
    // For the row that does not ask, both turns do the same, since there is no alert to answer.
    for (const auto& row : rows) {
        for (const bool confirm : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (confirm ? ", confirmed" : ", cancelled"));
            EditorFixture fixture({1160, 760});
            // A project is really loaded here instead of setting a bare summary, so that the reset
            // has a whole project to put away.
            fixture.loadProject();
            ASSERT_TRUE(fixture.model->summary().has_value());
            Access::setStage(*fixture.model, row.stage);
            if (row.drafts) {
                fixture.model->setSubtitleDrafts({draft("Привет", 0), draft("мир", 2), draft("снова", 4)});
            }
            if (row.edited) {
                // Deleting a draft is what counts as a manual edit in this test; it leaves 2 of
                // the 3 drafts, the number expected after a cancel.
                fixture.model->deleteDraft(fixture.model->subtitleDrafts()[2].id);
            }
            int resets = 0;
            fixture.model->setOnReset([&resets] { ++resets; });
            EditorFixture::settle();

            QTest::mouseClick(fixture.find<QPushButton>(row.button), Qt::LeftButton);
            // Nothing to lose: the click alone resets the project, once, with no alert in between.
            if (!row.asks) {
                EXPECT_TRUE(fixture.alerts.shown.empty());
                EXPECT_FALSE(fixture.model->summary().has_value());
                EXPECT_EQ(resets, 1);
                continue;
            }
            ASSERT_EQ(fixture.alerts.shown.size(), 1U);
            const auto& alert = fixture.alerts.shown[0].alert;
            EXPECT_EQ(alert.title.toStdString(), "Сменить проект?");
            EXPECT_EQ(alert.message.toStdString(), row.message);
            EXPECT_EQ(alert.cancelText.toStdString(), "Отмена");
            EXPECT_EQ(alert.destructiveText.toStdString(), "Сменить проект");
            EXPECT_TRUE(fixture.model->summary().has_value()); // nothing before the answer
            fixture.alerts.answer(0, confirm);
            EXPECT_EQ(fixture.model->summary().has_value(), !confirm);
            // Confirmed, the drafts are gone. Cancelled, there are still 3, or 2 where one had
            // been deleted.
            EXPECT_EQ(fixture.model->subtitleDrafts().size(), confirm ? 0U : (row.edited ? 2U : 3U));
            EXPECT_EQ(resets, confirm ? 1 : 0);
        }
    }
}

// The real box: Escape chooses the cancel role, "OK", which clears the message.
TEST(ContentViewTest, EscapeClosesTheErrorBoxAndClearsTheMessage)
{
    windowstest::ModelFixture fixture;
    // Declared before the window, so that the alerts outlive the view that holds a reference to
    // them.
    MessageBoxAlerts alerts;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new ContentView({.model = *fixture.model,
                                  .settings = *fixture.store,
                                  .clock = fixture.clock,
                                  .alerts = alerts,
                                  .temporaryFolder = fixture.folder.path()},
                                 {});
    layout->addWidget(view);
    window.resize(460, 700);
    window.show();
    fixture.model->setErrorMessage("Не удалось прочитать проект");
    auto* box = window.findChild<QMessageBox*>("errorAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText().toStdString(), "Не удалось прочитать проект");
    // The box exists at once but may become visible later; the key must wait until then.
    ASSERT_TRUE(windowstest::processEventsUntil([box] { return box->isVisible(); }));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(fixture.model->errorMessage().has_value());
}

TEST(ContentViewTest, RegenerationAsksAndOnlyTheDestructiveAnswerRegenerates)
{
    EditorFixture fixture({1160, 760});
    fixture.loadProject();
    ASSERT_TRUE(fixture.model->summary().has_value());
    Access::setStage(*fixture.model, EditorStage::review);
    fixture.model->setSubtitleDrafts({draft("Привет", 0), draft("мир", 2)});
    EditorFixture::settle();

    QTest::mouseClick(fixture.find<QPushButton>("regenerateButton"), Qt::LeftButton);
    ASSERT_EQ(fixture.alerts.shown.size(), 1U);
    // The view's flag goes with the alert: set while the question is open, cleared by the answer.
    EXPECT_TRUE(fixture.view->showRegenerationConfirmation());
    const auto& alert = fixture.alerts.shown[0].alert;
    EXPECT_EQ(alert.title.toStdString(), "Перегенерировать субтитры?");
    // No edits made: none named.
    EXPECT_EQ(alert.message.toStdString(), "Текущий транскрипт будет удалён. Проект и выбранные настройки сохранятся.");
    EXPECT_EQ(alert.cancelText.toStdString(), "Отмена");
    EXPECT_EQ(alert.destructiveText.toStdString(), "Перегенерировать");
    // Cancelling must change nothing, neither the drafts nor the stage; the button is then pressed
    // again to see that the question can be put a second time.
    fixture.alerts.answer(0, false);
    EXPECT_FALSE(fixture.view->showRegenerationConfirmation());
    EXPECT_EQ(fixture.model->subtitleDrafts().size(), 2U);
    EXPECT_EQ(fixture.model->editorStage(), EditorStage::review);

    QTest::mouseClick(fixture.find<QPushButton>("regenerateButton"), Qt::LeftButton);
    ASSERT_EQ(fixture.alerts.shown.size(), 2U);
    fixture.alerts.answer(1, true);
    EXPECT_TRUE(fixture.model->subtitleDrafts().empty());
    EXPECT_EQ(fixture.model->editorStage(), EditorStage::settings);
}

TEST(ContentViewTest, ResultDialogFollowsTheFlagBothWays)
{
    EditorFixture fixture({1160, 760});
    Access::setSummary(*fixture.model, summary());
    Access::setStage(*fixture.model, EditorStage::review);
    fixture.model->setShowResultPopup(true);
    // A QPointer becomes null when the dialog is deleted, so the waits below can ask about it
    // without touching a dead object.
    QPointer<QDialog> dialog = fixture.view->resultDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // Dismissed by the platform (Escape): the flag follows.
    dialog->reject();
    EXPECT_FALSE(fixture.model->showResultPopup());

    fixture.model->setShowResultPopup(true);
    dialog = fixture.view->resultDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("resultCloseButton"), Qt::LeftButton);
    EXPECT_FALSE(fixture.model->showResultPopup());
    // The dialog is deleted only when events run, not inside its own click.
    ASSERT_TRUE(windowstest::processEventsUntil([&dialog] { return dialog.isNull(); }));

    // Cleared by the model: the dialog goes.
    fixture.model->setShowResultPopup(true);
    dialog = fixture.view->resultDialog();
    fixture.model->setShowResultPopup(false);
    // Hidden or already deleted both count as gone; the order of the two is left open.
    ASSERT_TRUE(windowstest::processEventsUntil([&dialog] { return dialog.isNull() || !dialog->isVisible(); }));
}

// The save dialog of an export and the result dialog belong to their
// project: another project opened meanwhile (a second launch) or the project
// put away takes both away, and the alert says that nothing was exported
// (the dialog's answer would be dropped).
TEST(ContentViewTest, TheProjectsExportDialogsGoWithItAndSayNothingWasExported)
{
    const auto visibleFileDialog = [] {
        // A save dialog is a window of its own, not found among the view's children, so the
        // top-level widgets are searched.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog != nullptr && dialog->isVisible()) return dialog;
        }
        // The cast gives this return the same type as the one in the loop, which the lambda's
        // deduced return type requires.
        return static_cast<QFileDialog*>(nullptr);
    };
    for (const bool putAway : {false, true}) {
        SCOPED_TRACE(putAway ? "put away" : "another project");
        EditorFixture f({1160, 760});
        ASSERT_TRUE(windowstest::activate(*f.window));
        f.loadProject();
        f.model->setSubtitleDrafts({draft("Привет", 0.5), draft("мир", 2.5)});
        Access::setStage(*f.model, EditorStage::review);
        f.model->generateFCPXMLD();
        // Generating goes on after the call returns, so both the end of the work and the dialog
        // are waited for. If the wait fails, the model's own error is printed.
        ASSERT_TRUE(windowstest::processEventsUntil([&f] { return !f.model->isWorking() && f.view->resultDialog() != nullptr; }))
            << f.model->errorMessage().value_or("");
        QPointer<QDialog> result = f.view->resultDialog();
        // Pressing export leaves two dialogs up, the result and the save dialog; the project's
        // change must take both away.
        result->findChild<QPushButton*>("exportResultButton")->click();
        ASSERT_NE(visibleFileDialog(), nullptr);

        if (putAway) {
            f.model->reset();
        } else {
            f.loadProject();
        }
        EXPECT_TRUE(
            windowstest::processEventsUntil([&] { return visibleFileDialog() == nullptr && (result.isNull() || !result->isVisible()); }));
        EXPECT_FALSE(f.model->showResultPopup());
        // The last alert is the one that matters, and it must still be open, so that the closing
        // of the dialogs did not close the message along with them.
        ASSERT_FALSE(f.alerts.shown.empty());
        EXPECT_EQ(f.alerts.shown.back().alert.message.toStdString(),
                  "FCPXMLD не экспортирован: проект закрыт, пока был открыт диалог сохранения");
        EXPECT_FALSE(f.alerts.shown.back().closed);
    }
}

// The result dialog opens with the keyboard on its first way out, where the
// focus shows: the copy while it can copy, else the export.
TEST(ContentViewTest, TheResultDialogOpensOnItsFirstAction)
{
    // The two turns differ only in whether the title template is ready, which decides whether
    // copying is possible.
    for (const bool templateReady : {true, false}) {
        SCOPED_TRACE(templateReady);
        EditorFixture fixture({1160, 760});
        Access::setSummary(*fixture.model, summary());
        Access::setStage(*fixture.model, EditorStage::review);
        fixture.model->setSubtitleDrafts({draft("Привет", 0)});
        fixture.model->setTitleStyle("basic");
        Access::setTemplates(*fixture.model, templateReady, false, false, 0);
        fixture.model->setShowResultPopup(true);
        QDialog* dialog = fixture.view->resultDialog();
        ASSERT_NE(dialog, nullptr);
        // No widget has the application's focus before the dialog's window is active, so reading
        // it earlier would find nothing or the wrong window's control.
        ASSERT_TRUE(windowstest::processEventsUntil([dialog] { return dialog->isActiveWindow(); }));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), templateReady ? "copyTitlesButton" : "exportResultButton");
        dialog->reject();
    }
}

TEST(ContentViewTest, PreparationOverlayComesAndGoesWithTheModelsFlag)
{
    EditorFixture fixture({1160, 760});
    Access::setSummary(*fixture.model, summary());
    Access::setStage(*fixture.model, EditorStage::processing);
    Access::showPreparation(*fixture.model, true, fixture.clock.now());
    ModelPreparationPopup* popup = fixture.view->preparationPopup();
    ASSERT_NE(popup, nullptr);
    // The overlay covers the whole view, not just the pane in which the work shows.
    EXPECT_EQ(popup->geometry(), fixture.view->rect());
    // The popup comes in gradually. Exactly 1.0 is reached at the end, and only then is the button
    // clicked.
    ASSERT_TRUE(windowstest::processEventsUntil([popup] { return popup->presentation() == 1.0; }));
    QTest::mouseClick(popup->findChild<QPushButton*>("hidePreparationButton"), Qt::LeftButton);
    EXPECT_FALSE(fixture.model->showModelPreparationPopup());
    // The model's flag changes at the click, while the popup needs time to go; the view must then
    // give null for it.
    ASSERT_TRUE(windowstest::processEventsUntil([&fixture] { return fixture.view->preparationPopup() == nullptr; }));
}

} // namespace

namespace {

TEST(ContentViewTest, AnotherProjectShowsTheInspectorFromTheTop)
{
    // A low window, so that the inspector is taller than its viewport; the assertion below makes
    // sure of it, since otherwise 0 would be the only scroll position.
    EditorFixture fixture({460, 380});
    Access::setSummary(*fixture.model, summary());
    EditorFixture::settle();
    auto* scroll = fixture.find<QScrollArea>("inspectorScroll");
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the inspector must scroll for this test";
    bar->setValue(bar->maximum());
    // Same figures, other name: that is enough to count as another project and send the column
    // back to the top.
    TimelineSummary other = summary();
    other.sequenceName = "Другой проект";
    Access::setSummary(*fixture.model, other);
    EditorFixture::settle();
    EXPECT_EQ(bar->value(), 0);
}

// The keyboard may land in the inspector below the window: Shift+Tab from the
// review list goes to the log card's last link. The column scrolls it into
// view, and the link shows its ring (a border in the accent colour).
TEST(ContentViewTest, AControlFocusedInTheScrolledColumnIsScrolledIntoViewAndRinged)
{
    // Put together by hand instead of with EditorFixture, because Shift+Tab has to start in a real
    // ReviewCard. What the view refers to is declared before the window and so outlives it.
    LanguageModel base;
    base.store->setBoolean("showLogInEditor", true);
    FakeAlerts alerts;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ContentView(
        {.model = *base.model, .settings = *base.store, .clock = base.clock, .alerts = alerts, .temporaryFolder = base.folder.path()},
        {.makeSettingsCard = {},
         .makeReviewCard = [&base](QWidget* parent) -> QWidget* { return new ReviewCard(*base.model, {}, parent); },
         .makeMediaPreviewCard = {}}));
    window.resize(1160, 760);
    Access::setSummary(*base.model, summary());
    base.model->setSubtitleDrafts({draft("Привет", 0), draft("мир", 2)});
    Access::setStage(*base.model, EditorStage::review);
    ASSERT_TRUE(windowstest::activate(window));
    EditorFixture::settle();
    auto* scroll = window.findChild<QScrollArea*>("inspectorScroll");
    auto* copy = window.findChild<QWidget*>("logCopyButton");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(copy, nullptr);
    const QRect viewport = scroll->viewport()->rect();
    // Worked out anew at each call, since scrolling moves the link: its rectangle in the
    // viewport's coordinates, to be compared with the viewport's own.
    const auto place = [&] { return QRect(copy->mapTo(scroll->viewport(), QPoint(0, 0)), copy->size()); };
    ASSERT_FALSE(viewport.contains(place())) << "the link must start below the window for this test";

    // The left column's first control.
    auto* generate = window.findChild<QWidget*>("generateButton");
    ASSERT_NE(generate, nullptr);
    generate->setFocus(Qt::TabFocusReason);
    // Qt reports Shift+Tab as the key Backtab with Shift held, so a plain Tab with the modifier
    // would not be the same event.
    QTest::keyClick(generate, Qt::Key_Backtab, Qt::ShiftModifier);
    EditorFixture::settle();
    ASSERT_EQ(QApplication::focusWidget(), copy) << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_TRUE(viewport.contains(place())) << place().y() << " in " << viewport.height();
    // The ring crosses the link's left edge halfway down.
    const QImage shown = copy->grab().toImage();
    const QColor accent = Theme::accent();
    // Smallest distance from the accent among the three leftmost pixels, as the sum of the
    // differences in red, green and blue. The ring's edge may be blended with the background,
    // hence a limit and not equality: 10 off in each channel gives 30 and passes, 15 gives 45 and
    // fails.
    int nearest = std::numeric_limits<int>::max();
    for (int x = 0; x < 3; ++x) {
        const QColor pixel = shown.pixelColor(x, shown.height() / 2);
        nearest = std::min(nearest, std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                                        std::abs(pixel.blue() - accent.blue()));
    }
    EXPECT_LT(nearest, 40);
}

// A project that opens in the settings stage, or comes back to it for a
// regeneration, starts the keyboard on "Создать субтитры", not on a control
// that shows no focus until the first Tab.
TEST(ContentViewTest, TheSettingsStageStartsTheKeyboardOnCreate)
{
    EditorFixture fixture;
    // Focus is given out only within an active window, so this has to come before the stages are
    // set.
    ASSERT_TRUE(windowstest::activate(*fixture.window));
    auto* create = fixture.find("createSubtitlesButton");
    ASSERT_NE(create, nullptr);
    Access::setSummary(*fixture.model, summary());
    Access::setStage(*fixture.model, EditorStage::settings);
    EXPECT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == create; }));

    Access::setStage(*fixture.model, EditorStage::review);
    // Takes the focus off the button while another stage shows; otherwise it might just have
    // stayed there, and coming back to settings would prove nothing.
    fixture.window->setFocus(Qt::OtherFocusReason);
    Access::setStage(*fixture.model, EditorStage::settings);
    EXPECT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == create; }));

    // Loaded while the window is hidden (behind the guide): the window shows
    // with the keyboard there.
    fixture.window->setFocus(Qt::OtherFocusReason);
    fixture.window->hide();
    // Put away and loaded again while hidden, so the button is due the keyboard at a moment when
    // the window cannot give it. The wish has to last until the window is shown.
    Access::setSummary(*fixture.model, std::nullopt);
    EditorFixture::settle();
    Access::setSummary(*fixture.model, summary());
    EditorFixture::settle();
    ASSERT_TRUE(windowstest::activate(*fixture.window));
    EXPECT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == create; }));

    // The editor made when it is first shown, the project loaded before.
    QWidget later;
    auto* layout = new QVBoxLayout(&later);
    // A second editor on the same model. It sees no change of summary or stage, because both were
    // set before it was built, so it has to work out the starting place from the state it finds.
    layout->addWidget(new ContentView({.model = *fixture.model,
                                       .settings = *fixture.store,
                                       .clock = fixture.clock,
                                       .alerts = fixture.alerts,
                                       .updates = nullptr,
                                       .temporaryFolder = fixture.folder.path()},
                                      {}));
    later.resize(460, 700);
    ASSERT_TRUE(windowstest::activate(later));
    // Looked up inside the new window, since the first editor has a button of the same name.
    QWidget* laterCreate = later.findChild<QWidget*>("createSubtitlesButton");
    EXPECT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == laterCreate; }));
}

} // namespace
