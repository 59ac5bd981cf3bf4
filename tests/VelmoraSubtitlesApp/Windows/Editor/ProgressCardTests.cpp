/*
 * Checks the progress card and the row with the create button against a live model. The tests set
 * stage, working flag, texts and progress directly through Access, so no generation has to run.
 * The widgets are read straight after each setter without running events, so they must update
 * within the model's notification.
 */
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/ActionRow.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ProgressCard.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace velmora::app;
using namespace velmora::app::editortest;

namespace {

TEST(ProgressCardTest, ShowsTheModelsStatusEstimateAndProgress)
{
    LanguageModel fixture;
    Access::setStage(*fixture.model, EditorStage::processing);
    Access::setWorking(*fixture.model, true);
    ProgressCard card(*fixture.model, fixture.clock);
    card.resize(600, 120);
    card.show();
    const auto* estimate = card.findChild<QLabel*>("progressEstimate");
    Access::setStatus(*fixture.model, "ШАГ 4/7: распознаём клип 2 из 3");
    // An empty estimate has to hide its label, and the next text to bring it back.
    Access::setEstimatedTime(*fixture.model, "");
    EXPECT_EQ(card.findChild<QLabel*>("progressStatus")->text().toStdString(), "ШАГ 4/7: распознаём клип 2 из 3");
    EXPECT_FALSE(estimate->isVisibleTo(&card));
    Access::setEstimatedTime(*fixture.model, "1 мин 05 с");
    EXPECT_TRUE(estimate->isVisibleTo(&card));
    EXPECT_EQ(estimate->text().toStdString(), "1 мин 05 с");
    // Values are compared with maximum(), so the test doesn't depend on the scale of the bar.
    // Going from 1.0 down to 0.25 also shows that the bar can move back.
    Access::setProgress(*fixture.model, 1.0);
    const auto* bar = card.findChild<QProgressBar*>("progressBar");
    EXPECT_EQ(bar->value(), bar->maximum());
    Access::setProgress(*fixture.model, 0.25);
    EXPECT_EQ(bar->value(), bar->maximum() / 4);
}

// The write of the bundle and its export run in review: their own title, and
// no cancel button that would do nothing.
TEST(ProgressCardTest, TitleAndCancelFollowWhatRuns)
{
    LanguageModel fixture;
    ProgressCard card(*fixture.model, fixture.clock);
    card.show();
    const auto* title = card.findChild<QLabel*>("progressTitle");
    const auto* cancel = card.findChild<QPushButton*>("cancelGenerationButton");
    Access::setWorking(*fixture.model, true);
    Access::setStage(*fixture.model, EditorStage::processing);
    EXPECT_EQ(title->text().toStdString(), "Создаём субтитры…");
    EXPECT_TRUE(cancel->isEnabled());
    // Only the stage changes here and the model is still working, so title and cancel button
    // cannot depend on the working flag alone.
    Access::setStage(*fixture.model, EditorStage::review);
    EXPECT_EQ(title->text().toStdString(), "Готовим FCPXMLD…");
    EXPECT_FALSE(cancel->isEnabled());
}

TEST(ActionRowTest, CreateButtonOnlyInSettingsAndNotWhileWorking)
{
    LanguageModel fixture;
    ActionRow row(*fixture.model);
    row.show();
    const auto* create = row.findChild<QPushButton*>("createSubtitlesButton");
    // The stage alone decides whether the button shows, and the working flag alone whether it is
    // enabled. In review without work it is therefore enabled though hidden, and in settings
    // during work it stays in sight but can't be clicked.
    const struct {
        EditorStage stage;
        bool working;
        bool shown;
        bool enabled;
    } rows[] = {
        {EditorStage::settings, false, true, true},
        {EditorStage::settings, true, true, false},
        {EditorStage::processing, true, false, false},
        {EditorStage::review, false, false, true},
    };
    for (const auto& expected : rows) {
        // The same row widget goes through all the states in turn, so each step must also undo
        // what the one before set.
        Access::setStage(*fixture.model, expected.stage);
        Access::setWorking(*fixture.model, expected.working);
        EXPECT_EQ(create->isVisibleTo(&row), expected.shown) << static_cast<int>(expected.stage);
        EXPECT_EQ(create->isEnabled(), expected.enabled) << static_cast<int>(expected.stage);
    }
}

} // namespace
