#include "VelmoraSubtitlesApp/Project/FCPXMLDOutput.hpp"

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "tests/Support/FileSizeLimit.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/VelmoraSubtitlesApp/Project/PipelineTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <sstream>

namespace velmora::app {
namespace {

using namespace projecttest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using Access = ProjectLifecycleTestAccess;
using testsupport::readFile;

SubtitleDraft draft(std::string text, double start, double end)
{
    SubtitleDraft made;
    made.id = platform::UUID::random();
    made.text = std::move(text);
    made.start = start;
    made.end = end;
    std::istringstream words(made.text);
    std::vector<std::string> parts{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const double step = (end - start) / static_cast<double>(parts.size());
        made.words.emplace_back(parts[index], start + step * static_cast<double>(index), start + step * static_cast<double>(index + 1),
                                0.9F);
    }
    return made;
}

class FCPXMLDOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = fixture.makePipelineModel();
        project = fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "10s"}});
        ASSERT_TRUE(projecttest::loadProject(*model, project));
    }

    // Two phrases and a blank draft inside the one clip.
    void setDrafts()
    {
        Access::setDrafts(*model, {draft("Привет мир", 1.0, 2.5), draft(" \n ", 3.0, 3.5), draft("Второй титр", 4.0, 6.0)});
    }

    bool write()
    {
        model->generateFCPXMLD();
        return processEventsUntil([&] { return !model->isWorking(); });
    }
    bool exportTo(const std::optional<fs::path>& destination)
    {
        model->exportResult();
        if (!fixture.dialog.pending) return false;
        auto answer = std::exchange(fixture.dialog.pending, nullptr);
        answer(destination);
        return processEventsUntil([&] { return !model->isWorking(); });
    }
    [[nodiscard]] fs::path bundle() const { return fixture.temporary / "Interview — Velmora.fcpxmld"; }

    PipelineFixture fixture;
    std::unique_ptr<ProjectViewModel> model;
    fs::path project;
};

TEST(FCPXMLDOutputNameTest, TheBundleIsNamedAfterTheProject)
{
    EXPECT_EQ(FCPXMLDOutput::bundleName("/p/Interview.fcpxml"), "Interview — Velmora.fcpxmld");
    EXPECT_EQ(FCPXMLDOutput::bundleName("/p/Interview.fcpxmld"), "Interview — Velmora.fcpxmld");
    EXPECT_EQ(FCPXMLDOutput::bundleName("/p/Interview.fcpxmld/"), "Interview — Velmora.fcpxmld");
    EXPECT_EQ(FCPXMLDOutput::bundleName("/p/Съёмка 2.xml"), "Съёмка 2 — Velmora.fcpxmld");
}

// Each title style: the counts in memory and on disk, the log and status.
TEST_F(FCPXMLDOutputTest, EachStyleWritesAndVerifiesItsTitles)
{
    struct Row {
        std::string style;
        std::set<std::string> fonts;
        std::string font;
        std::string diagnostic;
        int connected;
    };
    const std::vector<Row> rows = {
        {"plain", {}, "Helvetica", "Фраз: 2 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 2 · connected: 2", 2},
        {"basic", {"Gill Sans"}, "Gill Sans", "Фраз: 2 · Custom: 1 · Karaoke Gradient: 0 · title в XML: 3 · connected: 3", 3},
        {"focusBlur", {}, "Helvetica", "Фраз: 2 · Custom: 1 · Karaoke Gradient: 0 · title в XML: 3 · connected: 3", 3},
        {"karaokeGradient", {"Avenir Next"}, "Avenir Next", "Фраз: 2 · Custom: 1 · Karaoke Gradient: 2 · title в XML: 3 · connected: 3", 3},
        {"karaokeGradient", {}, "Helvetica", "Фраз: 2 · Custom: 1 · Karaoke Gradient: 2 · title в XML: 3 · connected: 3", 3},
        // A style no one knows is written plain; the log names the stored text.
        {"neon", {"Gill Sans"}, "Gill Sans", "Фраз: 2 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 2 · connected: 2", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.style + " " + row.font);
        fixture.fonts.families = row.fonts;
        model->setTitleStyle(row.style);
        model->setKaraokeFontName("Avenir Next");
        setDrafts();
        std::vector<double> progress;
        const auto connection =
            QObject::connect(model.get(), &ProjectViewModel::progressChanged, model.get(), [&] { progress.push_back(model->progress()); });
        ASSERT_TRUE(write());
        QObject::disconnect(connection);
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        EXPECT_EQ(model->outputDiagnostic(), row.diagnostic);
        EXPECT_EQ(model->outputURL(), bundle());
        EXPECT_EQ(model->status(), "FCPXMLD проверен: " + std::to_string(row.connected) + " титра");
        EXPECT_TRUE(model->showResultPopup());
        EXPECT_THAT(progress, ElementsAre(0.9, 1.0));
        const auto texts = logTexts(*model);
        ASSERT_GE(texts.size(), 3U);
        EXPECT_THAT(std::vector<std::string>(texts.end() - 3, texts.end()),
                    ElementsAre("ШАГ 6/7 · Создание 3 титров, стиль: " + row.style + ", шрифт: " + row.font,
                                "ШАГ 7/7 · Запись и повторная проверка пакета FCPXMLD", "Проверка пройдена: " + row.diagnostic));
        const FCPXMLDocument written(bundle());
        EXPECT_EQ(written.connectedTitleCount(), row.connected);
        EXPECT_TRUE(fs::is_regular_file(bundle() / "Info.fcpxml"));
        model->setShowResultPopup(false);
        model->setErrorMessage(std::nullopt);
        Access::setProgress(*model, 0);
    }
}

