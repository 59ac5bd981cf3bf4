/*
 * Checks how a project model built headless by ModelFixture starts, notifies, localises and
 * resplits its subtitles. Each test makes its own fixture, changes the store, string table or
 * fonts before make() where creation has to see the change, and then reads the model's getters and
 * log. ProjectViewModelTestAccess puts values into the model directly, so a resplit can run on
 * prepared words with no recognition job behind them. Its table of rows drives the notification
 * test, which is compared with Qt's meta-object so that a new change signal cannot go untested.
 */
#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include "VelmoraSubtitlesApp/LanguageSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace velmora::app {

// One row per observable field: assigning the current value, then another.
struct FieldRow {
    // Doubles as the stem of the signal name: "status" stands for statusChanged.
    std::string name;
    std::function<void(ProjectViewModel&)> assignCurrent;
    std::function<void(ProjectViewModel&)> assignOther;
    // True for a field that emits on each assignment, equal or not; false for one that emits only
    // when the value differs.
    bool currentValueNotifies;
};

// Wraps the model's put functions, which the tests call nowhere else; what has a public setter
// they set through that.
struct ProjectViewModelTestAccess {
    static void recognize(ProjectViewModel& model, std::vector<SpokenWord> words) { model.putRecognizedWords(std::move(words)); }
    // Makes the model look busy with no job running, so nothing clears the flag again during a
    // test.
    static void setWorking(ProjectViewModel& model, bool working) { model.putIsWorking(working); }
    static void setOutput(ProjectViewModel& model, std::filesystem::path url) { model.putOutputURL(std::move(url)); }
    // Builds the table afresh on each call; the random ids in it differ between calls but stay
    // fixed within one table.
    static std::vector<FieldRow> rows()
    {
        using Clock = ProjectViewModel::TimePoint;
        // Gives a new id each time, so the drafts, undo and redo rows hold three different drafts.
        const auto draft = [] {
            SubtitleDraft draft;
            draft.id = platform::UUID::random();
            draft.text = "Привет";
            return draft;
        };
// `other` lands in an init-capture and is evaluated once, while the row is built. Both assignOther
// calls therefore put the same value; evaluated in the lambda's body, platform::UUID::random()
// would differ each time and break the expected count. The preprocessor splits arguments at commas
// that braces do not protect, so a value with a comma needs it inside parentheses, as in
// SpokenWord("слово", 0, 1, 0.9F).
#define ROW(name, Name, other, notifies)                                                                                                   \
    FieldRow                                                                                                                               \
    {                                                                                                                                      \
#name, [](ProjectViewModel & model) { model.put##Name(model.name()); }, [value = other](ProjectViewModel &                         \
                                                                                                model) { model.put##Name(value); },        \
                                                                                                                                 notifies  \
    }
        // The rows run in this order on one model. A row marked false needs a value unlike the one
        // the model holds when its turn comes, or its first assignOther emits nothing:
        // sequenceFrameDuration starts at 1/30, so 1/25 will do.
        return {
            ROW(inputURL, InputURL, std::filesystem::path("/p.fcpxml"), false),
            ROW(outputURL, OutputURL, std::filesystem::path("/o.fcpxmld"), false),
            ROW(summary, Summary, TimelineSummary{}, true),
            ROW(status, Status, std::string("Проект загружен"), false),
            ROW(errorMessage, ErrorMessage, std::string("ошибка"), true),
            ROW(isWorking, IsWorking, true, false),
            ROW(isLoading, IsLoading, true, false),
            ROW(progress, Progress, 0.5, false),
            ROW(logLines, LogLines, std::vector<std::string>{"x"}, false),
            ROW(showResultPopup, ShowResultPopup, true, false),
            ROW(editingDraftID, EditingDraftID, platform::UUID::random(), false),
            ROW(language, Language, std::string("de"), false),
            ROW(favoriteLanguageCodes, FavoriteLanguageCodes, std::set<std::string>{"de"}, false),
            ROW(maxLines, MaxLines, 3, false),
            ROW(maxCharsPerLine, MaxCharsPerLine, 30, false),
            ROW(splitMode, SplitMode, std::string("oneWord"), false),
            ROW(titleStyle, TitleStyle, std::string("basic"), false),
            ROW(karaokeFontName, KaraokeFontName, std::string("Arial"), false),
            ROW(karaokeFontSize, KaraokeFontSize, 100, false),
            ROW(karaokeHorizontalPadding, KaraokeHorizontalPadding, 20, false),
            ROW(karaokeVerticalPadding, KaraokeVerticalPadding, 20, false),
            ROW(karaokeTransitionFrames, KaraokeTransitionFrames, 6, false),
            ROW(sequenceFrameDuration, SequenceFrameDuration, 1.0 / 25.0, false),
            ROW(showOnlyUncertain, ShowOnlyUncertain, true, false),
            ROW(modelAvailability, ModelAvailability, std::string("готово"), false),
            ROW(estimatedTime, EstimatedTime, std::string("1 мин"), false),
            ROW(subtitleDrafts, SubtitleDrafts, std::vector<SubtitleDraft>{draft()}, true),
            ROW(recognizedWords, RecognizedWords, std::vector<SpokenWord>{SpokenWord("слово", 0, 1, 0.9F)}, false),
            ROW(transcriptionWordCount, TranscriptionWordCount, 7, false),
            ROW(outputDiagnostic, OutputDiagnostic, std::string("ok"), false),
            ROW(titlesCopied, TitlesCopied, true, false),
            ROW(clipboardReport, ClipboardReport, std::string("шаблон"), false),
            ROW(lastClipboardDirectory, LastClipboardDirectory, std::filesystem::path("/c"), false),
            ROW(nativeClipboardCapacity, NativeClipboardCapacity, 12, false),
            ROW(basicClipboardTemplateReady, BasicClipboardTemplateReady, true, false),
            ROW(focusClipboardTemplateReady, FocusClipboardTemplateReady, true, false),
            ROW(karaokeClipboardTemplateReady, KaraokeClipboardTemplateReady, true, false),
            ROW(showModelPreparationPopup, ShowModelPreparationPopup, true, false),
            ROW(modelPreparationStatus, ModelPreparationStatus, std::string("готово"), false),
            ROW(modelPreparationStartedAt, ModelPreparationStartedAt, Clock(std::chrono::hours(1)), false),
            ROW(modelPreparationPopupDismissed, ModelPreparationPopupDismissed, true, false),
            ROW(editorStage, EditorStage, EditorStage::review, false),
            ROW(selectedDraftID, SelectedDraftID, platform::UUID::random(), false),
            ROW(basicFontAvailable, BasicFontAvailable, true, false),
            ROW(undoStack, UndoStack, ProjectViewModel::DraftSnapshots{{draft()}}, true),
            ROW(redoStack, RedoStack, ProjectViewModel::DraftSnapshots{{draft()}}, true),
            ROW(lastEditDraftID, LastEditDraftID, platform::UUID::random(), false),
            ROW(lastEditAt, LastEditAt, Clock(std::chrono::hours(2)), false),
            ROW(onProjectLoaded, OnProjectLoaded, ProjectViewModel::WindowCallback([] {}), true),
            ROW(onReset, OnReset, ProjectViewModel::WindowCallback([] {}), true),
            ROW(onWorkspaceExpansion, OnWorkspaceExpansion, ProjectViewModel::WindowCallback([] {}), true),
            ROW(onWorkspaceCollapse, OnWorkspaceCollapse, ProjectViewModel::WindowCallback([] {}), true),
            ROW(onShowAbout, OnShowAbout, ProjectViewModel::WindowCallback([] {}), true),
            ROW(onDocumentChosen, OnDocumentChosen,
                ProjectViewModel::DocumentCallback([](const std::filesystem::path&, const std::function<void()>&) {}), true),
        };
#undef ROW
    }
};

