/*
 * Checks what editing does to the project's drafts: text changes, review tokens and word times,
 * undo and redo, deletion, selection and the signals sent to the views. The tests work on a real
 * view model with a fake preview and a clock moved by hand, so the two-second limit of a typing
 * run is exact and needs no waiting. An edit goes through three calls in a fixed order: the new
 * text, the undo record with the old text, then the tokens and words. The history keeps snapshots
 * of the whole list that share the untouched drafts.
 */
#include "VelmoraSubtitlesApp/Project/DraftEditing.hpp"

#include "VelmoraSubtitlesApp/Project/DraftReview.hpp"
#include "tests/VelmoraSubtitlesApp/Project/FakeSpellChecker.hpp"
#include "tests/VelmoraSubtitlesApp/Project/LifecycleTestSupport.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// Records the calls the model makes and lets a test set the rate and the length it reports.
// Nothing plays: `play` leaves the rate alone, so a test that needs running playback sets
// `playing` itself.
class FakePreview final : public TimelinePreviewController {
public:
    void prepare(std::vector<TimelineMediaSlice>) override {}
    void play(double start, double end) override { plays.emplace_back(start, end); }
    void pause() override { playing = 0; }
    [[nodiscard]] double rate() const override { return playing; }
    void seek(double seconds) override { seeks.push_back(seconds); }
    [[nodiscard]] double currentTime() const override { return 0; }
    [[nodiscard]] double duration() const override { return length; }
    // Reports a playhead time as running playback would, through the base class's `tick`.
    void tickAt(double seconds) const { tick(seconds); }

    double playing = 0;
    double length = 60;
    std::vector<std::pair<double, double>> plays;
    std::vector<double> seeks;
};

// Builds the text, the tokens and the words from one list, so they match word for word as the
// editing code expects. The words are moved only at the end, after the loop has read them.
SubtitleDraft draft(std::vector<SpokenWord> words, double start, double end)
{
    SubtitleDraft made;
    made.id = platform::UUID::random();
    for (const auto& word : words) {
        // The space goes before each word but the first, so the text has none at its ends.
        made.text += (made.text.empty() ? "" : " ") + word.text;
        WordReviewToken token;
        token.id = platform::UUID::random();
        token.text = word.text;
        token.probability = word.probability;
        token.reason = "уверенность Whisper";
        made.reviewTokens.push_back(std::move(token));
    }
    made.start = start;
    made.end = end;
    made.words = std::move(words);
    return made;
}

// A view model with three drafts, ready for editing, on top of the shared project fixture.
struct EditingFixture : projecttest::ModelFixture {
    // Points into the object the model owns, so it is valid only while the model lives.
    FakePreview* preview = nullptr;
    std::unique_ptr<ProjectViewModel> model;

    explicit EditingFixture(std::shared_ptr<const StringTable> table = std::make_shared<const StringTable>())
    {
        strings = std::move(table);
        auto owned = std::make_unique<FakePreview>();
        // Taken before the ownership moves to the model; afterwards `owned` is empty.
        preview = owned.get();
        const Localizer& localizer = localizers.emplace_back(strings, store);
        model = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = store,
            .localizer = localizer,
            .clock = clock,
            .preview = std::move(owned),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = logFile,
            .settingsWriteDelay = settingsWriteDelay,
        });
        // The times are chosen for the tests. The first draft has free time from 10.6 to 11 and
        // from 11.5 to 12, the second begins exactly where the first ends, and the third comes
        // after a gap from 15 to 16. Only "go", at 0.6, counts as uncertain. Setting the list is
        // not an undo step.
        model->setSubtitleDrafts({
            draft({SpokenWord("we", 10.0, 10.3, 0.9F), SpokenWord("go", 10.3, 10.6, 0.6F), SpokenWord("home", 11.0, 11.5, 0.8F)}, 10, 12),
            draft({SpokenWord("a", 12, 13, 0.9F), SpokenWord("b", 13, 14, 0.9F), SpokenWord("c", 14, 15, 0.9F)}, 12, 15),
            draft({SpokenWord("tail", 16, 17)}, 16, 18),
        });
    }

    [[nodiscard]] const SubtitleDraft& at(std::size_t index) const { return model->subtitleDrafts().at(index); }

    // What the editor does when a text field changes a draft's text.
    void type(std::size_t index, const std::string& text)
    {
        const auto id = at(index).id;
        // A copy, since the next call replaces the text and the undo record needs the one before
        // it.
        const std::string old = at(index).text;
        model->setDraftText(id, text);
        model->recordTextEdit(id, old);
        // Comes last: the tokens and words are matched against the draft as it was before the
        // typing run, which the record above has to settle first.
        model->updateReviewTokensAfterEdit(id, text);
    }
};