TEST_F(FCPXMLDOutputTest, AllBlankDraftsWriteNoTitles)
{
    Access::setDrafts(*model, {draft(" ", 1.0, 2.0)});
    ASSERT_TRUE(write());
    EXPECT_EQ(model->outputDiagnostic(), "Фраз: 0 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 0 · connected: 0");
    EXPECT_EQ(model->status(), "FCPXMLD проверен: 0 титров");
}

// Blank is any White_Space, not only ASCII's: no title for a draft of no-break or wide spaces.
TEST_F(FCPXMLDOutputTest, DraftsOfUnicodeSpacesWriteNoTitles)
{
    Access::setDrafts(*model, {draft("\u00A0", 1.0, 1.5), draft("Внутри", 2.0, 3.0), draft("\u3000\u2003", 3.5, 4.0),
                               draft("\u202F \u00A0\n\u2028", 4.5, 5.0), draft("\u205F\u1680\u0085", 5.5, 6.0)});
    ASSERT_TRUE(write());
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->outputDiagnostic(), "Фраз: 1 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 1 · connected: 1");
    EXPECT_EQ(model->status(), "FCPXMLD проверен: 1 титр");
    EXPECT_EQ(FCPXMLDocument(bundle()).connectedTitleCount(), 1);
}

TEST_F(FCPXMLDOutputTest, NothingHappensWithoutDraftsOrWhileWorking)
{
    const auto lines = model->logLines();
    model->generateFCPXMLD();
    EXPECT_FALSE(model->isWorking());
    setDrafts();
    Access::setWorking(*model, true);
    model->generateFCPXMLD();
    EXPECT_EQ(model->logLines(), lines);
    EXPECT_FALSE(fs::exists(bundle()));
}

