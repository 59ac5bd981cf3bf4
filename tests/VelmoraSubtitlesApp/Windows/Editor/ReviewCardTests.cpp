/*
 * Drives the review card as a user would, with clicks, keys and focus changes, and checks the
 * result on both sides: the drafts, selection, undo stack and output in the model, and the rows,
 * editor and labels in the card. A fixture ties one card to one model and records the analytics
 * calls. Edits reach the model during the key press, while row heights, scrolling and some focus
 * changes settle later, so those checks wait in processEventsUntil. Delays for single clicks run
 * on the fixture's own clock, which the tests advance by hand.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleRowDelegate.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleTextEditor.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/ProjectViewModelTestAccess.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/ReviewTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace velmora::app;
using namespace velmora::app::windowstest;

namespace {

// Members are destroyed in reverse order and before the base, so the card goes first, then the
// list its callback writes to, then the model it refers to. Keep the card declared last.
struct CardFixture : ModelFixture {
    std::vector<std::pair<AnalyticsEvent, bool>> tracked;
    std::unique_ptr<ReviewCard> card;

    explicit CardFixture(std::vector<SubtitleDraft> drafts)
    {
        // The drafts are in the model before the card exists, so the card has to build its rows
        // from what it finds and not from a change it is told of.
        model->setSubtitleDrafts(std::move(drafts));
        // The callback holds this, so a fixture must stay where it was built and can't be moved or
        // copied.
        card = std::make_unique<ReviewCard>(*model, [this](AnalyticsEvent event, bool once) { tracked.emplace_back(event, once); });
        card->resize(640, 520);
        card->show();
        // Keyboard focus goes to widgets of the active window, and many tests below check hasFocus
        // or focusWidget, so the window has to be active before they start.
        QApplication::setActiveWindow(card.get());
        processEventsUntil([this] { return card->isActiveWindow(); });
        QApplication::processEvents();
    }

    // The reference points into the model's own list and may not outlive a change to it. Tests
    // copy the id before they edit, and call this again for the text afterwards.
    [[nodiscard]] const SubtitleDraft& draftAt(std::size_t index) const { return model->subtitleDrafts().at(index); }
    // 40 pixels right and 26 down from the row's corner lies over the words, clear of the play and
    // delete symbols. The id must be among the rows: for a filtered-out draft the rectangle is
    // empty and the point says nothing about it.
    [[nodiscard]] QPoint textPoint(const platform::UUID& id) const
    {
        const QRect item = card->list().visualRect(card->rows().indexOf(id));
        return {item.left() + 40, item.top() + 26};
    }
    // QTest sends the whole sequence of a double click, its first single click included, so the
    // card has to tell the two apart. Running the events afterwards lets the editor open and take
    // the focus.
    void doubleClick(const platform::UUID& id) const
    {
        QTest::mouseDClick(card->list().viewport(), Qt::LeftButton, {}, textPoint(id));
        QApplication::processEvents();
    }
    // Tells whether the draft passes the filter and has a row, not whether that row is scrolled
    // into view.
    [[nodiscard]] bool visible(const platform::UUID& id) const { return card->rows().indexOf(id).isValid(); }
};

// One draft of the four is doubtful, the second, through a critical word at 30%. The fourth has a
// critical word at 20% as well, but its last flag is set, and the tests expect it not to count.
// The third has no words at all. Together they hold 2 + 2 + 0 + 2 = 6 words, a sum the word count
// test builds on.
std::vector<SubtitleDraft> sample()
{
    return {
        draft(0, 2, {{"all", 0.9F}, {"fine", 0.95F}}),
        draft(2, 4, {{"one", 0.9F}, {"doubtful", 0.3F, WordReviewSeverity::critical}}),
        draft(4, 6, {}),
        draft(6, 8, {{"typed", 0.2F, WordReviewSeverity::critical, true}, {"good", 0.99F}}),
    };
}

TEST(ReviewCardTest, FilterKeepsOnlyDraftsWithAFlaggedWord)
{
    CardFixture f(sample());
    EXPECT_EQ(f.card->rows().rowCount(), 4);
    // The filter is switched on through the checkbox and later off through the model, so both
    // directions are covered: the click reaches the model, and the model's change reaches the
    // rows.
    f.card->findChild<QCheckBox*>("doubtfulOnlyFilter")->click();
    EXPECT_TRUE(f.model->showOnlyUncertain());
    ASSERT_EQ(f.card->rows().rowCount(), 1);
    EXPECT_EQ(f.card->rows().draft(f.card->rows().index(0))->id, f.draftAt(1).id);
    EXPECT_EQ(f.model->subtitleDrafts().size(), 4U); // hidden drafts stay in the model
    f.model->setShowOnlyUncertain(false);
    EXPECT_EQ(f.card->rows().rowCount(), 4);
}

TEST(ReviewCardTest, RowTooltipIsTheReviewHelp)
{
    CardFixture f(sample());
    const auto tip = f.card->rows().data(f.card->rows().indexOf(f.draftAt(1).id), Qt::ToolTipRole).toString();
    EXPECT_EQ(tip, QStringLiteral("doubtful (30%): уверенность Whisper"));
}

TEST(ReviewCardTest, TheTooltipShowsOverTheWordsNotOverTheSymbols)
{
    CardFixture f(sample());
    auto* viewport = f.card->list().viewport();
    // The help event is sent straight to the viewport, which spares the test the hover delay. It
    // carries the global position too, since that is where a tooltip is placed.
    auto ask = [&](QPoint point) {
        QHelpEvent event(QEvent::ToolTip, point, viewport->mapToGlobal(point));
        QApplication::sendEvent(viewport, &event);
    };
    QToolTip::hideText();
    // Tooltips belong to the whole application and may take a moment to hide, so one left over
    // from before must be gone, or the check after the two symbols would fail for the wrong
    // reason.
    ASSERT_TRUE(processEventsUntil([] { return !QToolTip::isVisible(); }));
    const QRect row = f.card->list().visualRect(f.card->rows().indexOf(f.draftAt(1).id));
    ask(SubtitleRowDelegate::playButtonRect(row).center());
    ask(SubtitleRowDelegate::deleteButtonRect(row).center());
    EXPECT_FALSE(QToolTip::isVisible());
    ask(f.textPoint(f.draftAt(1).id));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("doubtful (30%): уверенность Whisper"));
    QToolTip::hideText();
}

TEST(ReviewCardTest, DoubleClickOpensTheEditorOnceWithoutTheSingleClick)
{
    CardFixture f(sample());
    const auto id = f.draftAt(0).id;
    f.doubleClick(id);
    EXPECT_EQ(f.model->editingDraftID(), id);
    EXPECT_EQ(f.model->selectedDraftID(), id);
    // One entry for the whole double click, with its once flag set.
    ASSERT_EQ(f.tracked.size(), 1U);
    EXPECT_EQ(f.tracked[0].first, AnalyticsEvent::subtitleEditing);
    EXPECT_TRUE(f.tracked[0].second);
    EXPECT_EQ(f.clock.pendingTimers(), 0U); // the first click's selection never comes
    ASSERT_NE(f.card->delegate().editor(), nullptr);
    EXPECT_TRUE(f.card->delegate().editor()->hasFocus());

    // Another row's double click moves the editor there.
    const auto second = f.draftAt(1).id;
    f.doubleClick(second);
    EXPECT_EQ(f.model->editingDraftID(), second);
    ASSERT_NE(f.card->delegate().editor(), nullptr);
    // The text is that of the second row, so the editor shown now is not the first row's one left
    // in place.
    EXPECT_EQ(f.card->delegate().editor()->toPlainText(), QStringLiteral("one doubtful"));
    EXPECT_TRUE(f.card->delegate().editor()->hasFocus());
}

TEST(ReviewCardTest, SingleClickSelectsOnlyAfterTheDoubleClickInterval)
{
    CardFixture f(sample());
    const auto id = f.draftAt(2).id;
    QTest::mouseClick(f.card->list().viewport(), Qt::LeftButton, {}, f.textPoint(id));
    // Nothing is selected right after the click, because a second click could still turn it into a
    // double click. Moving the clock on by the system's interval rules that out and lets the
    // selection through.
    EXPECT_FALSE(f.model->selectedDraftID());
    f.clock.advance(std::chrono::milliseconds(QApplication::doubleClickInterval()));
    EXPECT_EQ(f.model->selectedDraftID(), id);
    EXPECT_FALSE(f.model->editingDraftID());
    EXPECT_TRUE(f.tracked.empty());
}

TEST(ReviewCardTest, TypingIsOneUndoStepAndClearsTheOutputAfterEachKey)
{
    CardFixture f(sample());
    const auto id = f.draftAt(0).id;
    f.doubleClick(id);
    auto* editor = f.card->delegate().editor();
    ASSERT_NE(editor, nullptr);
    const auto undoBefore = f.model->undoStack().size();
    for (const char* key : {"x", "y", "z"}) {
        // The output is set again before each key, so each key must clear it by itself; setting it
        // once before the loop would test the first key alone.
        ProjectViewModelTestAccess::setOutputURL(*f.model, std::filesystem::path("/tmp/out.fcpxmld"));
        f.model->setOutputDiagnostic("written");
        f.model->setTitlesCopied(true);
        QTest::keyClicks(editor, QString::fromLatin1(key));
        // Half a second passes after each key, 1.5 seconds over the run, and the undo stack must
        // still grow by one step: pauses of this length don't split the run.
        f.clock.advance(std::chrono::milliseconds(500));
        EXPECT_FALSE(f.model->outputURL()) << key;
        EXPECT_EQ(f.model->outputDiagnostic(), "") << key;
        EXPECT_FALSE(f.model->titlesCopied()) << key;
    }
    EXPECT_EQ(f.draftAt(0).text, "all finexyz");
    EXPECT_EQ(f.model->undoStack().size(), undoBefore + 1);
    // The editor opens with the cursor at the end of the text, so the keys lengthen the last word.
    // "fine" becomes "finexyz", and its review token takes the new text and is marked as the
    // user's.
    EXPECT_EQ(f.draftAt(0).reviewTokens.back().text, "finexyz");
    EXPECT_TRUE(f.draftAt(0).reviewTokens.back().isUserEdited);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("all finexyz")); // the model's echo left the text alone

    // Return ends the edit; Shift+Return breaks the line instead.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.draftAt(0).text, "all finexyz\n");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(f.model->editingDraftID());
    // The editing ends in the model at once, but the editor is looked for only after the pending
    // events have run, as its removal may wait for them.
    QApplication::processEvents();
    EXPECT_EQ(f.card->delegate().editor(), nullptr);
}

TEST(ReviewCardTest, TheEditorGrowsFromOneToThreeLinesAndItsRowWithIt)
{
    CardFixture f(sample());
    const auto id = f.draftAt(0).id;
    f.doubleClick(id);
    auto* editor = f.card->delegate().editor();
    ASSERT_NE(editor, nullptr);
    // The height is read anew at each call, since the list lays out its rows some time after the
    // text has changed.
    auto rowHeight = [&] { return f.card->list().visualRect(f.card->rows().indexOf(id)).height(); };
    const int oneLine = editor->preferredHeight();
    const int row = rowHeight();
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("two"));
    EXPECT_GT(editor->preferredHeight(), oneLine);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("three"));
    const int threeLines = editor->preferredHeight();
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("four"));
    EXPECT_EQ(editor->preferredHeight(), threeLines); // then it scrolls
    EXPECT_EQ(f.draftAt(0).text, "all fine\ntwo\nthree\nfour");
    // The row must grow by exactly what the editor grew. If, say, one line took 20 pixels and
    // three took 52, the row would be 32 higher than at the start; the fourth line adds nothing.
    ASSERT_TRUE(processEventsUntil([&] { return rowHeight() == row + threeLines - oneLine; }));
    EXPECT_EQ(editor->height(), threeLines);
}

TEST(ReviewCardTest, AnUndoWhileEditingShowsTheRestoredText)
{
    CardFixture f(sample());
    f.doubleClick(f.draftAt(0).id);
    auto* editor = f.card->delegate().editor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("!!"));
    EXPECT_EQ(f.draftAt(0).text, "all fine!!");
    // Both exclamation marks belong to one typing run, so a single undo takes them away together.
    // The editor is still open and must take over the restored text.
    f.card->findChild<QToolButton*>("undoButton")->click();
    EXPECT_EQ(f.draftAt(0).text, "all fine");
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("all fine"));
    EXPECT_EQ(f.draftAt(0).text, "all fine"); // showing it wrote nothing back
}

TEST(ReviewCardTest, UnderTheFilterTheRowBeingEditedStaysUntilEditingEnds)
{
    CardFixture f(sample());
    // The filter is on from the start, and the draft at index 1 is the only row under it. Once it
    // loses its doubtful word, editing alone keeps it in the list.
    f.model->setShowOnlyUncertain(true);
    const auto id = f.draftAt(1).id;
    f.doubleClick(id);
    auto* editor = f.card->delegate().editor();
    ASSERT_NE(editor, nullptr);
    // Retyping the only doubtful word makes it the user's.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("one fixed"));
    EXPECT_EQ(f.draftAt(1).text, "one fixed");
    EXPECT_FALSE(std::any_of(f.draftAt(1).reviewTokens.begin(), f.draftAt(1).reviewTokens.end(), WordReviewDisplay::isFlagged));
    EXPECT_TRUE(f.visible(id));
    EXPECT_EQ(f.model->editingDraftID(), id);
    // It is the same editor object and still has the focus: a refilter that dropped the row and
    // put it back would have replaced the editor and broken the typing.
    EXPECT_EQ(f.card->delegate().editor(), editor);
    EXPECT_TRUE(editor->hasFocus());

    // The filter is applied to this draft only now that editing is over. It has no flagged word
    // left, so the list ends up empty.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(f.model->editingDraftID());
    EXPECT_FALSE(f.visible(id));
    EXPECT_EQ(f.card->rows().rowCount(), 0);
}

// An undo or a redo of a typing run redoes that draft's row alone: the row
// comes back under the filter with its doubtful word, and takes the height of
// the text it gets back.
TEST(ReviewCardTest, AnUndoAfterEditingRestoresTheRowAndItsHeight)
{
    CardFixture f(sample());
    const auto id = f.draftAt(1).id;
    const auto height = [&] { return f.card->list().visualRect(f.card->rows().indexOf(id)).height(); };
    const int oneLine = height();
    f.doubleClick(id);
    auto* editor = f.card->delegate().editor();
    ASSERT_NE(editor, nullptr);
    // With everything selected, the first key replaces the old text. That replacement, the line
    // break and the second line form one undo step, which the single undo below relies on.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("one fixed"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("two"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_FALSE(f.model->editingDraftID());
    ASSERT_TRUE(processEventsUntil([&] { return height() > oneLine; }));
    const int twoLines = height();

    f.model->setShowOnlyUncertain(true);
    EXPECT_FALSE(f.visible(id));
    f.card->findChild<QToolButton*>("undoButton")->click();
    EXPECT_EQ(f.draftAt(1).text, "one doubtful");
    EXPECT_TRUE(f.visible(id));
    EXPECT_TRUE(processEventsUntil([&] { return height() == oneLine; }));

    // The redo brings back a text without a doubtful word, which the filter would hide, and a
    // hidden row has no height to measure. So the filter goes off first.
    f.model->setShowOnlyUncertain(false);
    f.card->findChild<QToolButton*>("redoButton")->click();
    EXPECT_EQ(f.draftAt(1).text, "one fixed\ntwo");
    EXPECT_TRUE(processEventsUntil([&] { return height() == twoLines; }));
    f.card->findChild<QToolButton*>("undoButton")->click();
    EXPECT_TRUE(processEventsUntil([&] { return height() == oneLine; }));
}

// Row heights are measured once per text, and again at another width.
TEST(ReviewCardTest, RowsTakeTheHeightOfTheirTextAtTheListsWidth)
{
    // Eighteen short words fit one line of a list 1000 pixels wide and wrap at the card's least
    // width. The second draft is one word and stays on one line at both, which makes it the
    // measure for the first.
    std::vector<TestWord> words;
    for (const char* word : {"a", "sentence", "long", "enough", "to", "wrap", "once", "the", "list", "is", "as", "narrow", "as", "the",
                             "card", "can", "be", "made"}) {
        words.push_back({word, 0.9F});
    }
    CardFixture f({draft(0, 2, words), draft(2, 4, {{"short", 0.9F}})});
    const auto height = [&](int row) { return f.card->list().visualRect(f.card->rows().index(row)).height(); };
    f.card->resize(1000, 520);
    ASSERT_TRUE(processEventsUntil([&] { return height(0) == height(1); }));
    const int wide = height(0);
    f.card->resize(f.card->minimumSizeHint().width(), 520);
    ASSERT_TRUE(processEventsUntil([&] { return height(0) > wide; }));
    // The short row keeps its height in the narrow list, so the growth of the first comes from its
    // text and not from the width as such.
    EXPECT_EQ(height(1), wide);
    f.card->resize(1000, 520);
    EXPECT_TRUE(processEventsUntil([&] { return height(0) == wide; }));
}

TEST(ReviewCardTest, SelectingADraftScrollsItsRowToTheCentre)
{
    std::vector<SubtitleDraft> drafts;
    for (int index = 0; index < 60; ++index) {
        drafts.push_back(draft(index, index + 1, {{"word " + std::to_string(index), 0.9F}}));
    }
    CardFixture f(std::move(drafts));
    auto& list = f.card->list();
    // Row 40 of 60 has enough rows on both sides to reach the middle; one near either end would be
    // stopped by the scroll range.
    const auto id = f.draftAt(40).id;
    f.model->setSelectedDraftID(id);
    ASSERT_TRUE(processEventsUntil([&] {
        const QRect row = list.visualRect(f.card->rows().indexOf(id));
        // One pixel either way is allowed, because halving the viewport height and taking the
        // row's centre both round to whole pixels.
        return std::abs(row.center().y() - list.viewport()->height() / 2) <= 1;
    }));
    const int scrolled = list.verticalScrollBar()->value();
    f.model->setSelectedDraftID(std::nullopt); // none: the list stays
    QApplication::processEvents();
    EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);
}

TEST(ReviewCardTest, KeyboardMovesTheSelectionAndReturnEdits)
{
    CardFixture f(sample());
    auto& list = f.card->list();
    list.setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return list.hasFocus(); }));
    // Gives the arrow keys a known row to start from. Unlike a mouse click, a key selects at once:
    // the clock is not advanced before the checks.
    list.setCurrentIndex(f.card->rows().index(0));
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(f.model->selectedDraftID(), f.draftAt(1).id);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(f.model->selectedDraftID(), f.draftAt(2).id);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(f.model->editingDraftID(), f.draftAt(2).id);
    ASSERT_NE(f.card->delegate().editor(), nullptr);
    EXPECT_TRUE(f.card->delegate().editor()->hasFocus());
    // Moving the selection by keys is not tracked; the one entry comes from opening the editor.
    EXPECT_EQ(f.tracked.size(), 1U);
}

// A generation that ends in the review leaves the keyboard in the list on
// its first row, wherever it was: the arrows and F2 work without a Tab.
TEST(ReviewCardTest, TheReviewTakesTheKeyboardOnItsFirstRow)
{
    // The card starts with no rows, so the first row it must focus later does not exist yet when
    // the focus is put on the filter.
    CardFixture f({});
    ProjectViewModelTestAccess::setStage(*f.model, EditorStage::processing);
    ProjectViewModelTestAccess::setWorking(*f.model, true);
    auto* filter = f.card->findChild<QCheckBox*>("doubtfulOnlyFilter");
    filter->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), filter);
    // What the generation's end writes, in its order.
    f.model->setSubtitleDrafts(sample());
    f.model->setSelectedDraftID(f.draftAt(0).id);
    ProjectViewModelTestAccess::setStage(*f.model, EditorStage::review);
    ProjectViewModelTestAccess::setWorking(*f.model, false);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == &f.card->list(); }));
    EXPECT_EQ(f.card->list().currentIndex(), f.card->rows().index(0));
    QTest::keyClick(&f.card->list(), Qt::Key_Down);
    EXPECT_EQ(f.model->selectedDraftID(), f.draftAt(1).id);
    QTest::keyClick(&f.card->list(), Qt::Key_F2);
    EXPECT_EQ(f.model->editingDraftID(), f.draftAt(1).id);
}

// Return on "Сформировать FCPXMLD" disables it for the job, which sends the
// focus on; when the job ends the focus is back on the button, unless the
// user took it elsewhere meanwhile.
TEST(ReviewCardTest, TheGenerateButtonGetsTheFocusBackAfterItsJob)
{
    for (const bool movedMeanwhile : {false, true}) {
        SCOPED_TRACE(movedMeanwhile);
        CardFixture f(sample());
        auto* generate = f.card->findChild<QWidget*>("generateButton");
        generate->setFocus(Qt::TabFocusReason);
        // Qt takes the focus away from a widget that gets disabled, so the card has to remember
        // that the button had it.
        ProjectViewModelTestAccess::setWorking(*f.model, true);
        EXPECT_FALSE(generate->isEnabled());
        EXPECT_NE(QApplication::focusWidget(), generate);
        if (movedMeanwhile) {
            // Stands for a user who went to the list during the job; the card must then leave the
            // focus there when the button is enabled again.
            f.card->list().setFocus(Qt::TabFocusReason);
        }
        ProjectViewModelTestAccess::setWorking(*f.model, false);
        EXPECT_EQ(QApplication::focusWidget(), movedMeanwhile ? static_cast<QWidget*>(&f.card->list()) : generate);
    }
}

TEST(ReviewCardTest, DoubtfulCountAndHistoryButtonsFollowTheModel)
{
    CardFixture f(sample());
    auto* doubtful = f.card->findChild<QLabel*>("doubtfulWords");
    EXPECT_EQ(doubtful->text(), QStringLiteral("Сомнительных слов: 1"));
    EXPECT_EQ(doubtful->palette().color(QPalette::WindowText), WordReviewDisplay::warningColor());
    auto* undo = f.card->findChild<QToolButton*>("undoButton");
    EXPECT_FALSE(undo->isEnabled());
    // The row at index 1 holds the only doubtful word, so deleting it brings the count from 1 to 0
    // and the label's colour from the warning back to the faint one. The deletion acts at once,
    // with no wait for a double click.
    QTest::mouseClick(f.card->list().viewport(), Qt::LeftButton, {},
                      SubtitleRowDelegate::deleteButtonRect(f.card->list().visualRect(f.card->rows().index(1))).center());
    EXPECT_EQ(f.model->subtitleDrafts().size(), 3U);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(doubtful->text(), QStringLiteral("Сомнительных слов: 0"));
    EXPECT_EQ(doubtful->palette().color(QPalette::WindowText), Theme::textFaint());
}

// The header counts the words of the drafts as they are now, not those the
// recognition gave.
TEST(ReviewCardTest, TheWordCountFollowsTheDraftsAsEdited)
{
    CardFixture f(sample());
    // The recognition's count is the same 6 the drafts hold, so the first text can't tell the two
    // sources apart. The later ones can: this number stays 6 while two typed words make the header
    // say 8.
    ProjectViewModelTestAccess::setTranscriptionWordCount(*f.model, 6);
    const auto* statistics = f.card->findChild<QLabel*>("wordStatistics");
    EXPECT_EQ(statistics->text(), QStringLiteral("6 слов · 4 фразы"));

    f.doubleClick(f.draftAt(0).id);
    ASSERT_NE(f.card->delegate().editor(), nullptr);
    QTest::keyClicks(f.card->delegate().editor(), QStringLiteral(" and more"));
    EXPECT_EQ(statistics->text(), QStringLiteral("8 слов · 4 фразы"));
    QTest::keyClick(f.card->delegate().editor(), Qt::Key_Return);

    // Deleting the second draft takes away two words, 8 - 2 = 6, and one phrase. The wordless
    // draft counts as a phrase all along, which is why four are shown at the start.
    QTest::mouseClick(f.card->list().viewport(), Qt::LeftButton, {},
                      SubtitleRowDelegate::deleteButtonRect(f.card->list().visualRect(f.card->rows().index(1))).center());
    EXPECT_EQ(statistics->text(), QStringLiteral("6 слов · 3 фразы"));
    // One undo brings back the deleted draft and leaves the earlier typing alone, so the count is
    // 8 again and not 6.
    f.model->undo();
    EXPECT_EQ(statistics->text(), QStringLiteral("8 слов · 4 фразы"));
}

} // namespace