namespace {

using projecttest::ModelFixture;

// The leading "2" is the code Qt's SIGNAL() macro puts before a signature, and QSignalSpy expects
// it when given a string: "status" becomes "2statusChanged()".
std::string signalOf(const std::string& field) { return "2" + field + "Changed()"; }

// Assigns the current value, another value and that other value again. The running count goes 0,
// 1, 1 for a field that compares first and 1, 2, 3 for one that does not.
TEST(ProjectViewModelTest, EachObservableFieldNotifiesAsItsKindSays)
{
    ModelFixture fixture;
    auto model = fixture.make();
    const auto rows = ProjectViewModelTestAccess::rows();
    std::set<std::string> covered;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        covered.insert(row.name + "Changed");
        // A new spy per row starts from zero although the model is shared with the rows before it.
        QSignalSpy spy(model.get(), signalOf(row.name).c_str());
        // A name with no matching signal gives an invalid spy whose count stays 0, so the test
        // stops here instead of comparing it.
        ASSERT_TRUE(spy.isValid());
        row.assignCurrent(*model);
        EXPECT_EQ(spy.count(), row.currentValueNotifies ? 1 : 0);
        row.assignOther(*model);
        EXPECT_EQ(spy.count(), row.currentValueNotifies ? 2 : 1);
        row.assignOther(*model);
        EXPECT_EQ(spy.count(), row.currentValueNotifies ? 3 : 1);
    }
    // Every change signal the class declares has its row.
    const QMetaObject& meta = ProjectViewModel::staticMetaObject;
    std::set<std::string> declared;
    std::set<std::string> others;
    // Starting at methodOffset() skips inherited signals; QObject's objectNameChanged would
    // otherwise land among the declared ones and have no row.
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index) {
        if (meta.method(index).methodType() == QMetaMethod::Signal) {
            const std::string name = meta.method(index).name().toStdString();
            (name.ends_with("Changed") ? declared : others).insert(name);
        }
    }
    // A change signal added to the class without a row fails here.
    EXPECT_EQ(declared, covered);
    // Beside them, the one of a draft edited in place.
    EXPECT_EQ(others, std::set<std::string>{"subtitleDraftEdited"});
    // Counts rows, not names, so a field listed twice is caught here though the `covered` set
    // would hide it.
    EXPECT_EQ(rows.size(), 54U); // the 65 fields less 4 constants and 7 internal ones
}