// Phrases outside every clip (one past the last clip's end moves onto its
// edge frame while that frame is free; a time beyond what the document counts
// has no place at all) are left out; the rest is written, and the status, the
// diagnostic and the log say how many are missing.
TEST_F(FCPXMLDOutputTest, PhrasesOutsideEveryClipAreLeftOutAndCounted)
{
    struct Row {
        std::string style;
        std::vector<SubtitleDraft> drafts;
        std::string diagnostic;
        std::string status;
    };
    const std::vector<Row> rows = {
        {"plain",
         {draft("Внутри", 1.0, 2.0), draft("Вне времени", 1e30, 2e30)},
         "Фраз: 2 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 1 · connected: 1 · пропущено вне клипов: 1",
         "FCPXMLD проверен: 1 титр · пропущено фраз вне клипов: 1"},
        {"karaokeGradient",
         {draft("Внутри", 1.0, 2.0), draft("Вне времени", 1e30, 2e30)},
         "Фраз: 2 · Custom: 1 · Karaoke Gradient: 1 · title в XML: 2 · connected: 2 · пропущено вне клипов: 1",
         "FCPXMLD проверен: 2 титра · пропущено фраз вне клипов: 1"},
        {"plain",
         {draft("Внутри", 1.0, 2.0), draft("После конца", 12.0, 13.0), draft("Ещё позже", 14.0, 15.0)},
         "Фраз: 3 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 2 · connected: 2 · пропущено вне клипов: 1",
         "FCPXMLD проверен: 2 титра · пропущено фраз вне клипов: 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.style + " " + row.diagnostic);
        model->setTitleStyle(row.style);
        Access::setDrafts(*model, row.drafts);
        ASSERT_TRUE(write());
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        EXPECT_EQ(model->outputDiagnostic(), row.diagnostic);
        EXPECT_EQ(model->status(), row.status);
        EXPECT_EQ(model->outputURL(), bundle());
        EXPECT_TRUE(model->showResultPopup());
        EXPECT_EQ(logTexts(*model).back(), "Проверка пройдена: " + row.diagnostic);
        model->setShowResultPopup(false);
    }
}

// The result dialog shows the check in the interface language; the log
// keeps it in Russian.
TEST(FCPXMLDOutputLanguageTest, TheCheckIsShownInEnglishAndLoggedInRussian)
{
    PipelineFixture fixture;
    fixture.store->setString("interfaceLanguage", "en");
    fixture.strings = std::make_shared<const StringTable>(StringTable::forLocalisation(AppPaths::resourcesFolder(), {"en"}));
    auto model = fixture.makePipelineModel();
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "10s"}})));
    struct Row {
        std::vector<SubtitleDraft> drafts;
        std::string shown;
        std::string logged;
    };
    const std::vector<Row> rows = {
        {{draft("Привет мир", 1.0, 2.5)},
         "Phrases: 1 · Custom: 0 · Karaoke Gradient: 0 · titles in XML: 1 · connected: 1",
         "Фраз: 1 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 1 · connected: 1"},
        {{draft("Внутри", 1.0, 2.0), draft("Вне времени", 1e30, 2e30)},
         "Phrases: 2 · Custom: 0 · Karaoke Gradient: 0 · titles in XML: 1 · connected: 1 · outside the clips: 1",
         "Фраз: 2 · Custom: 0 · Karaoke Gradient: 0 · title в XML: 1 · connected: 1 · пропущено вне клипов: 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        Access::setDrafts(*model, row.drafts);
        model->generateFCPXMLD();
        ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        EXPECT_EQ(model->outputDiagnostic(), row.shown);
        EXPECT_EQ(logTexts(*model).back(), "Проверка пройдена: " + row.logged);
        model->setShowResultPopup(false);
    }
}

// A change made while the job runs (the review card leaves the edits
// enabled), or another project, makes its bundle stale: it is not offered as
// the output and does not stay behind.
TEST_F(FCPXMLDOutputTest, AResultIsTakenOnlyForTheDraftsAndProjectItStartedFrom)
{
    const auto other = fixture.writeProject({{"B", pipelineMedia() / "speech.wav", "0s", "0s", "5s"}}, "Other.fcpxml");
    struct Row {
        std::string name;
        std::function<void()> during;
    };
    // A load lands on its own, after the dropped job may have ended.
    bool loadEnded = true;
    const std::vector<Row> rows = {
        {"a deletion", [&] { model->deleteDraft(model->subtitleDrafts().front().id); }},
        {"a text edit",
         [&] {
             auto drafts = model->subtitleDrafts();
             const auto id = drafts.front().id;
             const auto before = drafts.front().text;
             SubtitleDraft edited = drafts.front();
             edited.text = "Привет всем";
             drafts.replace(0, std::move(edited));
             model->setSubtitleDrafts(drafts);
             model->recordTextEdit(id, before);
             model->updateReviewTokensAfterEdit(id, "Привет всем");
         }},
        {"a keystroke in the review",
         [&] {
             const auto& first = model->subtitleDrafts().front();
             model->recordTextEdit(first.id, first.text);
             model->setDraftText(first.id, first.text + "!");
         }},
        {"an undo", [&] { model->undo(); }},
        {"another title style", [&] { model->setTitleStyle("basic"); }},
        {"another project loaded",
         [&] {
             loadEnded = false;
             model->load(other, [&] { loadEnded = true; });
         }},
        {"the project put away", [&] { model->reset(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(projecttest::loadProject(*model, project));
        model->setTitleStyle("plain");
        setDrafts();
        // Something to undo.
        model->recordTextEdit(model->subtitleDrafts().back().id, "Третий титр");
        const auto linesBefore = static_cast<std::ptrdiff_t>(logTexts(*model).size());
        model->generateFCPXMLD();
        row.during();
        ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking() && loadEnded; }));
        EXPECT_EQ(model->outputURL(), std::nullopt);
        EXPECT_FALSE(model->showResultPopup());
        EXPECT_THAT(model->status(), Not(StartsWith("FCPXMLD проверен")));
        EXPECT_FALSE(fs::exists(bundle()));
        const auto all = logTexts(*model);
        const std::vector<std::string> texts(all.begin() + linesBefore, all.end());
        EXPECT_THAT(texts, Contains("Пакет FCPXMLD отброшен: проект или субтитры изменились во время записи"));
        EXPECT_THAT(texts, Not(Contains(StartsWith("Проверка пройдена"))));
        // The next job is not held up by the dropped one.
        if (model->inputURL() && !model->subtitleDrafts().empty()) {
            ASSERT_TRUE(write());
            EXPECT_TRUE(model->outputURL().has_value());
        }
        model->setShowResultPopup(false);
    }
}

