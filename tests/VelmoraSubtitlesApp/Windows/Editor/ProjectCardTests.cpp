/*
 * Checks the project card against a model driven from the test: the details line in two languages,
 * the visibility and enabled state of its buttons by stage and work, the callbacks behind them,
 * and the cutting of a long name. The tests push state in through the model or Access, then look
 * up the card's widgets by object name and read them back. Events run straight into the card, so
 * no test here waits on the event loop.
 */
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/ElidedLabel.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ProjectCard.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora::app;
using namespace velmora::app::editortest;
using velmora::RationalTime;
using velmora::TimelineSummary;

namespace {

// 151/2 is 75.5 seconds, so the details line has to show a fraction and with it the language's
// decimal separator. Three assets and zero titles ask Russian for two different plural forms,
// "клипа" and "титров".
TimelineSummary summary(std::string name = "Интервью")
{
    TimelineSummary made;
    made.sequenceName = std::move(name);
    made.duration = RationalTime(151, 2);
    made.assetCount = 3;
    made.existingTitleCount = 0;
    return made;
}

TEST(ProjectCardTest, DetailsLineFollowsTheInterfaceLanguage)
{
    // The first pair names its type, which fixes the element type of the list; the second can then
    // stay in plain braces.
    for (const auto& [language, expected] :
         {std::pair<std::string, std::string>{"ru", "75,5 с · 3 клипа · 0 титров"}, {"en", "75.5 s · 3 clips · 0 titles"}}) {
        LanguageModel model(language);
        EXPECT_EQ(ProjectCard::detailsLine(*model.localizer, summary()).toStdString(), expected) << language;
    }
}

// Which row carries "Сменить проект", and when it can act.
TEST(ProjectCardTest, ButtonsFollowTheStageAndTheWork)
{
    LanguageModel fixture;
    Access::setSummary(*fixture.model, summary());
    ProjectCard card(*fixture.model, {});
    card.resize(382, 140);
    card.show();
    auto* titleChange = card.findChild<QPushButton*>("changeProjectButton");
    auto* reviewChange = card.findChild<QPushButton*>("reviewChangeProjectButton");
    auto* regenerate = card.findChild<QPushButton*>("regenerateButton");
    // In every row exactly one of titleShown and reviewRowShown is true, and the loop relies on
    // that to pick the change button that is on screen. A new row must keep it so.
    const struct {
        EditorStage stage;
        bool working;
        bool titleShown;
        bool reviewRowShown;
        bool changeEnabled;
    } rows[] = {
        {EditorStage::settings, false, true, false, true},
        {EditorStage::settings, true, true, false, false},
        {EditorStage::processing, true, true, false, false},
        {EditorStage::review, false, false, true, true},
        // The FCPXMLD write and the export run in review: no reset under them.
        {EditorStage::review, true, false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "stage " << static_cast<int>(row.stage) << " working " << row.working);
        Access::setStage(*fixture.model, row.stage);
        Access::setWorking(*fixture.model, row.working);
        // isVisibleTo(&card) asks about the button's own hiding and that of its parents up to the
        // card, so the answer doesn't depend on the window itself being shown.
        EXPECT_EQ(titleChange->isVisibleTo(&card), row.titleShown);
        EXPECT_EQ(reviewChange->isVisibleTo(&card), row.reviewRowShown);
        EXPECT_EQ(regenerate->isVisibleTo(&card), row.reviewRowShown);
        QPushButton* change = row.titleShown ? titleChange : reviewChange;
        EXPECT_EQ(change->isEnabled(), row.changeEnabled);
        // A regeneration asked for under the bundle's write would do nothing.
        EXPECT_EQ(regenerate->isEnabled(), row.changeEnabled);
    }
}

// Both "Сменить проект" buttons go to the window's question (which forgets
// the project, see ContentViewTests); the card forgets nothing by itself.
TEST(ProjectCardTest, ChangeProjectGoesToItsQuestionFromEitherRow)
{
    LanguageModel fixture;
    // The loaded project gives the model a summary; without one, the later checks that the card
    // keeps it would prove nothing.
    fixture.loadProject();
    ASSERT_TRUE(fixture.model->summary().has_value());
    int changes = 0;
    int regenerations = 0;
    ProjectCard card(*fixture.model,
                     {.askRegeneration = [&regenerations] { ++regenerations; }, .askChangeProject = [&changes] { ++changes; }});
    card.show();
    QTest::mouseClick(card.findChild<QPushButton*>("changeProjectButton"), Qt::LeftButton);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(fixture.model->summary().has_value());
    // The review row's buttons are shown in review alone, so the stage moves there before they are
    // clicked.
    Access::setStage(*fixture.model, EditorStage::review);
    QTest::mouseClick(card.findChild<QPushButton*>("reviewChangeProjectButton"), Qt::LeftButton);
    QTest::mouseClick(card.findChild<QPushButton*>("regenerateButton"), Qt::LeftButton);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(regenerations, 1);
    EXPECT_TRUE(fixture.model->summary().has_value());
}

TEST(ProjectCardTest, LongNameIsCutToOneLine)
{
    LanguageModel fixture;
    // The forty letters offer no place to break and the words after them do, so both ways of
    // spilling past a 382-pixel card are in one name.
    Access::setSummary(*fixture.model, summary(std::string(40, 'x') + " очень длинное название проекта на весь экран"));
    ProjectCard card(*fixture.model, {});
    card.resize(382, 140);
    card.show();
    const auto* name = card.findChild<ElidedLabel*>("projectName");
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026)));
    // A label exactly as high as its font's line has not wrapped the name onto a second one.
    EXPECT_EQ(name->height(), name->fontMetrics().height());
}

} // namespace