// The fixture's string table is empty, so the expected texts are the Russian keys themselves.
TEST(ProjectViewModelTest, CreationStateOfAFreshModel)
{
    ModelFixture fixture;
    auto model = fixture.make();
    EXPECT_FALSE(model->summary());
    EXPECT_EQ(model->editorStage(), EditorStage::settings);
    EXPECT_EQ(model->status(), "Перетащите FCPXML из Final Cut Pro");
    EXPECT_EQ(model->modelAvailability(), "Проверка локальных моделей…");
    EXPECT_EQ(model->clipboardReport(), "Буфер FCP ещё не считан");
    EXPECT_EQ(model->modelPreparationStatus(), "Проверяем встроенные модули…");
    // The manual clock has not been moved since creation, so the times can be compared exactly.
    EXPECT_EQ(model->modelPreparationStartedAt(), fixture.clock.now());
    // The smallest TimePoint, so no time of an edit can compare earlier than it.
    EXPECT_EQ(model->lastEditAt(), ProjectViewModel::TimePoint::min());
    EXPECT_EQ(model->whisperModel(), "small");
    EXPECT_DOUBLE_EQ(model->sequenceFrameDuration(), 1.0 / 30.0);
    EXPECT_FALSE(model->onProjectLoaded());
    EXPECT_EQ(model->preview().duration(), 0);
    // Stops the test if a line is missing, since the checks below index both.
    ASSERT_EQ(model->logLines().size(), 2U);
    // The digits are matched by shape, not value, and the regex has to cover the whole line.
    EXPECT_THAT(model->logLines()[0],
                testing::MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] —— Новый запуск Velmora Subtitles ——)"));
    // FakeFonts has no families unless a test adds them, so the check for Gill Sans fails and the
    // fallback is logged.
    EXPECT_THAT(model->logLines()[1], testing::EndsWith("] Шрифт Gill Sans недоступен; для пресета «Базовый» будет использован Helvetica"));
}