// Whoever changes what the bundle was made from (the drafts, the title
// style, the karaoke look, the project), the model withdraws the bundle at
// once: no caller is offered a stale one. Other changes leave it.
TEST_F(FCPXMLDOutputTest, EveryChangeThatMakesTheBundleStaleWithdrawsIt)
{
    const auto other = fixture.writeProject({{"B", pipelineMedia() / "speech.wav", "0s", "0s", "5s"}}, "Other.fcpxml");
    const auto first = [&] { return model->subtitleDrafts().front(); };
    struct Row {
        std::string name;
        std::function<void()> change;
        bool stale = true;
    };
    const std::vector<Row> rows = {
        {"a keystroke", [&] { model->setDraftText(first().id, first().text + "!"); }},
        {"the tokens following an edit", [&] { model->updateReviewTokensAfterEdit(first().id, first().text); }},
        {"a deletion", [&] { model->deleteDraft(first().id); }},
        {"the drafts replaced", [&] { model->setSubtitleDrafts({draft("Другой титр", 1.0, 2.0)}); }},
        {"an undo", [&] { model->undo(); }},
        {"a redo", [&] { model->redo(); }},
        {"a re-split",
         [&] {
             Access::setWords(*model, {SpokenWord("раз", 1.0, 1.4, 0.9F), SpokenWord("два", 4.0, 4.4, 0.9F)});
             model->rebuildPreviewFromSettings();
         }},
        {"the title style", [&] { model->setTitleStyle("basic"); }},
        {"the karaoke font", [&] { model->setKaraokeFontName("Avenir Next"); }},
        {"the karaoke font size", [&] { model->setKaraokeFontSize(96); }},
        {"the karaoke horizontal padding", [&] { model->setKaraokeHorizontalPadding(30); }},
        {"the karaoke vertical padding", [&] { model->setKaraokeVerticalPadding(20); }},
        {"the karaoke transition", [&] { model->setKaraokeTransitionFrames(8); }},
        {"a regeneration prepared", [&] { model->prepareForRegeneration(); }},
        {"the project put away", [&] { model->reset(); }},
        {"another project loaded", [&] { ASSERT_TRUE(projecttest::loadProject(*model, other)); }},
        {"a selection", [&] { model->selectDraft(first(), false); }, false},
        {"the recognition language", [&] { model->setLanguage("en"); }, false},
        {"the doubtful-only filter", [&] { model->setShowOnlyUncertain(true); }, false},
        {"the split settings, nothing recognised", [&] { model->setMaxLines(2); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(projecttest::loadProject(*model, project));
        setDrafts();
        // A step to undo and one to redo.
        model->recordTextEdit(model->subtitleDrafts()[0].id, "Привет");
        model->recordTextEdit(model->subtitleDrafts()[2].id, "Второй");
        model->undo();
        ASSERT_TRUE(write());
        ASSERT_EQ(model->outputURL(), bundle());
        model->setTitlesCopied(true);
        const auto diagnostic = model->outputDiagnostic();

        row.change();
        if (row.stale) {
            EXPECT_EQ(model->outputURL(), std::nullopt);
            EXPECT_EQ(model->outputDiagnostic(), "");
            EXPECT_FALSE(model->titlesCopied());
            model->exportResult();
            EXPECT_FALSE(fixture.dialog.pending) << "a stale bundle offered for export";
        } else {
            EXPECT_EQ(model->outputURL(), bundle());
            EXPECT_EQ(model->outputDiagnostic(), diagnostic);
            EXPECT_TRUE(model->titlesCopied());
        }
        fixture.dialog.pending = nullptr;
        model->setShowResultPopup(false);
    }
}

// The save dialog stays open as long as the user likes (no model can count
// on its window being blocked meanwhile): its answer copies the bundle only
// if it is still the current one and nothing else runs. A project put away
// meanwhile closes its dialog, and the error message says that nothing was
// exported; an answer that comes all the same is dropped.
TEST_F(FCPXMLDOutputTest, AnExportCopiesOnlyTheBundleCurrentWhenTheDialogAnswers)
{
    const auto other = fixture.writeProject({{"B", pipelineMedia() / "speech.wav", "0s", "0s", "5s"}}, "Other.fcpxml");
    const auto exports = fixture.folder / "exports";
    fs::create_directories(exports);
    const std::string stale = "FCPXMLD устарел, пока был открыт диалог: сформируйте его заново";
    const std::string notExported = "FCPXMLD не экспортирован: проект закрыт, пока был открыт диалог сохранения";
    struct Row {
        std::string name;
        std::function<void()> meanwhile;
        std::string status;
        std::optional<std::string> error;
        std::string line;
        bool closesTheDialog;
    };
    const std::vector<Row> rows = {
        {"a keystroke",
         [&] {
             const auto& first = model->subtitleDrafts().front();
             model->setDraftText(first.id, first.text + "!");
         },
         "Ошибка экспорта", stale, "ОШИБКА экспорта: пакет FCPXMLD устарел, пока был открыт диалог: *", false},
        // The job runs when the dialog answers; its own result is taken after.
        {"a new bundle job", [&] { model->generateFCPXMLD(); }, "FCPXMLD проверен: 2 титра", stale,
         "ОШИБКА экспорта: пакет FCPXMLD устарел, пока был открыт диалог: *", false},
        // The bundle is still the output and current, but its copy must not
        // run beside the generation (whose drafts withdraw it at the end).
        // (Here it recognises nothing: its own failure is what stays shown.)
        {"a generation", [&] { model->createSubtitles(); }, "Не получилось создать субтитры",
         "Речь не распознана — проверьте язык и звук клипов.", "ОШИБКА экспорта: пакет FCPXMLD устарел, пока был открыт диалог: *", false},
        {"another project loaded", [&] { ASSERT_TRUE(projecttest::loadProject(*model, other)); }, "Проект загружен", notExported,
         "Экспорт отменён: проект закрыт, пока был открыт диалог", true},
        {"the project put away", [&] { model->reset(); }, "Перетащите FCPXML из Final Cut Pro", notExported,
         "Экспорт отменён: проект закрыт, пока был открыт диалог", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(projecttest::loadProject(*model, project));
        setDrafts();
        ASSERT_TRUE(write());
        ASSERT_TRUE(model->showResultPopup());
        const auto destination = exports / (row.name + ".fcpxmld");
        const auto dialogs = fixture.dialog.proposedNames.size();
        model->exportResult();
        ASSERT_TRUE(fixture.dialog.pending);
        auto answer = std::exchange(fixture.dialog.pending, nullptr);
        // One export at a time: no second dialog beside the first.
        model->exportResult();
        EXPECT_EQ(fixture.dialog.proposedNames.size(), dialogs + 1);
        EXPECT_FALSE(fixture.dialog.pending);
        const auto linesBefore = static_cast<std::ptrdiff_t>(logTexts(*model).size());
        const auto exported = [&] {
            const auto events = fixture.events();
            return std::count(events.begin(), events.end(), "export_fcpxmld");
        };
        const auto exportsBefore = exported();
        const int closed = fixture.dialog.closed;

        row.meanwhile();
        EXPECT_EQ(fixture.dialog.closed, closed + (row.closesTheDialog ? 1 : 0));
        // The result dialog goes with its project too.
        EXPECT_EQ(model->showResultPopup(), !row.closesTheDialog);
        answer(destination);
        ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
        const auto all = logTexts(*model);
        const std::vector<std::string> texts(all.begin() + linesBefore, all.end());
        EXPECT_THAT(texts, Not(Contains(StartsWith("Начало экспорта"))));
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& line) { return sameLines({line}, {row.line}); }))
            << joinedLines(texts);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(model->status(), row.status);
        EXPECT_EQ(model->errorMessage(), row.error);
        EXPECT_EQ(exported(), exportsBefore);
        // The next export is not held up by the dropped one.
        if (model->outputURL()) {
            ASSERT_TRUE(exportTo(destination));
            EXPECT_EQ(model->status(), "FCPXMLD экспортирован");
            EXPECT_TRUE(fs::is_regular_file(destination / "Info.fcpxml"));
            fs::remove_all(destination);
        }
        model->setErrorMessage(std::nullopt);
        model->setShowResultPopup(false);
    }
}

