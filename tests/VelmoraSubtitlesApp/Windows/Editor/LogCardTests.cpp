/*
 * Checks that the log card and the clipboard card follow a live model: the tests change the model,
 * then read the widgets. The log list mirrors logLines() up to 500 rows, keeps the newest line in
 * view and, once full, leaves a user who has scrolled up where they are. Its rows are read after
 * events have run, while the clipboard card is read straight after each change.
 */
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/ClipboardDiagnosticsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LogCard.hpp"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>

using namespace velmora::app;
using namespace velmora::app::editortest;

namespace {

// Whether the list shows its last row in full.
bool showsLastRow(const QListWidget& list)
{
    // Without rows there is no last one: item(-1) would be null.
    if (list.count() == 0) {
        return false;
    }
    // visualItemRect() is in viewport coordinates, so it can be held against the viewport's own
    // rect. A row cut by the bottom edge is not contained and counts as not shown.
    const QRect row = list.visualItemRect(list.item(list.count() - 1));
    return list.viewport()->rect().contains(row);
}

TEST(LogCardTest, FollowsTheNewestLineUpToTheCapAndBeyond)
{
    LanguageModel fixture;
    // The model may hold lines from the start, so the card is compared with this number and the
    // loop below fills up to a total instead of adding 500.
    const std::size_t start = fixture.model->logLines().size();
    LogCard card(*fixture.model);
    card.resize(382, 160);
    card.show();
    QListWidget& list = card.list();
    EXPECT_EQ(list.height(), 110);
    EXPECT_EQ(list.count(), static_cast<int>(start));

    for (int line = 0; fixture.model->logLines().size() < 500; ++line) {
        fixture.model->log("строка " + std::to_string(line));
        if (line % 50 == 0) {
            QApplication::processEvents();
        }
    }
    QApplication::processEvents();
    ASSERT_EQ(list.count(), 500);
    EXPECT_TRUE(showsLastRow(list));

    // Full: the oldest goes as the newest comes, rows shift, the view stays
    // on the last row, which now holds the newest line.
    fixture.model->log("ОШИБКА: новейшая строка");
    QApplication::processEvents();
    ASSERT_EQ(list.count(), 500);
    EXPECT_TRUE(showsLastRow(list));
    EXPECT_TRUE(list.item(499)->text().endsWith(QStringLiteral("ОШИБКА: новейшая строка")));
    // The colour must belong to the line and not to the row: the line that was newest before has
    // moved to row 498 and may not turn red.
    EXPECT_EQ(list.item(499)->foreground().color(), QColor(Qt::red));
    EXPECT_NE(list.item(498)->foreground().color(), QColor(Qt::red));
    // Equal first lines show that the card dropped the same line as the model.
    EXPECT_EQ(list.item(0)->text().toStdString(), fixture.model->logLines().front());

    // Scrolled up by the user: a line that keeps the count does not scroll.
    QApplication::processEvents();
    list.scrollToTop();
    QApplication::processEvents();
    fixture.model->log("ещё одна");
    QApplication::processEvents();
    // Value 0 is the top. The view stays there although the texts move up by one row beneath it.
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
    EXPECT_EQ(list.item(0)->text().toStdString(), fixture.model->logLines().front());
    EXPECT_TRUE(list.item(499)->text().endsWith(QStringLiteral("ещё одна")));
}

TEST(LogCardTest, ButtonsCallTheModel)
{
    LanguageModel fixture;
    fixture.model->log("строка");
    LogCard card(*fixture.model);
    card.show();
    card.findChild<QPushButton*>("logCopyButton")->click();
    // Searched for and not compared, as the copied log can hold more than this line.
    EXPECT_NE(fixture.pasteboard.text.find("строка"), std::string::npos);
}

TEST(ClipboardDiagnosticsCardTest, ShowsReportPayloadButtonAndTemplates)
{
    LanguageModel fixture;
    ClipboardDiagnosticsCard card(*fixture.model);
    card.resize(382, 200);
    card.show();
    // isVisibleTo() asks whether the button would show inside the card, whatever the state of the
    // window.
    EXPECT_FALSE(card.findChild<QPushButton*>("showPayloadButton")->isVisibleTo(&card));
    EXPECT_EQ(card.findChild<QLabel*>("basicTemplateStatus")->text().toStdString(), "Базовый не считан");
    EXPECT_EQ(card.findChild<QLabel*>("focusTemplateStatus")->text().toStdString(), "Focus Blur не считан");
    EXPECT_EQ(card.findChild<QLabel*>("karaokeTemplateStatus")->text().toStdString(), "Karaoke не считан");

    Access::setTemplates(*fixture.model, true, false, true, 0);
    fixture.model->setLastClipboardDirectory(fixture.folder.path());
    Access::setClipboardReport(*fixture.model, "Basic Title не найден");
    EXPECT_TRUE(card.findChild<QPushButton*>("showPayloadButton")->isVisibleTo(&card));
    EXPECT_EQ(card.findChild<QLabel*>("basicTemplateStatus")->text().toStdString(), "Базовый готов");
    EXPECT_EQ(card.findChild<QLabel*>("karaokeTemplateStatus")->text().toStdString(), "Karaoke готов");
    const auto* report = card.findChild<QLabel*>("clipboardReport");
    EXPECT_EQ(report->palette().color(QPalette::WindowText), QColor(255, 159, 10));
    Access::setClipboardReport(*fixture.model, "Найдено 3 Basic Title");
    // The colour follows the report: orange for "не найден", and taken back when a report of found
    // titles replaces it.
    EXPECT_NE(report->palette().color(QPalette::WindowText), QColor(255, 159, 10));
}

} // namespace
