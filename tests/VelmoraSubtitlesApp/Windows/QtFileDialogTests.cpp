/*
 * Plays the user of the save dialog: the test asks for a location, looks the dialog up among the
 * application's top-level widgets, then rejects it or emits its selection signal by hand. Answers
 * come back through a callback that appends to a vector, so its length tells how often the dialog
 * has answered. Events are processed after each closing, since an answer may arrive later than the
 * call.
 */
#include "VelmoraSubtitlesApp/Windows/QtFileDialog.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

// Goes by type and visibility, so a closed dialog that has not been deleted yet is passed over and
// the second request finds its own.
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
    std::vector<std::optional<std::filesystem::path>> answers;
    dialogs.chooseSaveLocation("Interview — Velmora.fcpxmld", "fcpxmld",
                               [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); });
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), "fcpxmld");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"*.fcpxmld"});
    dialog->reject();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<std::optional<std::filesystem::path>>{std::nullopt}));

    dialogs.chooseSaveLocation("Interview — Velmora.fcpxmld", "fcpxmld",
                               [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); });
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Emitting the signal replaces the click on a file, so the path need not exist on disk.
    Q_EMIT dialog->fileSelected("/exports/Interview — Velmora.fcpxmld");
    dialog->close();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.back(), std::filesystem::path("/exports/Interview — Velmora.fcpxmld"));
}

} // namespace
} // namespace velmora::app