// The bundles hold the subtitles' text: the one a newer bundle replaces
// goes, and every one this instance wrote goes with the model, also the one
// of a job still running then. What the user exported stays.
TEST_F(FCPXMLDOutputTest, WrittenBundlesGoWhenReplacedAndWithTheModel)
{
    setDrafts();
    ASSERT_TRUE(write());
    ASSERT_TRUE(fs::exists(bundle()));
    const auto exported = fixture.folder / "Экспорт.fcpxmld";
    ASSERT_TRUE(exportTo(exported));

    ASSERT_TRUE(
        projecttest::loadProject(*model, fixture.writeProject({{"B", pipelineMedia() / "speech.wav", "0s", "0s", "5s"}}, "Other.fcpxml")));
    setDrafts();
    ASSERT_TRUE(write());
    const auto newer = fixture.temporary / "Other — Velmora.fcpxmld";
    EXPECT_TRUE(fs::is_regular_file(newer / "Info.fcpxml"));
    EXPECT_FALSE(fs::exists(bundle()));

    model.reset();
    EXPECT_TRUE(fs::is_empty(fixture.temporary));
    EXPECT_EQ(FCPXMLDocument(exported).connectedTitleCount(), 2);

    model = fixture.makePipelineModel();
    ASSERT_TRUE(projecttest::loadProject(*model, project));
    setDrafts();
    model->generateFCPXMLD();
    model.reset();
    EXPECT_TRUE(fs::is_empty(fixture.temporary));
}