TEST(ProjectViewModelTest, CreationChecksTheBasicFontOnce)
{
    ModelFixture fixture;
    // Has to come before make(), because the font is looked up while the model is created.
    fixture.fonts.families = {"Gill Sans"};
    auto model = fixture.make();
    EXPECT_TRUE(model->basicFontAvailable());
    EXPECT_THAT(model->logLines()[1], testing::EndsWith("] Шрифт Gill Sans Regular доступен"));
    // Emptying the catalog now would turn the answer to false if the getter asked it again.
    fixture.fonts.families.clear();
    EXPECT_TRUE(model->basicFontAvailable());
}

TEST(ProjectViewModelTest, LanguagesAreNamedInTheInterfaceLanguage)
{
    struct Case {
        // Empty means that no language is saved in the store; the names then come out in Russian.
        std::optional<AppLanguage> interface;
        std::string germanName;
    };
    for (const auto& [interface, germanName] :
         {Case{AppLanguage::english, "German"}, Case{AppLanguage::russian, "Немецкий"}, Case{std::nullopt, "Немецкий"}}) {
        // A new fixture per case keeps a language saved by one case out of the next one's store.
        ModelFixture fixture;
        if (interface) {
            // Saved before make(), which builds the localizer and the model from this store.
            LanguageSupport::save(*interface, *fixture.store);
        }
        auto model = fixture.make();
        const auto& languages = model->availableLanguages();
        const auto german = std::ranges::find(languages, std::string("de"), &speech::WhisperLanguage::code);
        // Ends the test before the end iterator could be dereferenced below.
        ASSERT_NE(german, languages.end());
        EXPECT_EQ(german->name, germanName);
    }
}

TEST(ProjectViewModelTest, StatusTextsComeFromTheInterfaceLanguagesTable)
{
    ModelFixture fixture;
    // The table maps the Russian text to its translation. It is swapped in before make(), which
    // hands the current pointer to the new localizer.
    fixture.strings = std::make_shared<const StringTable>(StringTable::fromJSON(
        R"({"Перетащите FCPXML из Final Cut Pro": "Drag an FCPXML out of Final Cut Pro", "Приложение «Шрифты» не найдено.": "Fonts not found."})"));
    auto model = fixture.make();
    EXPECT_EQ(model->status(), "Drag an FCPXML out of Final Cut Pro");
    // By default FakeDesktop reports no font manager and fails each start, so this call ends in
    // the error text.
    model->openFontBook();
    EXPECT_EQ(model->errorMessage(), "Fonts not found.");
    // Log lines are never localised.
    EXPECT_THAT(model->logLines()[0], testing::HasSubstr("Новый запуск"));
}

TEST(ProjectViewModelTest, CreationCallsNoCallbackAndTheTickOutlivesNothing)
{
    ModelFixture fixture;
    auto model = fixture.make();
    int calls = 0;
    // Installed on a finished model, so the count also shows that setting a callback does not call
    // it.
    model->setOnProjectLoaded([&calls] { ++calls; });
    EXPECT_EQ(calls, 0);
    // The preview's tick reaches the model's selection hook without effect yet.
    ASSERT_TRUE(model->preview().onTick());
    // The first call fetches the callback and the second runs it with the time 1.5, in place of a
    // playing preview. The assertion before it keeps an empty callback from being called.
    model->preview().onTick()(1.5);
    EXPECT_FALSE(model->selectedDraftID());
}

// Makes numbered words that start 0.5 apart and last 0.4, leaving gaps of 0.1: index 2 is "слово2"
// from 1.0 to 1.4. The number in the text lets a test check the order.
std::vector<SpokenWord> words(int count)
{
    std::vector<SpokenWord> words;
    for (int index = 0; index < count; ++index) {
        words.emplace_back("слово" + std::to_string(index), index * 0.5, index * 0.5 + 0.4, 0.9F);
    }
    return words;
}