TEST(DraftEditingTest, KeystrokesLessThanTwoSecondsApartAreOneUndoStep)
{
    struct Step {
        std::chrono::milliseconds pause;
        std::size_t draft;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t undoSteps;
    };
    // The pause is counted from the last keystroke, not from the start of the run: the second case
    // lasts 7.3 s and is still one step. Exactly 2 s already splits. Going to another draft and
    // back splits twice, so three quick keystrokes make three steps.
    const std::vector<Case> cases = {
        {"one keystroke", {{0ms, 0}}, 1},
        {"a long run of short pauses", {{0ms, 0}, {1900ms, 0}, {1900ms, 0}, {1999ms, 0}, {1500ms, 0}}, 1},
        {"a pause of exactly 2 s", {{0ms, 0}, {2000ms, 0}}, 2},
        {"a longer pause", {{0ms, 0}, {500ms, 0}, {5000ms, 0}, {100ms, 0}}, 2},
        {"another draft within 2 s", {{0ms, 0}, {100ms, 1}, {100ms, 0}}, 3},
    };
    for (const auto& c : cases) {
        EditingFixture fixture;
        int keystroke = 0;
        for (const auto& step : c.steps) {
            fixture.clock.advance(step.pause);
            // The growing number makes each keystroke a real change of the text.
            fixture.type(step.draft, fixture.at(step.draft).text + std::to_string(keystroke++));
        }
        EXPECT_EQ(fixture.model->undoStack().size(), c.undoSteps) << c.name;
    }
}

TEST(DraftEditingTest, UndoRestoresTheListBeforeTheRunAndEndsTheRun)
{
    EditingFixture fixture;
    const auto before = fixture.model->subtitleDrafts();
    fixture.type(0, "we wen home");
    fixture.clock.advance(500ms);
    fixture.type(0, "we went home");
    // Both keystrokes fell into one run, so a single undo has to take back the two of them.
    ASSERT_EQ(fixture.model->undoStack().size(), 1U);
    fixture.model->undo();
    EXPECT_EQ(fixture.model->subtitleDrafts(), before);
    // The first 11 characters of a log line are cut off and the message alone is compared.
    EXPECT_EQ(fixture.model->logLines().back().substr(11), "Отмена: восстановлено 3 фразы");
    // Within 2 s of the last keystroke all the same, a change after an undo is a new step.
    fixture.clock.advance(100ms);
    fixture.type(0, "we go home!");
    // The undo emptied the stack, so this one step is the new edit's. Had the old run gone on,
    // there would be nothing to undo it with.
    EXPECT_EQ(fixture.model->undoStack().size(), 1U);
    EXPECT_TRUE(fixture.model->redoStack().empty());
}