// The job removes the earlier bundle first: a job that then fails leaves no
// output pointing at it.
TEST_F(FCPXMLDOutputTest, AFailedRegenerationOffersNoBundle)
{
    setDrafts();
    ASSERT_TRUE(write());
    ASSERT_EQ(model->outputURL(), bundle());
    fs::remove(project);
    ASSERT_TRUE(write());
    EXPECT_EQ(model->status(), "Ошибка создания FCPXMLD");
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_EQ(model->outputURL(), std::nullopt);
}

// The bundle lives in the private temporary folder; whatever stands at its
// place there is removed without following a link out of it.
TEST_F(FCPXMLDOutputTest, TheBundleReplacesWhatIsAtItsPlaceWithoutFollowingALink)
{
    const auto outside = fixture.folder / "outside";
    fs::create_directories(outside);
    writeText(outside / "Info.fcpxml", "someone else's");
    fs::create_directory_symlink(outside, bundle());
    setDrafts();
    ASSERT_TRUE(write());
    EXPECT_FALSE(fs::is_symlink(bundle()));
    EXPECT_EQ(readFile(outside / "Info.fcpxml"), "someone else's");
    EXPECT_EQ(FCPXMLDocument(bundle()).connectedTitleCount(), 2);
    // A second generation replaces the first bundle.
    Access::setDrafts(*model, {draft("Один", 1.0, 2.0)});
    ASSERT_TRUE(write());
    EXPECT_EQ(FCPXMLDocument(bundle()).connectedTitleCount(), 1);
}

TEST_F(FCPXMLDOutputTest, AnUnreadableProjectFailsTheJob)
{
    setDrafts();
    fs::remove(project);
    ASSERT_TRUE(write());
    EXPECT_EQ(model->errorMessage(), "Файл не найден: " + project.string());
    EXPECT_EQ(model->status(), "Ошибка создания FCPXMLD");
    EXPECT_THAT(logTexts(*model).back(), StartsWith("ОШИБКА генерации FCPXMLD: "));
}

TEST_F(FCPXMLDOutputTest, TheExportCopiesTheCheckedBundleIntoPlace)
{
    setDrafts();
    ASSERT_TRUE(write());
    const auto exports = fixture.folder / "exports";
    fs::create_directories(exports);
    const auto destination = exports / "Мой экспорт.fcpxmld";
    ASSERT_TRUE(exportTo(destination));
    EXPECT_THAT(fixture.dialog.proposedNames, ElementsAre("Interview — Velmora.fcpxmld|fcpxmld"));
    EXPECT_EQ(model->status(), "FCPXMLD экспортирован");
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(FCPXMLDocument(destination).connectedTitleCount(), 2);
    const auto texts = logTexts(*model);
    EXPECT_THAT(std::vector<std::string>(texts.end() - 3, texts.end()),
                ElementsAre("Открыт диалог экспорта: источник " + bundle().string(), "Начало экспорта: " + destination.string(),
                            "Экспорт завершён и проверен: " + destination.string()));
    EXPECT_THAT(fixture.events(), Contains("export_fcpxmld"));
    // Onto an earlier bundle: replaced, and nothing else left beside it.
    fs::remove_all(destination);
    fs::create_directories(destination);
    writeText(destination / "Info.fcpxml", "old");
    writeText(destination / "stale.txt", "old");
    ASSERT_TRUE(exportTo(destination));
    EXPECT_FALSE(fs::exists(destination / "stale.txt"));
    EXPECT_EQ(FCPXMLDocument(destination).connectedTitleCount(), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);
}