// Tests the two conditions apart: the first pass has no words and is idle, the second has four
// words and is busy.
TEST(ProjectViewModelTest, ResplitDoesNothingWithoutWordsOrWhileWorking)
{
    for (const bool working : {false, true}) {
        ModelFixture fixture;
        auto model = fixture.make();
        if (working) {
            // With words present, only the working flag can hold the resplit back in this pass.
            ProjectViewModelTestAccess::recognize(*model, words(4));
            ProjectViewModelTestAccess::setWorking(*model, true);
        }
        // A resplit that runs lowers 500 to 80, so the value staying at 500 shows that the call
        // left before touching the settings.
        model->setMaxCharsPerLine(500);
        // A copy taken after the setter and before the call, so the comparison covers the rebuild
        // alone.
        const auto lines = model->logLines();
        model->rebuildPreviewFromSettings();
        EXPECT_EQ(model->maxCharsPerLine(), 500);
        EXPECT_TRUE(model->undoStack().empty());
        EXPECT_TRUE(model->subtitleDrafts().empty());
        EXPECT_EQ(model->logLines(), lines);
    }
}

// Any split mode but "oneWord" splits by phrases: six quick words make one
// phrase, not six.
TEST(ProjectViewModelTest, AnUnknownSplitModeSplitsByPhrases)
{
    for (const auto& [mode, drafts] : {std::pair<std::string, std::size_t>{"words", 1}, {"phrases", 1}, {"oneWord", 6}}) {
        SCOPED_TRACE(mode);
        ModelFixture fixture;
        auto model = fixture.make();
        std::vector<SpokenWord> quick;
        for (int index = 0; index < 6; ++index) {
            // Six words of two letters, 0.1 apart, make 17 characters with spaces and end at 1.7,
            // which fits one phrase under the default settings.
            quick.emplace_back("да", index * 0.3, index * 0.3 + 0.2, 0.9F);
        }
        ProjectViewModelTestAccess::recognize(*model, quick);
        model->setSplitMode(mode);
        model->rebuildPreviewFromSettings();
        EXPECT_EQ(model->subtitleDrafts().size(), drafts);
    }
}

// Six words in oneWord mode give six drafts, and the state left from an earlier result has to be
// cleared with them.
TEST(ProjectViewModelTest, ResplitReplacesTheDraftsUndoably)
{
    ModelFixture fixture;
    auto model = fixture.make();
    ProjectViewModelTestAccess::recognize(*model, words(6));
    model->setSplitMode("oneWord");
    // Beyond the upper limit on purpose; the setter keeps 500 and the rebuild brings it to 80.
    model->setMaxCharsPerLine(500);
    // This and the next two values differ from a fresh model's, so the checks below can tell a
    // reset from a field that was never set.
    ProjectViewModelTestAccess::setOutput(*model, "/out.fcpxmld");
    model->setTitlesCopied(true);
    model->setOutputDiagnostic("ok");
    // Created after the preparation, so it counts only what the rebuild emits. This signal fires
    // even for an equal value, so a count of 1 means the drafts were assigned once.
    QSignalSpy drafts(model.get(), SIGNAL(subtitleDraftsChanged()));
    model->rebuildPreviewFromSettings();
    EXPECT_EQ(drafts.count(), 1);
    ASSERT_EQ(model->subtitleDrafts().size(), 6U);
    EXPECT_EQ(model->subtitleDrafts()[2].text, "слово2");
    // Review tokens are built along with the draft, one for each of its words.
    EXPECT_EQ(model->subtitleDrafts()[2].reviewTokens.size(), model->subtitleDrafts()[2].words.size());
    EXPECT_EQ(model->maxCharsPerLine(), 80);
    // No event loop runs in this test, so the limited value has to be in the store by the time the
    // rebuild returns.
    EXPECT_EQ(fixture.store->integer("subtitleMaxChars"), 80);
    EXPECT_EQ(model->undoStack().size(), 1U);
    // The snapshot holds the drafts from before the resplit, here none, so undoing would bring
    // back an empty list.
    EXPECT_TRUE(model->undoStack()[0].empty());
    EXPECT_FALSE(model->outputURL());
    EXPECT_FALSE(model->titlesCopied());
    EXPECT_EQ(model->outputDiagnostic(), "");
    EXPECT_EQ(model->status(), "Preview обновлён: 6 субтитров");
    EXPECT_THAT(model->logLines().back(),
                testing::EndsWith("] Настройки разбивки изменены: режим oneWord, символов 80, строк 1; фраз 0 → 6"));
    // A resplit leaves the editor on the settings stage and does not move it on to review.
    EXPECT_EQ(model->editorStage(), EditorStage::settings);
}

} // namespace
} // namespace velmora::app