TEST(DraftEditingTest, EditedWordsGetNewTokensAndTheGapsTheyFill)
{
    // A translation for the reason is supplied on purpose: the token below must still hold the
    // Russian text, so it is stored untranslated.
    auto table = std::make_shared<const StringTable>(StringTable::fromJSON(R"({"изменено пользователем": "changed by the user"})"));
    EditingFixture fixture(table);
    const auto old = fixture.at(0);
    // The line break separates words just as a space does, which makes four words. "we" and "home"
    // are found again, "went" replaces "go" and "now" is added.
    fixture.type(0, "we went\nhome now");
    const auto& edited = fixture.at(0);
    EXPECT_EQ(edited.text, "we went\nhome now");
    ASSERT_EQ(edited.reviewTokens.size(), 4U);
    ASSERT_EQ(edited.words.size(), 4U);
    // The whole token is compared, its identifier included, so an unchanged word keeps its token
    // and does not get an equal-looking new one.
    EXPECT_EQ(edited.reviewTokens[0], old.reviewTokens[0]);
    EXPECT_EQ(edited.reviewTokens[2], old.reviewTokens[2]);
    for (const std::size_t index : {1U, 3U}) {
        EXPECT_TRUE(edited.reviewTokens[index].isUserEdited);
        EXPECT_EQ(edited.reviewTokens[index].reason, "изменено пользователем");
        // The recognizer's probability belonged to the old word and says nothing of the typed one.
        EXPECT_FALSE(edited.reviewTokens[index].probability);
        EXPECT_EQ(edited.reviewTokens[index].severity, WordReviewSeverity::normal);
    }
    // A new word takes the time between its kept neighbours: "went" runs from the end of "we" at
    // 10.3 to the start of "home" at 11.0. "now" has no neighbour after it and runs to the draft's
    // end at 12.
    EXPECT_EQ(edited.words[1], SpokenWord("went", 10.3, 11.0));
    EXPECT_EQ(edited.words[3], SpokenWord("now", 11.5, 12.0));
    EXPECT_EQ(edited.words[2], SpokenWord("home", 11.0, 11.5, 0.8F));

    // A change of case is a changed word.
    fixture.type(0, "We went home now");
    EXPECT_TRUE(fixture.at(0).reviewTokens[0].isUserEdited);

    // Clearing the text, or leaving only white space, leaves no words; the span stays.
    for (const std::string text : {"", "  \n\t "}) {
        fixture.type(1, text);
        EXPECT_TRUE(fixture.at(1).reviewTokens.empty());
        EXPECT_TRUE(fixture.at(1).words.empty());
        EXPECT_EQ(fixture.at(1).start, 12);
        EXPECT_EQ(fixture.at(1).end, 15);
    }
    // An unknown draft changes nothing.
    const auto drafts = fixture.model->subtitleDrafts();
    fixture.model->updateReviewTokensAfterEdit(platform::UUID::random(), "x");
    EXPECT_EQ(fixture.model->subtitleDrafts(), drafts);
}

TEST(DraftEditingTest, ATypingRunIsMatchedAgainstTheDraftBeforeIt)
{
    EditingFixture fixture;
    const auto before = fixture.at(0);
    // Cleared and typed again, a word half retyped: each keystroke within 2 s.
    for (const std::string text : {"", "we", "we g", "we go", "we go h", "we go home"}) {
        fixture.clock.advance(300ms);
        fixture.type(0, text);
    }
    // Equal in identifiers, times and probabilities too. Matching each keystroke against the one
    // before would have lost them at the empty text.
    EXPECT_EQ(fixture.at(0), before);
    // A pause ends the run: the next change is matched against the text as it is then.
    fixture.clock.advance(2s);
    // Shortening the text after a pause really drops "home", and the second pause makes that the
    // new starting point. Typed again, the word is a new one and fills the time from 10.6 to 12 in
    // place of its old 11.0 to 11.5.
    fixture.type(0, "we go");
    fixture.clock.advance(2s);
    fixture.type(0, "we go home");
    EXPECT_TRUE(fixture.at(0).reviewTokens[2].isUserEdited);
    EXPECT_EQ(fixture.at(0).words[2], SpokenWord("home", 10.6, 12.0));
}

