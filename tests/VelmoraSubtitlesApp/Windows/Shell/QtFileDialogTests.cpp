/*
 * Drives real Qt file dialogs through the two choosers of QtFileDialog and checks what reaches
 * their callbacks. A chooser call returns while its dialog is still open, so a test looks the
 * dialog up among the application's top-level windows, inspects it, then rejects or accepts it in
 * code. Answers may arrive later from the event loop, which is why the tests pump events before
 * they compare. The lookup takes the first visible dialog, so one has to be gone before the next
 * is opened.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/QtFileDialog.hpp"

#include "tests/Support/TemporaryFolder.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

// Hidden dialogs are skipped because a closed one can stay among the top-level widgets until it is
// deleted. The null result also serves the loops below as the sign that a dialog has gone.
QFileDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// The save dialog proposes the bundle's name, keeps to its extension and
// answers once: with the chosen location, or with nothing when cancelled.
TEST(QtFileDialogTest, TheSaveDialogProposesTheNameAndAnswersOnce)
{
    windowstest::application();
    QtFileDialog dialogs;
    // Keeps every call of the callback, so a second answer to one dialog shows as an extra
    // element; a cancel is stored as nullopt.
    std::vector<std::optional<std::filesystem::path>> answers;
    dialogs.chooseSaveLocation({}, "Interview — Velmora.fcpxmld", "fcpxmld",
                               [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); });
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), "fcpxmld");
    // The suffix is passed without a dot: "fcpxmld" has to become the filter "*.fcpxmld".
    EXPECT_EQ(dialog->nameFilters(), QStringList{"*.fcpxmld"});
    dialog->reject();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<std::optional<std::filesystem::path>>{std::nullopt}));

    dialogs.chooseSaveLocation({}, "Interview — Velmora.fcpxmld", "fcpxmld",
                               [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); });
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Emitted by hand, so the folder /exports need not exist. close() then rejects the still
    // visible dialog, and that rejection must not add a nullopt after the path: back() would no
    // longer be the chosen file.
    Q_EMIT dialog->fileSelected("/exports/Interview — Velmora.fcpxmld");
    dialog->close();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.back(), std::filesystem::path("/exports/Interview — Velmora.fcpxmld"));
}

// Each dialog is modal to the window it opens over, so that nothing in that
// window changes what the dialog was opened for while it is open.
TEST(QtFileDialogTest, TheDialogsAreModalToTheWindowTheyOpenOver)
{
    windowstest::application();
    QWidget window;
    window.show();
    // The choosers are given no parent, yet the dialogs are expected to belong to this window, so
    // it has to be active before the first one opens.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return QApplication::activeWindow() == &window; }));
    QtFileDialog dialogs;
    std::vector<std::optional<std::filesystem::path>> answers;
    const auto answer = [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); };
    const std::vector<std::function<void()>> opens = {
        [&] { dialogs.chooseSaveLocation({}, "Interview — Velmora.fcpxmld", "fcpxmld", answer); },
        [&] { dialogs.chooseFileOrFolder("Выберите .fcpxml или пакет .fcpxmld", {}, answer); },
    };
    for (const auto& open : opens) {
        open();
        QFileDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), &window);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(QApplication::activeModalWidget(), dialog);
        dialog->reject();
        // Without this wait the next round could find the dialog just rejected instead of its own.
        ASSERT_TRUE(windowstest::processEventsUntil([&] { return openDialog() == nullptr; }));
    }
    EXPECT_EQ(answers.size(), 2U);
}

// "Open" on a bundle chooses it, as a drop does, rather than entering the
// folder; a plain file is chosen as before.
TEST(QtFileDialogTest, TheChooserReturnsABundleAsADocument)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    // The bundle is a folder and Talk.fcpxml a plain file, so the loop covers both kinds with the
    // same steps.
    std::filesystem::create_directories(folder / "Talk.fcpxmld");
    std::ofstream(folder / "Talk.fcpxmld" / "Info.fcpxml") << "<fcpxml/>";
    std::ofstream(folder / "Talk.fcpxml") << "<fcpxml/>";
    QtFileDialog dialogs;
    for (const char* name : {"Talk.fcpxmld", "Talk.fcpxml"}) {
        std::vector<std::optional<std::filesystem::path>> answers;
        dialogs.chooseFileOrFolder("Выберите .fcpxml или пакет .fcpxmld", folder.path(),
                                   [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); });
        QFileDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        // The bare name is resolved in the folder the dialog was opened in, so the answer has to
        // be the full path, folder / name.
        dialog->selectFile(QString::fromUtf8(name));
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
        // through the base still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept(); // "Open"
        ASSERT_TRUE(windowstest::processEventsUntil([&] { return !answers.empty(); })) << name;
        EXPECT_EQ(answers, (std::vector<std::optional<std::filesystem::path>>{folder / name})) << name;
    }
}

// Each dialog opens in the folder it is given; without one, or with one
// that is gone, in the home folder rather than the process's working folder.
TEST(QtFileDialogTest, TheDialogsOpenInTheFolderGivenElseAtHome)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    // The Cyrillic name also checks that the path survives its conversion to Qt's strings.
    const auto projects = folder / "Проекты";
    std::filesystem::create_directories(projects);
    QtFileDialog dialogs;
    const auto ignore = [](std::optional<std::filesystem::path>) {};
    // Pairs of the folder passed in and the one the dialog must show. "gone" is never created, so
    // it falls back to the home folder just as the empty path does.
    const std::vector<std::pair<std::filesystem::path, QString>> cases = {
        {projects, QString::fromStdString(projects.string())},
        {{}, QDir::homePath()},
        {folder / "gone", QDir::homePath()},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given.string());
        const std::vector<std::function<void()>> opens = {
            [&] { dialogs.chooseFileOrFolder("Выберите .fcpxml или пакет .fcpxmld", given, ignore); },
            [&] { dialogs.chooseSaveLocation(given, "Interview — Velmora.fcpxmld", "fcpxmld", ignore); },
        };
        for (const auto& open : opens) {
            open();
            QFileDialog* dialog = openDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->directory().absolutePath(), expected);
            dialog->reject();
            ASSERT_TRUE(windowstest::processEventsUntil([&] { return openDialog() == nullptr; }));
        }
    }
}

} // namespace
} // namespace velmora::app
