/*
 * Checks the small drop panel as a user meets it: dragging, dropping, clicking and typing in its
 * zone, its always-on-top switch, its About button and the alert for a project that did not open.
 * Events are sent straight to the widgets, which are found by object name, and the results are
 * read from the fixture's recorded callbacks, the store or the model. The panel reports outwards
 * through its actions and follows the model for the reading hint and the error. Several tests
 * build a second panel on the same model and store to see what a new one takes over from them.
 */
#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/SwitchControl.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropZone.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/ProjectViewModelTestAccess.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>

using namespace velmora::app;

namespace {

// The view is declared last and in the derived class, so it is destroyed before the recorders its
// actions write to and before the base's model and store, to which it was given references.
struct ViewFixture : windowstest::ModelFixture {
    std::vector<std::filesystem::path> opened;
    std::vector<bool> switched;
    int chooserOpened = 0;
    std::unique_ptr<FloatingDropView> view;

    ViewFixture() { make(); }

    // Called again, this stands for the next start: a new panel on the same model and store. The
    // new one is built before the assignment destroys the old one, so for a moment both follow the
    // model.
    void make()
    {
        view = std::make_unique<FloatingDropView>(*model, *store,
                                                  FloatingDropView::Actions{
                                                      .openDocument = [this](const std::filesystem::path& path) { opened.push_back(path); },
                                                      .chooseInput = [this] { ++chooserOpened; },
                                                      .alwaysOnTopChanged = [this](bool on) { switched.push_back(on); },
                                                  },
                                                  folder.path());
        view->resize(420, 230);
        view->show();
    }