TEST(DraftEditingTest, AnyTextGivesOneTokenAndOneWordPerWordInsideTheSpan)
{
    std::string thousandMore = "we go home";
    // Adds 1000 words to the three that match, half of them an emoji with a skin tone, which must
    // count as one word.
    for (int index = 0; index < 1000; ++index) {
        thousandMore += index % 2 == 0 ? " да" : " 👍🏽";
    }
    std::string longWords;
    for (int index = 0; index < 2000; ++index) {
        longWords += "word ";
    }
    // Pairs of a text and its word count. No-break and ideographic spaces separate words like
    // plain ones. Combining marks, joined emoji and flags do not split a word, and neither does
    // right-to-left text.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {" \n\t\u00A0\u3000", 0},
        {"we go home", 3},
        {"home go we", 3},
        {std::string(10'000, 'x'), 1},
        {longWords, 2000},
        {thousandMore, 1003},
        {"we\u0301 go\u0308\u0301 home", 3},
        {"👨‍👩‍👧 🇷🇺 go", 3},
        {"שָׁלוֹם go مرحبا", 3},
    };
    for (const auto& [text, count] : cases) {
        EditingFixture fixture;
        fixture.type(0, text);
        const auto& draft = fixture.at(0);
        ASSERT_EQ(draft.reviewTokens.size(), count) << text.substr(0, 40);
        ASSERT_EQ(draft.words.size(), count) << text.substr(0, 40);
        // The end of the previous word. Each word must start at or after it, so words neither
        // overlap nor run backwards, even when the kept words were typed in another order. A word
        // of no length is allowed, as 2000 words may have little room.
        double cursor = draft.start;
        for (std::size_t index = 0; index < draft.words.size(); ++index) {
            EXPECT_EQ(draft.reviewTokens[index].text, draft.words[index].text);
            EXPECT_GE(draft.words[index].start, cursor);
            EXPECT_GE(draft.words[index].end, draft.words[index].start);
            EXPECT_LE(draft.words[index].end, draft.end);
            cursor = draft.words[index].end;
        }
    }
}

TEST(DraftEditingTest, TheStacksHoldFiftySnapshotsTogether)
{
    EditingFixture fixture;
    // Three seconds apart, so each of the 60 changes is a step of its own and the ten oldest
    // snapshots have to go.
    for (int index = 0; index < 60; ++index) {
        fixture.clock.advance(3s);
        fixture.type(0, "step " + std::to_string(index));
    }
    ASSERT_EQ(fixture.model->undoStack().size(), 50U);
    // The oldest kept snapshot is the one taken before the eleventh change.
    EXPECT_EQ(fixture.model->undoStack().front().front().text, "step 9");
    // An undo moves a step from one stack to the other, so 50 becomes 30 and 20, and five redos
    // make it 35 and 15.
    for (int index = 0; index < 20; ++index) {
        fixture.model->undo();
    }
    EXPECT_EQ(fixture.model->undoStack().size(), 30U);
    EXPECT_EQ(fixture.model->redoStack().size(), 20U);
    for (int index = 0; index < 5; ++index) {
        fixture.model->redo();
    }
    EXPECT_EQ(fixture.model->undoStack().size() + fixture.model->redoStack().size(), 50U);
    fixture.model->deleteDraft(fixture.at(2).id);
    // The 35 steps left after the redos and the deletion itself. A new change drops the 15 redo
    // steps.
    EXPECT_EQ(fixture.model->undoStack().size(), 36U);
    EXPECT_TRUE(fixture.model->redoStack().empty());
}

TEST(DraftEditingTest, UndoAndRedoADeletion)
{
    EditingFixture fixture;
    const auto before = fixture.model->subtitleDrafts();
    const auto removed = fixture.at(1).id;
    // An output, its diagnostic and the copied mark are set so that the deletion has something to
    // clear: they describe the list as it was.
    ProjectLifecycleTestAccess::setOutput(*fixture.model, "/out.fcpxmld");
    fixture.model->setOutputDiagnostic("ok");
    fixture.model->setTitlesCopied(true);
    fixture.model->setSelectedDraftID(removed);

    fixture.model->deleteDraft(removed);
    ASSERT_EQ(fixture.model->subtitleDrafts().size(), 2U);
    EXPECT_EQ(fixture.at(0).id, before[0].id);
    EXPECT_EQ(fixture.at(1).id, before[2].id);
    EXPECT_FALSE(fixture.model->outputURL());
    EXPECT_EQ(fixture.model->outputDiagnostic(), "");
    EXPECT_FALSE(fixture.model->titlesCopied());
    // The selection is left alone, though its draft is no longer in the list.
    EXPECT_EQ(fixture.model->selectedDraftID(), removed);

    // Set again, because the deletion cleared them and the undo has to be seen doing the same.
    ProjectLifecycleTestAccess::setOutput(*fixture.model, "/out.fcpxmld");
    fixture.model->setOutputDiagnostic("ok");
    fixture.model->setTitlesCopied(true);
    fixture.model->undo();
    EXPECT_EQ(fixture.model->subtitleDrafts(), before);
    EXPECT_FALSE(fixture.model->outputURL());
    EXPECT_EQ(fixture.model->outputDiagnostic(), "");
    EXPECT_FALSE(fixture.model->titlesCopied());

    fixture.model->redo();
    EXPECT_EQ(fixture.model->subtitleDrafts().size(), 2U);
    EXPECT_EQ(fixture.model->logLines().back().substr(11), "Повтор: восстановлено 2 фразы");
    EXPECT_EQ(fixture.model->undoStack().size(), 1U);

    // Empty stacks: nothing happens, nothing is logged.
    fixture.model->redo();
    // The redo above finds an empty stack and does nothing; this undo takes back the deletion and
    // leaves the undo stack empty for the next one.
    fixture.model->undo();
    const auto lines = fixture.model->logLines().size();
    fixture.model->undo();
    EXPECT_EQ(fixture.model->logLines().size(), lines);
    EXPECT_EQ(fixture.model->subtitleDrafts(), before);
}

TEST(DraftEditingTest, SelectingSeeksExactlyOrPlaysTheSpan)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start;
        double duration;
        double seek;
    };
    // The seek is held between 0 and the duration: 90 becomes 60 and -3 becomes 0. If the start or
    // the duration is not a number, it goes to 0, so no such value reaches the preview.
    for (const auto& c : std::vector<Case>{
             {10, 60, 10}, {90, 60, 60}, {-3, 60, 0}, {nan, 60, 0}, {5, nan, 0}, {-std::numeric_limits<double>::infinity(), 60, 0}}) {
        EditingFixture fixture;
        fixture.preview->length = c.duration;
        auto selected = fixture.at(0);
        // Only this copy is changed. The seek follows the draft that is passed in, not the one in
        // the list.
        selected.start = c.start;
        fixture.model->selectDraft(selected, false);
        ASSERT_EQ(fixture.preview->seeks.size(), 1U) << c.start;
        EXPECT_EQ(fixture.preview->seeks[0], c.seek) << c.start;
        EXPECT_EQ(fixture.model->selectedDraftID(), selected.id);
    }

    EditingFixture fixture;
    // Selecting the draft that is being edited keeps the edit open; selecting another one, further
    // down, ends it.
    fixture.model->setEditingDraftID(fixture.at(0).id);
    fixture.model->selectDraft(fixture.at(0), true);
    EXPECT_EQ(fixture.model->editingDraftID(), fixture.at(0).id);
    // Playing gets the draft's whole span and takes the place of the seek, so the playhead is not
    // moved twice.
    EXPECT_EQ(fixture.preview->plays, (std::vector<std::pair<double, double>>{{10, 12}}));
    EXPECT_TRUE(fixture.preview->seeks.empty());
    fixture.model->selectDraft(fixture.at(1), false);
    EXPECT_FALSE(fixture.model->editingDraftID());
    EXPECT_EQ(fixture.model->selectedDraftID(), fixture.at(1).id);
}