// An export that ends after another project was opened only logs: its
// status and alert belong to the project it started in.
TEST_F(FCPXMLDOutputTest, AnExportEndingInAnotherProjectOnlyLogs)
{
    const auto other = fixture.writeProject({{"B", pipelineMedia() / "speech.wav", "0s", "0s", "5s"}}, "Other.fcpxml");
    const auto exports = fixture.folder / "exports";
    fs::create_directories(exports);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        ASSERT_TRUE(projecttest::loadProject(*model, project));
        setDrafts();
        ASSERT_TRUE(write());
        if (fails) {
            fs::remove_all(bundle());
        }
        model->exportResult();
        ASSERT_TRUE(fixture.dialog.pending);
        std::exchange(fixture.dialog.pending, nullptr)(exports / "Экспорт.fcpxmld");
        ASSERT_TRUE(projecttest::loadProject(*model, other));
        ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
        EXPECT_EQ(model->status(), "Проект загружен");
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        EXPECT_THAT(logTexts(*model), Contains(StartsWith(fails ? "ОШИБКА экспорта: " : "Экспорт завершён и проверен: ")));
    }
}

TEST_F(FCPXMLDOutputTest, ACancelledDialogOnlyLogs)
{
    setDrafts();
    ASSERT_TRUE(write());
    const auto status = model->status();
    ASSERT_TRUE(exportTo(std::nullopt));
    EXPECT_EQ(logTexts(*model).back(), "Экспорт отменён");
    EXPECT_EQ(model->status(), status);
}

// A failed copy leaves the earlier bundle at the destination as it was and
// no partial copy beside it.
TEST_F(FCPXMLDOutputTest, AFailedExportKeepsTheEarlierBundle)
{
    struct Row {
        std::string name;
        std::function<void(const fs::path& source)> arrange;
        std::string error;
        bool limitFileSize = false;
    };
    const std::vector<Row> rows = {
        {"the written bundle is gone", [](const fs::path& source) { fs::remove_all(source); }, "Файл не найден: *"},
        {"the copy lacks Info.fcpxml", [](const fs::path& source) { fs::remove(source / "Info.fcpxml"); }, "В пакете нет FCPXML: *"},
        {"the disk is full", [](const fs::path&) {}, "*", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setDrafts();
        ASSERT_TRUE(write());
        const auto exports = fixture.folder / ("exports-" + std::to_string(&row - rows.data()));
        const auto destination = exports / "Interview.fcpxmld";
        fs::create_directories(destination);
        writeText(destination / "Info.fcpxml", "earlier bundle");
        row.arrange(bundle());
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (row.limitFileSize) {
            const testsupport::FileSizeLimit limit(1024);
            ASSERT_TRUE(exportTo(destination));
        } else {
            ASSERT_TRUE(exportTo(destination));
        }
        std::signal(SIGXFSZ, previous);
        ASSERT_TRUE(model->errorMessage().has_value());
        EXPECT_TRUE(sameLines({*model->errorMessage()}, {row.error})) << *model->errorMessage();
        EXPECT_EQ(model->status(), "Ошибка экспорта");
        EXPECT_THAT(logTexts(*model).back(), StartsWith("ОШИБКА экспорта: "));
        EXPECT_EQ(readFile(destination / "Info.fcpxml"), "earlier bundle");
        EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);
        EXPECT_FALSE(model->isWorking());
        model->setErrorMessage(std::nullopt);
    }
}