    // The reference lasts as long as the present view, so it has to be fetched again after make().
    [[nodiscard]] SwitchControl& toggle() const { return *view->findChild<SwitchControl*>("alwaysOnTopSwitch"); }
};

// The keyboard starts on the zone in the panel's window, as the window
// controller makes it (the view put into the window after it was built), and
// keeps its place when the panel comes back.
TEST(FloatingDropViewTest, TheKeyboardStartsOnTheZoneInThePanelsWindow)
{
    // The fixture comes before the window, so the window and the view it owns through the layout
    // are destroyed while the model still exists.
    windowstest::ModelFixture f;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new FloatingDropView(*f.model, *f.store, {}, f.folder.path());
    layout->addWidget(view);
    ASSERT_TRUE(windowstest::activate(window));
    QWidget* zone = view->findChild<QWidget*>("dropZone");
    EXPECT_EQ(QApplication::focusWidget(), zone);
    auto* about = view->findChild<QWidget*>("aboutButton");
    // Focus is moved off the zone first; otherwise a panel that starts anew on the zone each time
    // would pass as one that keeps its place.
    about->setFocus(Qt::TabFocusReason);
    window.hide();
    ASSERT_TRUE(windowstest::activate(window));
    EXPECT_EQ(QApplication::focusWidget(), about);
}

TEST(FloatingDropViewTest, SwitchStartsOnAndStoresEachChange)
{
    ViewFixture f;
    EXPECT_TRUE(f.toggle().isChecked()); // nothing stored: on
    f.toggle().click();
    EXPECT_EQ(f.switched, std::vector<bool>{false});
    EXPECT_TRUE(f.store->hasValue("dropPanelAlwaysOnTop"));
    EXPECT_FALSE(f.store->boolean("dropPanelAlwaysOnTop"));
    // The recorder is not emptied here, so an unwanted call from the new panel would show as a
    // second entry.
    f.make(); // the next start
    EXPECT_FALSE(f.toggle().isChecked());
    EXPECT_EQ(f.switched, std::vector<bool>{false}); // the first value calls nothing
}

TEST(FloatingDropViewTest, ADragHighlightsTheZoneUntilItLeaves)
{
    ViewFixture f;
    auto* zone = f.view->findChild<DropZone*>("dropZone");
    ASSERT_NE(zone, nullptr);
    EXPECT_FALSE(zone->isHighlighted());
    // The look before the drag serves twice: the highlighted zone must differ from it, and the
    // zone must return to it exactly.
    const QImage idle = zone->grab().toImage();
    QMimeData data;
    data.setText("x");
    // The event merely points to the data, which therefore has to outlive it.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    EXPECT_TRUE(zone->isHighlighted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_NE(zone->grab().toImage(), idle); // accent border and tint
    QDragLeaveEvent leave;
    QApplication::sendEvent(zone, &leave);
    EXPECT_FALSE(zone->isHighlighted());
    EXPECT_EQ(zone->grab().toImage(), idle);
    EXPECT_TRUE(f.logged("Drag из FCP, pasteboard: text/plain"));
}

TEST(FloatingDropViewTest, ClickingAnywhereInTheZoneOpensTheChooser)
{
    ViewFixture f;
    auto* zone = f.view->findChild<DropZone*>("dropZone");
    for (const QPoint point : {QPoint(5, 5), zone->rect().center(), QPoint(zone->width() - 5, zone->height() - 5)}) {
        // A real click goes to the innermost widget under the pointer, while QTest delivers to the
        // widget it is given. So the child at the point is looked up and the point mapped into its
        // coordinates; a label that swallowed the click would be found out here.
        QTest::mouseClick(zone->childAt(point) != nullptr ? zone->childAt(point) : zone, Qt::LeftButton, {},
                          zone->childAt(point) != nullptr ? zone->childAt(point)->mapFrom(zone, point) : point);
    }
    EXPECT_EQ(f.chooserOpened, 3);
}

TEST(FloatingDropViewTest, ADroppedFileGoesToTheModelsLoad)
{
    ViewFixture f;
    const auto project = f.folder / "project.fcpxml";
    std::ofstream(project) << "<fcpxml/>";
    auto* zone = f.view->findChild<DropZone*>("dropZone");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(project.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A drop is preceded by an enter, as in a real drag.
    QApplication::sendEvent(zone, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(f.opened, std::vector<std::filesystem::path>{project});
}

// A long read shows in the zone, which still takes a drop or a click.
TEST(FloatingDropViewTest, TheZoneSaysSoWhileAProjectIsRead)
{
    ViewFixture f;
    auto* zone = f.view->findChild<DropZone*>("dropZone");
    auto* loading = zone->findChild<QLabel*>("dropLoadingHint");
    auto* choose = zone->findChild<QLabel*>("dropChooseHint");
    ASSERT_NE(loading, nullptr);
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(loading->text(), QStringLiteral("Чтение проекта…"));
    // Both turns of the loop click the zone, so the count of 2 after it shows that reading does
    // not block the chooser.
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "reading" : "read");
        ProjectViewModelTestAccess::setLoading(*f.model, reading);
        EXPECT_EQ(loading->isVisible(), reading);
        EXPECT_EQ(choose->isVisible(), !reading);
        QTest::mouseClick(zone, Qt::LeftButton, {}, zone->rect().center());
    }
    EXPECT_EQ(f.chooserOpened, 2);

    // A panel made while a read runs says so from the start.
    ProjectViewModelTestAccess::setLoading(*f.model, true);
    // The flag was set before this panel existed, so there is no change left to tell it; it has to
    // ask the model while it is being built.
    f.make();
    EXPECT_TRUE(f.view->findChild<QLabel*>("dropLoadingHint")->isVisible());
}

TEST(FloatingDropViewTest, TheModelsErrorIsAnAlertThatOKClears)
{
    ViewFixture f;
    f.model->setErrorMessage(std::string("Файл не является проектом"));
    auto* alert = f.view->findChild<QMessageBox*>("dropErrorAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), "Не удалось открыть проект");
    EXPECT_EQ(alert->informativeText(), "Файл не является проектом");
    // The alert's first button is taken for "OK"; pressing it must clear the message in the model
    // as well as close the box.
    alert->buttons().front()->click();
    EXPECT_FALSE(f.model->errorMessage().has_value());
    EXPECT_TRUE(f.view->isVisible()); // the panel stays for another try
}

// A bad file opened while the panel is hidden (the guide covers it at the
// first start) is reported when the panel comes up; opening it again after
// "OK" reports it again.
TEST(FloatingDropViewTest, AnErrorRaisedWhileHiddenIsShownWhenThePanelAppears)
{
    ViewFixture f;
    f.view->hide();
    const auto bad = f.folder / "заметки.txt";
    // No such file is ever written here, yet the message expected below is about the kind of file,
    // so the name is judged first.
    f.model->load(bad);
    // Gives an alert that was merely queued the chance to appear before its absence is checked.
    QApplication::processEvents();
    EXPECT_EQ(f.view->findChild<QMessageBox*>("dropErrorAlert"), nullptr);

    f.view->show();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(windowstest::processEventsUntil([&] {
        alert = f.view->findChild<QMessageBox*>("dropErrorAlert");
        return alert != nullptr && alert->isVisible();
    }));
    EXPECT_EQ(alert->informativeText(), "Поддерживаются файлы .fcpxml и пакеты .fcpxmld.");
    alert->buttons().front()->click();
    EXPECT_FALSE(f.model->errorMessage().has_value());
    // The answered box goes only once events run. Without this wait the search below could find
    // the old box and take it for a new one.
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return f.view->findChild<QMessageBox*>("dropErrorAlert") == nullptr; }));

    f.model->load(bad);
    // No wait here: with the panel visible, the alert must be up by the time load returns.
    alert = f.view->findChild<QMessageBox*>("dropErrorAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->informativeText(), "Поддерживаются файлы .fcpxml и пакеты .fcpxmld.");
}

TEST(FloatingDropViewTest, AboutCallsTheModelsCallbackWhenSet)
{
    ViewFixture f;
    auto* about = f.view->findChild<StyledButton*>("aboutButton");
    ASSERT_NE(about, nullptr);
    about->click(); // no callback: nothing
    int shown = 0;
    f.model->setOnShowAbout([&shown] { ++shown; });
    about->click();
    EXPECT_EQ(shown, 1);
}

// The keyboard reaches the zone with Tab from the panel's other controls,
// and Space or Return there opens the chooser as a click does.
TEST(FloatingDropViewTest, TabReachesTheZoneAndSpaceOrReturnOpensTheChooser)
{
    ViewFixture f;
    // Key focus needs an active window, and activation may arrive later, hence the waits before
    // the first key is sent.
    QApplication::setActiveWindow(f.view.get());
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return f.view->isActiveWindow(); }));
    auto* zone = f.view->findChild<DropZone*>("dropZone");
    ASSERT_NE(zone, nullptr);
    f.toggle().setFocus();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return QApplication::focusWidget() == &f.toggle(); }));
    // Tab is sent to the switch, which holds the focus; a single step must reach the zone.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), zone);
    QTest::keyClick(zone, Qt::Key_Space);
    QTest::keyClick(zone, Qt::Key_Return);
    EXPECT_EQ(f.chooserOpened, 2);
}

} // namespace