TEST(DraftEditingTest, SelectionFollowsThePlayheadWhilePlaying)
{
    struct Case {
        std::string name;
        double rate;
        bool editing;
        double time;
        // Index of the selected draft; -1: the first draft stays selected.
        int selected;
    };
    // A start belongs to its draft and an end does not: 12 selects the second draft, though the
    // first ends there, and 18 selects nothing. Where no draft holds the time, the selection
    // stays. Playback at double rate counts as playing, while a pause or an open edit stops the
    // selection from following.
    const std::vector<Case> cases = {
        {"inside the second draft", 1, false, 13, 1},
        {"at a start", 1, false, 12, 1},
        {"at an end that is the next start", 1, false, 15.0 - 3.0, 1},
        {"in a gap", 1, false, 15.5, -1},
        {"before everything", 1, false, 1, -1},
        {"at the end of the last", 1, false, 18, -1},
        {"not a number", 1, false, std::numeric_limits<double>::quiet_NaN(), -1},
        {"paused", 0, false, 13, -1},
        {"editing", 1, true, 13, -1},
        {"the third", 2, false, 17.9, 2},
    };
    for (const auto& c : cases) {
        EditingFixture fixture;
        // The first draft is selected beforehand, so a tick that changes nothing can be told from
        // one that selects another.
        fixture.model->setSelectedDraftID(fixture.at(0).id);
        if (c.editing) {
            fixture.model->setEditingDraftID(fixture.at(0).id);
        }
        fixture.preview->playing = c.rate;
        fixture.preview->tickAt(c.time);
        const auto expected = fixture.at(c.selected < 0 ? 0 : static_cast<std::size_t>(c.selected)).id;
        EXPECT_EQ(fixture.model->selectedDraftID(), expected) << c.name;
    }
}