// The save dialog opens beside the project's document; a copy of data
// dropped from Final Cut lies in the private folder, which the user never
// sees: beside the document opened before it.
TEST_F(FCPXMLDOutputTest, TheSaveDialogOpensBesideTheProjectsDocument)
{
    const auto elsewhere = fixture.folder / "Другая папка";
    fs::create_directories(elsewhere);
    const auto clips = std::vector<ClipSpec>{{"A", pipelineMedia() / "speech.wav", "0s", "0s", "10s"}};
    const auto other = elsewhere / "Other.fcpxml";
    writeText(other, projectXML(clips));
    const auto dropped = fixture.temporary / "velmora-drop-1.fcpxml";
    writeText(dropped, projectXML(clips));
    const std::vector<std::pair<fs::path, fs::path>> rows = {
        {project, fixture.projects},
        {other, elsewhere},
        {dropped, elsewhere},
    };
    for (const auto& [document, folder] : rows) {
        SCOPED_TRACE(document.string());
        ASSERT_TRUE(projecttest::loadProject(*model, document));
        setDrafts();
        ASSERT_TRUE(write());
        ASSERT_TRUE(exportTo(std::nullopt));
        EXPECT_EQ(fixture.dialog.folders.back(), folder);
    }
}

std::string repeated(std::string_view letter, int count)
{
    std::string text;
    for (int index = 0; index < count; ++index) text += letter;
    return text;
}

// Project names up to the longest a file can have (255 bytes), in letters of
// two and three bytes: the bundle and the export's hidden copy are named after
// them, and every such name still fits, shortened on a whole letter.
TEST_F(FCPXMLDOutputTest, ProjectsWithTheLongestNamesGenerateAndExport)
{
    struct Row {
        std::string name;
        std::string letter;
        int letters;
        // Of the project's name, in the bundle's.
        int kept;
    };
    const std::vector<Row> rows = {
        {"95 Cyrillic letters", "ж", 95, 95},
        {"96 Cyrillic letters: the export's copy outgrows a name", "ж", 96, 96},
        {"118 Cyrillic letters: the bundle outgrows a name", "ж", 118, 117},
        {"124 Cyrillic letters: 255 bytes with the extension", "ж", 124, 117},
        {"64 CJK letters", "語", 64, 64},
    };
    // One word from the clip of each row's project.
    fixture.recognition.script(std::vector<ClipScript>(rows.size(), saying({timing("слово", 0.1F, 0.5F)})));
    // Each row to its end or first failure, the others all the same.
    const auto buildAndExport = [&](const Row& row, const fs::path& exports) {
        const std::string stem = repeated(row.letter, row.letters);
        ASSERT_TRUE(projecttest::loadProject(
            *model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}}, stem + ".fcpxml")));
        ASSERT_TRUE(generate(*model));
        ASSERT_EQ(model->editorStage(), EditorStage::review) << logTexts(*model).back();
        ASSERT_TRUE(write());
        ASSERT_EQ(model->errorMessage(), std::nullopt);
        const std::string bundleName = repeated(row.letter, row.kept) + " — Velmora.fcpxmld";
        ASSERT_EQ(model->outputURL(), fixture.temporary / bundleName);

        fs::create_directories(exports);
        ASSERT_TRUE(exportTo(exports / bundleName));
        EXPECT_EQ(fixture.dialog.proposedNames.back(), bundleName + "|fcpxmld");
        ASSERT_EQ(model->errorMessage(), std::nullopt);
        EXPECT_EQ(model->status(), "FCPXMLD экспортирован");
        EXPECT_EQ(FCPXMLDocument(exports / bundleName).connectedTitleCount(), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        buildAndExport(row, fixture.folder / ("exports-" + std::to_string(&row - rows.data())));
        model->setErrorMessage(std::nullopt);
        model->setShowResultPopup(false);
    }
}

// A destination name typed longer than a file's name can be: said in words
// the user can act on, nothing copied, and the bundle and drafts kept for the
// next try.
TEST_F(FCPXMLDOutputTest, AnExportNameTooLongForAFileIsRefusedPlainly)
{
    setDrafts();
    ASSERT_TRUE(write());
    const auto drafts = model->subtitleDrafts();
    const auto exports = fixture.folder / "exports";
    fs::create_directories(exports);
    const std::string name = repeated("ж", 124) + ".fcpxmld"; // 256 bytes
    ASSERT_TRUE(exportTo(exports / name));
    EXPECT_EQ(model->errorMessage(), "Имя «" + name + "» слишком длинное: в имени файла не больше 255 байт. Сократите его и повторите.");
    EXPECT_EQ(model->status(), "Ошибка экспорта");
    EXPECT_EQ(model->subtitleDrafts(), drafts);
    EXPECT_EQ(model->outputURL(), bundle());
    EXPECT_TRUE(fs::is_empty(exports));
}

} // namespace
} // namespace velmora::app
