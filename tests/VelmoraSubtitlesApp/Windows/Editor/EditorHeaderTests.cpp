/*
 * Puts a long two-line status on an EditorHeader and clicks its about button, checking that the
 * text stays on one cut line at an unchanged height and that clicks reach the model's handler once
 * one is set.
 */
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/EditorHeader.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/ElidedLabel.hpp"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora::app;
using namespace velmora::app::editortest;

namespace {

TEST(EditorHeaderTest, StatusOnOneCutLineAndAboutWhenSet)
{
    LanguageModel fixture;
    EditorHeader header(*fixture.model, nullptr);
    header.resize(432, 28);
    header.show();
    EXPECT_FALSE(header.findChild<QPushButton*>("updateBadge")->isVisibleTo(&header));

    // 200 letters are far wider than the 432 pixels of the header, so the label has to cut them.
    const std::string status(200, 'x');
    Access::setStatus(*fixture.model, status + "\nвторая строка");
    const auto* shown = header.findChild<ElidedLabel*>("headerStatus");
    // text() keeps the whole status with its line break; only shownText() is cut, ending in the
    // ellipsis U+2026.
    EXPECT_EQ(shown->text().toStdString(), status + "\nвторая строка");
    EXPECT_TRUE(shown->shownText().endsWith(QChar(0x2026)));
    EXPECT_FALSE(shown->shownText().contains(QLatin1Char('\n')));
    EXPECT_EQ(header.height(), 28);

    auto* about = header.findChild<QPushButton*>("headerAboutButton");
    // Unset: nothing happens.
    QTest::mouseClick(about, Qt::LeftButton);
    // The count ends at 1 only if the click made before the handler was set is not delivered
    // later.
    int shownAbout = 0;
    fixture.model->setOnShowAbout([&shownAbout] { ++shownAbout; });
    QTest::mouseClick(about, Qt::LeftButton);
    EXPECT_EQ(shownAbout, 1);
}

} // namespace