TEST(DraftEditingTest, UncertainWordCountReadsTheDraftsAsTheyAre)
{
    EditingFixture fixture;
    // "go" at 0.6.
    EXPECT_EQ(fixture.model->uncertainWordCount(), 1);
    fixture.type(0, "we went home");
    // "went" replaced the uncertain word, and a typed word has no probability to count.
    EXPECT_EQ(fixture.model->uncertainWordCount(), 0);
    // Whatever changed the list, the count is that of the drafts as they are.
    const auto recount = [&] {
        const auto& drafts = fixture.model->subtitleDrafts();
        // Counted afresh from a copy of the list, to compare with the number the model gives.
        return DraftReview::uncertainWordCount(std::vector<SubtitleDraft>(drafts.begin(), drafts.end()));
    };
    // The order matters: the undos bring "go" back, so the count moves between 0 and 1, and the
    // deletion takes it away again. The last step puts in a list with one uncertain word, "x" at
    // 0.1.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"undo", [&] { fixture.model->undo(); }},
        {"redo", [&] { fixture.model->redo(); }},
        {"undo again", [&] { fixture.model->undo(); }},
        {"deletion", [&] { fixture.model->deleteDraft(fixture.at(0).id); }},
        {"undo of the deletion", [&] { fixture.model->undo(); }},
        {"a list set whole", [&] { fixture.model->setSubtitleDrafts({draft({SpokenWord("x", 0, 1, 0.1F)}, 0, 1)}); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        EXPECT_EQ(fixture.model->uncertainWordCount(), recount()) << name;
    }
    EXPECT_EQ(fixture.model->uncertainWordCount(), 1);
}

// Each step of the history gives back the whole list as it was then, texts,
// tokens and word times, whichever drafts the steps changed.
TEST(DraftEditingTest, UndoAndRedoWalkThroughEditsOfDifferentDrafts)
{
    EditingFixture fixture;
    std::vector<std::vector<SubtitleDraft>> states;
    const auto now = [&] {
        // Copies the drafts out of the list, so a saved state cannot change with later edits.
        const auto& drafts = fixture.model->subtitleDrafts();
        return std::vector<SubtitleDraft>(drafts.begin(), drafts.end());
    };
    states.push_back(now());
    // After the deletion the indexes shift: the next edit, at 1, empties what was the third draft.
    const std::vector<std::function<void()>> steps = {
        [&] { fixture.type(0, "we went home"); },
        [&] { fixture.type(2, "tail end"); },
        [&] { fixture.type(0, "we went home now"); },
        [&] { fixture.model->deleteDraft(fixture.at(1).id); },
        [&] { fixture.type(1, ""); },
        [&] { fixture.type(0, "home"); },
    };
    for (const auto& step : steps) {
        // Past the two-second limit, so consecutive edits of one draft would not merge and there
        // is one undo step for each entry.
        fixture.clock.advance(3s);
        step();
        states.push_back(now());
    }
    ASSERT_EQ(fixture.model->undoStack().size(), steps.size());
    // There are seven states for six steps. The loop starts at the last but one, since the last is
    // the list as it stands, and goes down to the first, at 0.
    for (std::size_t state = states.size() - 1; state-- > 0;) {
        fixture.model->undo();
        EXPECT_EQ(now(), states[state]) << "undo to " << state;
    }
    for (std::size_t state = 1; state < states.size(); ++state) {
        fixture.model->redo();
        EXPECT_EQ(now(), states[state]) << "redo to " << state;
    }
    // Half way back, then a new change: the redo steps are gone, the list is as the undo left it but for the change.
    for (int index = 0; index < 3; ++index) {
        fixture.model->undo();
    }
    // Needs no pause before it, as an undo has ended any typing run.
    fixture.type(0, "we");
    EXPECT_TRUE(fixture.model->redoStack().empty());
    fixture.model->undo();
    // Three undos from state 6 led to state 3, and undoing the new change must lead back there.
    EXPECT_EQ(now(), states[3]);
}

// An edit costs the draft it changes: every snapshot and the list hold each
// draft the edits left alone as one and the same object.
TEST(DraftEditingTest, TheHistoryHoldsTheDraftsAnEditLeftAloneOnce)
{
    EditingFixture fixture;
    for (int step = 0; step < 10; ++step) {
        fixture.clock.advance(3s);
        // Each edit goes to the middle draft, so the first and the third are the ones left alone.
        fixture.type(1, "a b c " + std::to_string(step));
    }
    fixture.model->undo();
    fixture.model->undo();
    ASSERT_EQ(fixture.model->undoStack().size(), 8U);
    ASSERT_EQ(fixture.model->redoStack().size(), 2U);
    const auto& drafts = fixture.model->subtitleDrafts();
    for (const auto* stack : {&fixture.model->undoStack(), &fixture.model->redoStack()}) {
        for (const auto& snapshot : *stack) {
            ASSERT_EQ(snapshot.size(), drafts.size());
            // Addresses are compared, not contents: an equal copy would fail here.
            EXPECT_EQ(&snapshot[0], &drafts[0]);
            EXPECT_EQ(&snapshot[2], &drafts[2]);
        }
    }
    // The list, eight undo and two redo steps.
    EXPECT_EQ(drafts.shared(0).use_count(), 11);
}

// A change of one draft, or the undo of one, notifies that draft alone; the
// views then redo one row, not the whole list.
TEST(DraftEditingTest, AnEditAndItsUndoNotifyTheDraftAlone)
{
    EditingFixture fixture;
    // Attached after the fixture has set its drafts, so that first change of the list is not
    // counted.
    QSignalSpy list(fixture.model.get(), &ProjectViewModel::subtitleDraftsChanged);
    QSignalSpy one(fixture.model.get(), &ProjectViewModel::subtitleDraftEdited);
    fixture.type(1, "a x c");
    EXPECT_EQ(list.count(), 0);
    ASSERT_EQ(one.count(), 2); // the text, then its tokens and words
    // The signal's argument is the index of the changed draft.
    EXPECT_EQ(one.takeLast().at(0).value<std::size_t>(), 1U);
    // Taking the last signal left the first one behind; the counts below have to start from
    // nothing.
    one.clear();
    for (const auto& [name, operation] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"undo", [&] { fixture.model->undo(); }}, {"redo", [&] { fixture.model->redo(); }}}) {
        operation();
        EXPECT_EQ(list.count(), 0) << name;
        // One signal and not two: an undo or redo puts text, tokens and words back together.
        // Taking it out below empties the spy for the next round.
        ASSERT_EQ(one.count(), 1) << name;
        EXPECT_EQ(one.takeFirst().at(0).value<std::size_t>(), 1U) << name;
    }
    // A deletion and its undo change the list.
    fixture.model->deleteDraft(fixture.at(0).id);
    fixture.model->undo();
    // One for the deletion and one for its undo: drafts move to other indexes, so a single-draft
    // signal would not be enough.
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(one.count(), 0);
}

} // namespace
} // namespace velmora::app
