/*
 * Runs subtitle generation from a loaded project to its outcome and compares the drafts, log,
 * progress, status and leftover files with exact expectations. Each case builds a fixture and a
 * view model, gives the fixture's scripted recogniser its answers, loads a project written from
 * clip specs, then starts the run and processes events until the model stops working. The answers
 * must be in place before the run starts, and recorders attach after the load so that they see the
 * run alone. The tables make a new fixture for each row, so no log line, script or prepared model
 * passes from one row to the next. The later tests cover cancelling, replacing the project in
 * mid-run, odd word times, failures of the model or disk, and the removal of the working folder.
 */
#include "VelmoraSubtitlesApp/Project/GenerationPipeline.hpp"

#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/PipelineError.hpp"
#include "tests/Support/FileSizeLimit.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/VelmoraSubtitlesApp/Project/PipelineTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <limits>

#include <sys/stat.h>

namespace velmora::app {
namespace {

using namespace projecttest;
using testing::Contains;
using testing::DoubleNear;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::Pointwise;
using Access = ProjectLifecycleTestAccess;
using testsupport::readFile;

// An expected title: its text and its span in seconds on the project's timeline, not within the
// clip or the media file.
struct DraftSpan {
    std::string text;
    double start;
    double end;
};

// One generation from a loaded project to its outcome.
struct GenerationRow {
    // Goes to SCOPED_TRACE, so a failed check names its row.
    std::string name;
    // A clip's three times are its place on the timeline, its start in the media and its length:
    // "10s", "2s", "4s" covers 10 to 14 s of the project and plays the file from 2 to 6 s.
    std::vector<ClipSpec> clips;
    // One answer per recogniser call, in clip order. A clip whose media is rejected in step 1
    // makes no call and takes no answer, so the row with a missing file has three clips but two
    // scripts.
    std::vector<ClipScript> script;
    // Empty: success.
    std::string error;
    // The times differ from the words' own. A word at 0.5 s in a clip placed at 10 s starts at
    // 10.5, yet the title starts at 10.52: the expected times are all multiples of 0.04 s. The end
    // is stretched too: words that stop at 11.3 give a title that lasts until 11.52, one full
    // second.
    std::vector<DraftSpan> drafts;
    // The log from "ШАГ 1/7" on ("*" at the end: any line it begins).
    std::vector<std::string> log;
    // The values the run reports, in order. Clip i of n (from 0) begins at 0.15 + 0.7 * i / n, so
    // four clips give 0.15, 0.325, 0.5 and 0.675; then come 0.9 and 1.0. A run that fails stops at
    // the last value it reached.
    std::vector<double> progress;
    // Also tells of skipped clips: their number follows the number of titles. The noun agrees with
    // its count, as in "1 субтитр" and "3 субтитра".
    std::string finalStatus;
    // Lines the log holds anywhere.
    std::vector<std::string> alsoLogged = {};
};

// Drops what loading the project logged before the run. The heading must match in full; when the
// run never logged it, find gives end() and the result is empty, which then fails against the
// expected lines.
std::vector<std::string> linesFromStepOne(const ProjectViewModel& model)
{
    auto texts = logTexts(model);
    const auto first = std::find(texts.begin(), texts.end(), "ШАГ 1/7 · Чтение и проверка FCPXML");
    return {first, texts.end()};
}

// What step 2 logs when the model is not yet in memory. Each table row starts with a new fixture,
// so the rows that compare the whole log expect this block once, between steps 1 and 3, however
// many clips there are.
const std::vector<std::string> modelStepLines = {
    "ШАГ 2/7 · Подготовка модели",
    "Установлено: small",
    "Модель small: Velmora Subtitles, 487.7 MB, /models/openai_whisper-small",
    "Локальная модель Small найдена — интернет и скачивание не требуются",
    "Core ML ещё не готов в памяти: показываем окно ожидания",
    "Модель: Проверка файлов локальной модели «small»…",
    "Модель: Загружаем модель «small» в память…",
    "Модель: Модель готова",
    "Core ML загружен за 0.0 с: decoder 0.0 с, encoder 0.0 с, tokenizer 0.0 с",
    "Модель small готова для пайплайна за 0.0 с",
};

// Lets a row put its own lines before and after the shared model lines, keeping the order of the
// parts.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// For tests that need one project setup. The table tests build their fixture inside the loop
// instead, because a fixture made once per test would be shared by all rows.
class GenerationPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { model = fixture.makePipelineModel(); }

    // Declared before the model: members are destroyed in reverse order, so the model goes first,
    // while the fixture that made it still exists.
    PipelineFixture fixture;
    std::unique_ptr<ProjectViewModel> model;
};

// Successful and failing runs share one table and one set of checks, since the end state (not
// working, no overlay, no leftover files) has to be the same for both.
TEST(GenerationPipelineTableTest, ProjectsGiveTheirDraftsLogsProgressAndStatus)
{
    const auto& media = pipelineMedia();
    const auto speech = media / "speech.wav";
    // The four-clip row traces the ordering. "два" is at 2.5 s in A, which starts at 0; "три" is
    // at 0.5 s in C, which starts at 2, so it also lands on 2.5. With equal starts, clip order
    // puts A's word first and they form one phrase. It would last past 3.0, but A ends there, so
    // the title is cut to 3.0, and the log counts one changed phrase. B's word at 20.0 comes last
    // although B is the second clip.
    const std::vector<GenerationRow> rows = {
        {"one clip: words move by the clip's timeline start",
         {{"A", speech, "10s", "2s", "4s"}},
         {saying({timing("Привет", 0.5F, 0.9F), timing("мир", 1.0F, 1.3F)})},
         "",
         {{"Привет мир", 10.52, 11.52}},
         concat({{"ШАГ 1/7 · Чтение и проверка FCPXML", "Найдено аудиофрагментов: 1",
                  "Медиа A: FCP timecode 2.0 с, offset в файле 2.0 с, диапазон 4.0 с, файл 20.0 с",
                  "Доступно для обработки: 1; пропущено: 0", "Длительность речи для обработки: 4.0 с; оценка распознавания: 2.0 с"},
                 modelStepLines,
                 {"ШАГ 3/7 · Клип 1/1: извлечение звука из speech.wav", "Аудио извлечено за 0.0 с; результат 4.0 с, *",
                  "ШАГ 4/7 · Клип 1/1: распознавание", "Клип 1: 2 слова за 0.0 с, RTF 0.00×", "ШАГ 5/7 · Пунктуация и разбивка на фразы",
                  "Получено фраз: 1; слов: 2", "Confidence-анализ: сомнительных слов 0, из них критичных 0",
                  "Транскрибация готова: 1 фраза за 0.0 с. Ожидается проверка пользователем."}}),
         {0.02, 0.05, 0.1, 0.15, 0.9, 1.0},
         "Проверьте 1 субтитр"},
        {"four clips with gaps: words ordered by start, equal starts in clip order, a clip without words is not skipped",
         {{"A", speech, "0s", "0s", "3s"},
          {"B", speech, "20s", "5s", "3s"},
          {"C", speech, "2s", "10s", "2s"},
          {"D", speech, "30s", "0s", "2s"}},
         {saying({timing("один", 0.2F, 0.6F), timing("два", 2.5F, 2.9F)}), saying({timing("пять", 0.0F, 0.5F)}),
          saying({timing("три", 0.5F, 0.9F)}), saying({})},
         "",
         // "два три" starts in A, under C: its title ends with A.
         {{"один", 0.2, 1.24}, {"два три", 2.52, 3.0}, {"пять", 20.0, 21.0}},
         concat({{"ШАГ 1/7 · Чтение и проверка FCPXML", "Найдено аудиофрагментов: 4",
                  "Медиа A: FCP timecode 0.0 с, offset в файле 0.0 с, диапазон 3.0 с, файл 20.0 с",
                  "Медиа B: FCP timecode 5.0 с, offset в файле 5.0 с, диапазон 3.0 с, файл 20.0 с",
                  "Медиа C: FCP timecode 10.0 с, offset в файле 10.0 с, диапазон 2.0 с, файл 20.0 с",
                  "Медиа D: FCP timecode 0.0 с, offset в файле 0.0 с, диапазон 2.0 с, файл 20.0 с",
                  "Доступно для обработки: 4; пропущено: 0", "Длительность речи для обработки: 10.0 с; оценка распознавания: 3.5 с"},
                 modelStepLines,
                 {"ШАГ 3/7 · Клип 1/4: извлечение звука из speech.wav",
                  "Аудио извлечено за 0.0 с; результат 3.0 с, *",
                  "ШАГ 4/7 · Клип 1/4: распознавание",
                  "Клип 1: 2 слова за 0.0 с, RTF 0.00×",
                  "ШАГ 3/7 · Клип 2/4: извлечение звука из speech.wav",
                  "Аудио извлечено за 0.0 с; результат 3.0 с, *",
                  "ШАГ 4/7 · Клип 2/4: распознавание",
                  "Клип 2: 1 слово за 0.0 с, RTF 0.00×",
                  "ШАГ 3/7 · Клип 3/4: извлечение звука из speech.wav",
                  "Аудио извлечено за 0.0 с; результат 2.0 с, *",
                  "ШАГ 4/7 · Клип 3/4: распознавание",
                  "Клип 3: 1 слово за 0.0 с, RTF 0.00×",
                  "ШАГ 3/7 · Клип 4/4: извлечение звука из speech.wav",
                  "Аудио извлечено за 0.0 с; результат 2.0 с, *",
                  "ШАГ 4/7 · Клип 4/4: распознавание",
                  "Клип 4: речь не найдена, продолжаем со следующим клипом",
                  "ШАГ 5/7 · Пунктуация и разбивка на фразы",
                  "Получено фраз: 3; слов: 4",
                  "Времена подогнаны к границам клипов: изменено фраз 1, из них объединено с предыдущей 0",
                  "Confidence-анализ: сомнительных слов 0, из них критичных 0",
                  "Транскрибация готова: 3 фразы за 0.0 с. Ожидается проверка пользователем."}}),
         {0.02, 0.05, 0.1, 0.15, 0.325, 0.5, 0.675, 0.9, 1.0},
         "Проверьте 3 субтитра"},
        {"a clip whose media is missing is skipped with its timeline range",
         {{"A", speech, "0s", "0s", "3s"}, {"Пропавший", media / "gone.wav", "12s", "0s", "11/2s"}, {"C", speech, "20s", "0s", "2s"}},
         {saying({timing("да", 0.5F, 0.9F)}), saying({timing("нет", 0.5F, 0.9F)})},
         "",
         {{"да", 0.52, 1.52}, {"нет", 20.52, 21.52}},
         {"ШАГ 1/7 · Чтение и проверка FCPXML", "Найдено аудиофрагментов: 3",
          "Медиа A: FCP timecode 0.0 с, offset в файле 0.0 с, диапазон 3.0 с, файл 20.0 с",
          "ПРОПУЩЕН клип «Пропавший» [12.000–17.500 с]: Исходный файл недоступен: " + (media / "gone.wav").string(),
          "Медиа C: FCP timecode 0.0 с, offset в файле 0.0 с, диапазон 2.0 с, файл 20.0 с", "Доступно для обработки: 2; пропущено: 1", "*"},
         {0.02, 0.05, 0.1, 0.15, 0.5, 0.9, 1.0},
         "Проверьте 2 субтитра · пропущено клипов: 1"},
        {"a clip the engine fails on is skipped and the others go on",
         {{"A", speech, "0s", "0s", "3s"}, {"B", speech, "5s", "0s", "3s"}},
         {failing("decoder exploded"), saying({timing("дальше", 0.0F, 0.4F)})},
         "",
         {{"дальше", 5.0, 6.0}},
         {"*"},
         {0.02, 0.05, 0.1, 0.15, 0.5, 0.9, 1.0},
         "Проверьте 1 субтитр · пропущено клипов: 1",
         {"ПРОПУЩЕН клип «A» на этапе обработки: decoder exploded"}},
        {"no clip gives a word (one of them silent)",
         {{"A", speech, "0s", "0s", "3s"}, {"B", media / "silent.wav", "5s", "0s", "3s"}},
         {saying({}), saying({})},
         "Речь не распознана — проверьте язык и звук клипов.",
         {},
         {"*"},
         {0.02, 0.05, 0.1, 0.15, 0.5},
         "Не получилось создать субтитры"},
        {"every clip's media unusable: missing, no audio track, not media, range outside the file, a named pipe",
         {{"A", media / "gone.wav", "0s", "0s", "3s"},
          {"B", media / "video-only.mp4", "5s", "0s", "3s"},
          {"C", media / "not-media.wav", "10s", "0s", "3s"},
          {"D", media / "short.wav", "15s", "5s", "3s"},
          {"E", media / "fifo.wav", "20s", "0s", "3s"}},
         {},
         "Из 5 аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены.",
         {},
         {"ШАГ 1/7 · Чтение и проверка FCPXML", "Найдено аудиофрагментов: 5", "ПРОПУЩЕН клип «A» [0.000–3.000 с]: *",
          "ПРОПУЩЕН клип «B» [5.000–8.000 с]: В медиафайле нет звуковой дорожки: *", "ПРОПУЩЕН клип «C» [10.000–13.000 с]: *",
          "ПРОПУЩЕН клип «D» [15.000–18.000 с]: Аудиодиапазон вне файла: *", "ПРОПУЩЕН клип «E» [20.000–23.000 с]: *",
          "ОШИБКА: Из 5 аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены."},
         {0.02, 0.05},
         "Не получилось создать субтитры"},
        {"a project without clips fails before any check or model",
         {},
         {},
         "В проекте нет напрямую разрешимых аудиоклипов.",
         {},
         {"ШАГ 1/7 · Чтение и проверка FCPXML", "ОШИБКА: В проекте нет напрямую разрешимых аудиоклипов."},
         {0.02, 0.05},
         "Не получилось создать субтитры"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the row's model for the same reason as in the fixture class: the model
        // is destroyed first.
        PipelineFixture rowFixture;
        auto rowModel = rowFixture.makePipelineModel();
        rowFixture.recognition.script(row.script);
        // An ASSERT that fails leaves the whole test, so the rows after it do not run; an EXPECT
        // lets the loop go on.
        ASSERT_TRUE(projecttest::loadProject(*rowModel, rowFixture.writeProject(row.clips)));
        // Attached between the load and the run: later would miss the first progress values.
        const auto observed = observe(*rowModel);
        // Holds for the rows that expect an error too, so a true result says that the run came to
        // its end, not that it made subtitles.
        ASSERT_TRUE(generate(*rowModel));

        // A last expected line "*" checks only the lines before it.
        const auto log = linesFromStepOne(*rowModel);
        const bool prefixOnly = row.log.back() == "*";
        // With a closing "*" as many lines are taken as the row lists before it. The minimum keeps
        // the end iterator inside a log that is shorter than expected; such a log is compared
        // whole and is then missing lines. A row of just "*" compares none.
        const std::size_t checked = prefixOnly ? std::min(log.size(), row.log.size() - 1) : log.size();
        // Both sides are cut to the same part of the run. The entire log is printed on failure, as
        // the cause often lies in lines outside the compared range.
        EXPECT_TRUE(sameLines({log.begin(), log.begin() + static_cast<std::ptrdiff_t>(checked)},
                              {row.log.begin(), prefixOnly ? row.log.end() - 1 : row.log.end()}))
            << joinedLines(log);
        for (const auto& line : row.alsoLogged) {
            EXPECT_THAT(log, Contains(line));
        }
        // Pointwise also requires equal lengths, so an extra or repeated progress value fails as
        // much as a wrong one.
        EXPECT_THAT(observed->progress, Pointwise(DoubleNear(1e-12), row.progress));
        EXPECT_EQ(rowModel->status(), row.finalStatus);
        EXPECT_FALSE(rowModel->isWorking());
        EXPECT_FALSE(rowModel->showModelPreparationPopup());
        // The run's working folder has to be gone after success and failure alike.
        EXPECT_TRUE(rowFixture.leftovers().empty());
        // A run with skipped clips counts as a success as long as some words were recognised: no
        // error message, and the editor moves on to review.
        if (row.error.empty()) {
            EXPECT_EQ(rowModel->errorMessage(), std::nullopt);
            EXPECT_EQ(rowModel->editorStage(), EditorStage::review);
            // Collected first so that a wrong number of drafts can be reported with all their
            // texts and times. The lambda after the assertion runs on failure alone.
            std::vector<std::tuple<std::string, double, double>> drafts;
            for (const auto& draft : rowModel->subtitleDrafts()) drafts.emplace_back(draft.text, draft.start, draft.end);
            // Has to stop the test, since the loop below indexes both lists by the same position.
            ASSERT_EQ(drafts.size(), row.drafts.size()) << [&] {
                std::string text;
                for (const auto& [t, a, b] : drafts) text += t + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
                return text;
            }();
            for (std::size_t index = 0; index < drafts.size(); ++index) {
                EXPECT_EQ(std::get<0>(drafts[index]), row.drafts[index].text);
                EXPECT_NEAR(std::get<1>(drafts[index]), row.drafts[index].start, 1e-9);
                EXPECT_NEAR(std::get<2>(drafts[index]), row.drafts[index].end, 1e-9);
            }
            // Guards the front() call that follows; the first draft is expected to be the selected
            // one.
            ASSERT_FALSE(rowModel->subtitleDrafts().empty());
            EXPECT_EQ(rowModel->selectedDraftID(), rowModel->subtitleDrafts().front().id);
            EXPECT_EQ(rowModel->transcriptionWordCount(), static_cast<int>(rowModel->recognizedWords().size()));
            // Compares starts alone, so words with equal starts pass in either order. Their order
            // is checked through the draft text "два три" instead.
            EXPECT_TRUE(std::is_sorted(rowModel->recognizedWords().begin(), rowModel->recognizedWords().end(),
                                       [](const SpokenWord& a, const SpokenWord& b) { return a.start < b.start; }));
        } else {
            // The same text must reach the user as the message and the log as its last line, after
            // the "ОШИБКА: " prefix. The editor stays in settings, without drafts.
            EXPECT_EQ(rowModel->errorMessage(), row.error);
            EXPECT_EQ(logTexts(*rowModel).back(), "ОШИБКА: " + row.error);
            EXPECT_EQ(rowModel->editorStage(), EditorStage::settings);
            EXPECT_TRUE(rowModel->subtitleDrafts().empty());
        }
    }
}

// Where the user cancels, and what the run does about it.
struct CancelRow {
    // Describes the moment of the cancel and serves as the trace of the row.
    std::string name;
    // Cancel when a log line begins with this; empty: right after the create command.
    std::string when;
    std::vector<ClipScript> script;
    // Makes the recogniser wait inside the model's preparation, so that the cancel arrives there
    // for certain and not by luck of timing.
    bool holdPreparation = false;
    // The run ends cancelled (else it finishes with drafts).
    bool cancelled = true;
    // Recogniser calls made.
    std::size_t recognitions = 0;
};

// The cancel comes from inside the log callback, so it falls at an exact step without any sleeping
// or timing.
TEST(GenerationPipelineCancelTest, ACancelAtEachStepEndsTheRunWithoutDraftsOrAudio)
{
    const auto speech = pipelineMedia() / "speech.wav";
    // Builds the answer anew for each use, so the rows can list it once per clip.
    const auto words = [] { return saying({timing("слово", 0.1F, 0.5F)}); };
    // The values after the script are holdPreparation, cancelled and recognitions. The row for the
    // first clip uses an answer that waits for the stop request; with an ordinary answer the
    // engine could finish before the cancel took effect, and the row would not show that a call in
    // progress is interrupted.
    const std::vector<CancelRow> rows = {
        {"right after the create command", "", {words(), words()}, false, true, 0},
        {"while the project is read", "ШАГ 1/7", {words(), words()}, false, true, 0},
        {"while the model is looked up", "ШАГ 2/7", {words(), words()}, false, true, 0},
        {"while the model loads", "", {words(), words()}, true, true, 0},
        {"while the first clip's audio is exported", "ШАГ 3/7 · Клип 1/2", {words(), words()}, false, true, 0},
        {"while the first clip is recognised", "ШАГ 4/7 · Клип 1/2", {waitingForStop(), words()}, false, true, 1},
        {"while the second clip's audio is exported", "ШАГ 3/7 · Клип 2/2", {words(), words()}, false, true, 1},
        // The recogniser finishes the last clip although asked to stop: the
        // check before the drafts still ends the run as cancelled.
        {"while the last clip is recognised by an engine that does not stop", "ШАГ 4/7 · Клип 2/2", {words(), words()}, false, true, 2},
        {"once the drafts are being made: too late", "ШАГ 5/7", {words(), words()}, false, false, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineFixture fixture;
        // Set before the view model exists, so that a preparation finds it whenever it starts.
        fixture.recognition.holdPreparation = row.holdPreparation;
        auto model = fixture.makePipelineModel();
        int collapses = 0;
        // Counts the calls, because a cancelled run must collapse the workspace exactly once and a
        // finished one not at all.
        model->setOnWorkspaceCollapse([&collapses] { ++collapses; });
        // An earlier generation's drafts stay when this one is cancelled.
        std::vector<SubtitleDraft> earlier(1);
        earlier[0].text = "раньше";
        Access::setDrafts(*model, earlier);
        fixture.recognition.script(row.script);
        ASSERT_TRUE(
            projecttest::loadProject(*model, fixture.writeProject({{"A", speech, "0s", "0s", "2s"}, {"B", speech, "5s", "3s", "2s"}})));
        // Set again after the load, so that the drafts are there when the run starts, whatever
        // loading a project does to them. Without that, the check for "раньше" would say nothing
        // about the cancel.
        Access::setDrafts(*model, earlier);
        // The hook goes in before the run starts so that it also catches the line of step 1.
        if (!row.when.empty()) {
            onLogLine(*model, row.when, [&model] { model->cancelGeneration(); });
        }
        // Returns while the run is still going; the run proceeds as events are processed. That is
        // why the code below can cancel "right after the command".
        model->createSubtitles();
        if (row.holdPreparation) {
            // Waits for both signs: the recogniser is inside the preparation and the overlay is
            // visible. The cancel then has to change the overlay's text at once, before any
            // further event is processed.
            ASSERT_TRUE(processEventsUntil([&] { return fixture.recognition.waiting() == 1 && model->showModelPreparationPopup(); }));
            model->cancelGeneration();
            EXPECT_EQ(model->modelPreparationStatus(), "Отменяем подготовку…");
        } else if (row.when.empty()) {
            model->cancelGeneration();
        }
        // A cancel just asks the run to stop. The final state may be checked only after isWorking
        // has turned false.
        ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));

        EXPECT_EQ(fixture.recognition.calls().size(), row.recognitions);
        EXPECT_TRUE(fixture.leftovers().empty());
        EXPECT_FALSE(model->showModelPreparationPopup());
        // Neither outcome is an error: a cancel is shown through the status and the log, without
        // an error message.
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        if (row.cancelled) {
            EXPECT_EQ(model->status(), "Генерация отменена");
            EXPECT_EQ(logTexts(*model).back(), "Генерация отменена пользователем");
            EXPECT_EQ(model->editorStage(), EditorStage::settings);
            EXPECT_EQ(collapses, 1);
            // The run must neither clear the earlier drafts nor add to them. The assertion also
            // makes the access to element 0 valid.
            ASSERT_EQ(model->subtitleDrafts().size(), 1U);
            EXPECT_EQ(model->subtitleDrafts()[0].text, "раньше");
            EXPECT_THAT(logTexts(*model), Not(Contains(HasSubstr("ШАГ 5/7"))));
        } else {
            EXPECT_EQ(model->editorStage(), EditorStage::review);
            // One word per clip, at 0.1 s in A and at 5.1 s for B, which starts at 5: too far
            // apart to share a title.
            EXPECT_EQ(model->subtitleDrafts().size(), 2U);
            EXPECT_EQ(collapses, 0);
        }
    }
}

// A load or a reset puts the running generation away: whatever it still
// does, the project open now hears nothing of it (no clip lines, no
// cancellation, no status, no collapse); only isWorking ends with it.
TEST(GenerationPipelineCancelTest, ARunPutAwayLeavesTheProjectOpenNowAlone)
{
    const auto speech = pipelineMedia() / "speech.wav";
    // holdPreparation chooses where the old run is caught: in the model load when true, inside the
    // first clip when false. load chooses what replaces it: another project, or a reset. status is
    // what the replacement shows and what must still be there at the end.
    struct Row {
        std::string name;
        bool holdPreparation;
        bool load;
        std::string status;
    };
    const std::vector<Row> rows = {
        {"another project loaded while the engine is inside a clip", false, true, "Проект загружен"},
        {"the project put away while the engine is inside a clip", false, false, "Перетащите FCPXML из Final Cut Pro"},
        {"another project loaded while the model loads", true, true, "Проект загружен"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineFixture fixture;
        fixture.recognition.holdPreparation = row.holdPreparation;
        // The engine finishes the first clip only once the test lets it, stop or not.
        fixture.recognition.script({heldUntilReleased({timing("слово", 0.1F, 0.5F)}), saying({timing("ещё", 0.1F, 0.5F)})});
        auto model = fixture.makePipelineModel();
        // Lets the recogniser go on every way out of the loop body, including a failed ASSERT.
        // Declared after the model, it is destroyed before it, so the model is never torn down
        // while a call is still held.
        const struct Release {
            ScriptedRecognition& recognition;
            ~Release() { recognition.release(); }
        } releaseFirst{fixture.recognition};
        int collapses = 0;
        model->setOnWorkspaceCollapse([&collapses] { ++collapses; });
        ASSERT_TRUE(
            projecttest::loadProject(*model, fixture.writeProject({{"A", speech, "0s", "0s", "2s"}, {"B", speech, "5s", "3s", "2s"}})));
        model->createSubtitles();
        // Makes sure the run is really caught at the chosen place before the project is replaced;
        // otherwise the old run might not have reached the engine yet.
        ASSERT_TRUE(processEventsUntil([&] { return fixture.recognition.waiting() == 1; }));
        // Held until its stop, the put-away run's preparation stays held; a
        // model load the new project starts must not be.
        fixture.recognition.holdPreparation = false;
        if (row.load) {
            ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"C", speech, "0s", "0s", "2s"}}, "Next.fcpxml")));
        } else {
            model->reset();
        }
        // The baseline: taken after the replacement and before the release, so whatever the old
        // run still logs shows up as lines after these.
        const auto lines = logTexts(*model);
        ASSERT_EQ(model->status(), row.status);

        // From here the old run can continue inside a model that now belongs to another project,
        // or to none.
        fixture.recognition.release();
        // What the load queued (the preview, the model's early load) runs before the marker.
        bool queuedRan = false;
        model->mainThread().run([&queuedRan] { queuedRan = true; });
        // Three things must be over before the log is judged: the queued work in front of the
        // marker, the old run, and a background load of the model. A check made earlier could miss
        // a late line.
        ASSERT_TRUE(processEventsUntil([&] { return queuedRan && !model->isWorking() && !Access::backgroundPreparationRuns(*model); }));
        const auto after = logTexts(*model);
        // Has to stop the test: std::equal below reads as many elements from the second log as the
        // first one has.
        ASSERT_GE(after.size(), lines.size()) << joinedLines(after);
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), after.begin())) << joinedLines(after);
        // The new project's early model load is the load's own, not the run's:
        // it starts when the put-away run has ended by then, and waits for the
        // next generation when the run still holds the model.
        std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(lines.size()), after.end());
        if (row.load && !added.empty()) {
            // If anything was added, it has to begin with the early load's own first line.
            // Checking this before the filter keeps a stray line in front from going unnoticed.
            EXPECT_EQ(added.front(), "Ранняя фоновая загрузка модели small началась при запуске приложения") << joinedLines(after);
            // Removes by their beginnings the lines an early load writes. Whatever remains was
            // written by something else and fails the next check.
            std::erase_if(added, [](const std::string& line) {
                return line.starts_with("Ранняя фоновая загрузка модели ") || line.starts_with("АУДИТ Core ML: приложение ") ||
                       line.starts_with("Фоновая модель: ") || line.starts_with("Core ML загружен за ");
            });
        }
        EXPECT_THAT(added, ElementsAre()) << joinedLines(after);
        EXPECT_EQ(model->status(), row.status);
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        // An ordinary cancel collapses the workspace once; a run that was put away must not do
        // even that.
        EXPECT_EQ(collapses, 0);
        EXPECT_EQ(model->editorStage(), EditorStage::settings);
        EXPECT_TRUE(model->subtitleDrafts().empty());
        EXPECT_FALSE(model->showModelPreparationPopup());
        // 1 when the run was caught in the first clip, 0 when it was caught in the model load. A 2
        // would mean that it went on to the second clip.
        EXPECT_LE(fixture.recognition.calls().size(), 1U);
        EXPECT_TRUE(fixture.leftovers().empty());
        // The next run is the project's own.
        if (row.load) {
            // Shows that the old run leaves nothing that blocks or mixes with a new one: the
            // project now open has a single clip, so exactly one title is expected.
            fixture.recognition.holdPreparation = false;
            fixture.recognition.script({saying({timing("новое", 0.1F, 0.5F)}), saying({timing("новое", 0.1F, 0.5F)})});
            ASSERT_TRUE(generate(*model));
            EXPECT_EQ(model->status(), "Проверьте 1 субтитр");
        }
    }
}

TEST_F(GenerationPipelineTest, CancellingWithoutAGenerationDoesNothing)
{
    // Compares the entries themselves, so not even a line about a refused cancel is allowed.
    const auto lines = model->logLines();
    model->cancelGeneration();
    EXPECT_EQ(model->logLines(), lines);
    EXPECT_EQ(model->status(), "Перетащите FCPXML из Final Cut Pro");
}

TEST_F(GenerationPipelineTest, CreatingWithoutAProjectOrTwiceInARowStartsOneRun)
{
    const auto before = logTexts(*model);
    // Without a project the command returns at once: no run starts and nothing is logged.
    model->createSubtitles();
    EXPECT_FALSE(model->isWorking());
    EXPECT_EQ(logTexts(*model), before);

    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    model->createSubtitles();
    // Taken after the first command, which may log lines at once; the second one has to add none.
    const auto lines = model->logLines().size();
    model->createSubtitles();
    EXPECT_EQ(model->logLines().size(), lines);
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
    const auto events = fixture.events();
    // Counting after the end catches a second run that would start later. One clip and one run
    // also give exactly one recogniser call.
    EXPECT_EQ(std::count(events.begin(), events.end(), "transcription"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "style_plain"), 1);
    EXPECT_EQ(fixture.recognition.calls().size(), 1U);
}

TEST_F(GenerationPipelineTest, TheLanguageReachesTheEngineAndAutoLetsItDetect)
{
    // One answer for each of the two runs below; the answers are used up across runs, in order.
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)}), saying({timing("два", 0.0F, 0.4F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    model->setLanguage("ru");
    ASSERT_TRUE(generate(*model));
    EXPECT_THAT(logTexts(*model), Contains("Запуск генерации: язык Русский (ru), модель small"));
    model->setLanguage("auto");
    ASSERT_TRUE(generate(*model));
    const auto calls = fixture.recognition.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].language, "ru");
    // "auto" is not passed on as a language code: the engine gets no language at all.
    EXPECT_EQ(calls[1].language, std::nullopt);
    // The clip's audio went to the run's own folder in the private temporary folder.
    EXPECT_EQ(fs::path(calls[0].audio).filename(), "slice-0.m4a");
    EXPECT_EQ(fs::path(calls[0].audio).parent_path().parent_path(), fixture.temporary);
    // MatchesRegex has to match the whole name: the prefix and then exactly 36 upper-case hex
    // digits or dashes, the length of a UUID in text form.
    EXPECT_THAT(fs::path(calls[0].audio).parent_path().filename().string(), testing::MatchesRegex("velmora-[0-9A-F-]{36}"));
}

// The run takes the language when it starts; a change while it runs is for
// the next run.
TEST_F(GenerationPipelineTest, TheLanguageIsTakenWhenTheRunStarts)
{
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    model->setLanguage("ru");
    model->createSubtitles();
    // Sent before any event is processed, so the run has started but the engine has not been
    // called. The call must still carry "ru".
    model->setLanguage("en");
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
    const auto calls = fixture.recognition.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].language, "ru");
}

// The engine's times can run past the end of the audio it was given: each
// word stays inside its clip, so that its phrase gets a title there.
TEST_F(GenerationPipelineTest, WordsStayInsideTheirClip)
{
    // The clip lies at 10 to 14 s. "раз" fits: 13.5 to 13.9. "два" would end at 15.0 and is cut to
    // 14.0. "три" would start at 14.5, after the clip, so both its times become 14.0. The media
    // start of 2 s is not added, as the exported audio already begins there.
    fixture.recognition.script({saying({timing("раз", 3.5F, 3.9F), timing("два", 3.8F, 5.0F), timing("три", 4.5F, 6.0F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "10s", "2s", "4s"}})));
    ASSERT_TRUE(generate(*model));
    std::vector<double> times;
    for (const auto& word : model->recognizedWords()) {
        times.push_back(word.start);
        times.push_back(word.end);
    }
    // The tolerance is wider than for drafts because the engine's times are floats: 3.9F is not
    // exactly 3.9 when widened to double.
    EXPECT_THAT(times, Pointwise(DoubleNear(1e-6), std::vector<double>{13.5, 13.9, 13.8, 14.0, 14.0, 14.0}));
    // Exporting shows that even the word squeezed to zero length left usable titles. The prefix
    // stops at "титр", so it matches whatever ending the count gives the noun.
    model->generateFCPXMLD();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
    EXPECT_THAT(model->status(), testing::StartsWith("FCPXMLD проверен: " + std::to_string(model->subtitleDrafts().size()) + " титр"));
}

// A time that is not a number would pass the clamp and leave the words
// unorderable: such a word is placed where the clip's word before it ended.
TEST_F(GenerationPipelineTest, WordsWithoutATimeArePlacedAfterTheWordBefore)
{
    const float unknown = std::numeric_limits<float>::quiet_NaN();
    // Traced with the clip at 10 s. "раз" has no word before it and starts at the clip's start,
    // 10.0. "три" has no times at all and becomes 10.9 to 10.9, the end of "два". "четыре" has a
    // start but no end, so it ends where it starts, at 11.2. "пять" starts there and ends at its
    // own 11.8.
    fixture.recognition.script({saying({timing("раз", unknown, 0.3F), timing("два", 0.5F, 0.9F), timing("три", unknown, unknown),
                                        timing("четыре", 1.2F, unknown), timing("пять", unknown, 1.8F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "10s", "2s", "4s"}})));
    ASSERT_TRUE(generate(*model));
    std::vector<std::string> texts;
    std::vector<double> times;
    for (const auto& word : model->recognizedWords()) {
        texts.push_back(word.text);
        times.push_back(word.start);
        times.push_back(word.end);
    }
    // The order of the texts matters as much as the times: comparisons with NaN are false, which
    // would break the ordering a sort relies on.
    EXPECT_THAT(texts, ElementsAre("раз", "два", "три", "четыре", "пять"));
    EXPECT_THAT(times, Pointwise(DoubleNear(1e-6), std::vector<double>{10.0, 10.3, 10.5, 10.9, 10.9, 10.9, 11.2, 11.2, 11.2, 11.8}));
}

TEST_F(GenerationPipelineTest, APreparedModelIsReusedWithoutTheOverlay)
{
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)}), saying({timing("два", 0.0F, 0.4F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    // The first run loads the model; the recorders are attached after it, so they hold the second
    // run alone.
    ASSERT_TRUE(generate(*model));
    auto observed = observe(*model);
    std::vector<std::string> estimates;
    QObject::connect(model.get(), &ProjectViewModel::estimatedTimeChanged, model.get(),
                     [&] { estimates.push_back(model->estimatedTime()); });
    std::vector<bool> popups;
    QObject::connect(model.get(), &ProjectViewModel::showModelPreparationPopupChanged, model.get(),
                     [&] { popups.push_back(model->showModelPreparationPopup()); });
    ASSERT_TRUE(generate(*model));
    EXPECT_THAT(observed->statuses, Contains("Модель «small» уже загружена"));
    EXPECT_THAT(logTexts(*model), Contains("Модель уже находится в памяти — повторная загрузка не требуется"));
    EXPECT_THAT(logTexts(*model), Contains("Используется уже загруженный экземпляр Core ML").Times(0));
    // The signal never fired, so the overlay did not even flash up and close again.
    EXPECT_TRUE(popups.empty());
    // Unchanged through step 2: the same text is not assigned again.
    EXPECT_THAT(estimates, testing::IsEmpty());
    EXPECT_EQ(model->estimatedTime(), "Распознавание: около 2.0 с");
}

TEST_F(GenerationPipelineTest, AnUnpreparedModelShowsTheLoadEstimate)
{
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)}), saying({timing("два", 0.0F, 0.4F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    // Collects each change of the estimate. The run shows the recognition time, replaces it with
    // the load time while the model loads, and then goes back, hence three entries.
    std::vector<std::string> estimates;
    QObject::connect(model.get(), &ProjectViewModel::estimatedTimeChanged, model.get(),
                     [&] { estimates.push_back(model->estimatedTime()); });
    ASSERT_TRUE(generate(*model));
    EXPECT_THAT(estimates, ElementsAre("Распознавание: около 2.0 с", "Загрузка модели: оцениваем время…", "Распознавание: около 2.0 с"));

    // The key names the model. With a stored duration the estimate gives that number, rounded to
    // one decimal (12.34 becomes 12.3), in place of the text for an unknown time.
    fixture.store->setReal("modelLoadDuration.small.v1", 12.34);
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)})});
    // A new view model is needed because the first one has its model in memory by now and would
    // skip the load, and with it the estimate.
    auto second = fixture.makePipelineModel();
    ASSERT_TRUE(projecttest::loadProject(*second, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    estimates.clear();
    QObject::connect(second.get(), &ProjectViewModel::estimatedTimeChanged, second.get(),
                     [&] { estimates.push_back(second->estimatedTime()); });
    ASSERT_TRUE(generate(*second));
    EXPECT_THAT(estimates, ElementsAre("Распознавание: около 2.0 с", "Загрузка модели: обычно 12.3 с", "Распознавание: около 2.0 с"));
}

// In English the estimates name their units in English too; the log keeps
// its Russian durations.
TEST(GenerationPipelineLanguageTest, EstimatesSpeakTheInterfaceLanguage)
{
    PipelineFixture fixture;
    fixture.store->setString("interfaceLanguage", "en");
    // Both the stored language and the string table must be set before the view model is made, as
    // it is built from the fixture.
    fixture.strings = std::make_shared<const StringTable>(StringTable::forLocalisation(AppPaths::resourcesFolder(), {"en"}));
    // From a minute up the estimate is split and the fraction dropped: 72.5 s reads "1 min 12 s".
    // Shorter times keep one decimal, as in "2.0 s".
    fixture.store->setReal("modelLoadDuration.small.v1", 72.5);
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)})});
    auto model = fixture.makePipelineModel();
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    std::vector<std::string> estimates;
    QObject::connect(model.get(), &ProjectViewModel::estimatedTimeChanged, model.get(),
                     [&] { estimates.push_back(model->estimatedTime()); });
    ASSERT_TRUE(generate(*model));
    EXPECT_THAT(estimates, ElementsAre("Recognition: about 2.0 s", "Loading the model: usually 1 min 12 s", "Recognition: about 2.0 s"));
    EXPECT_THAT(logTexts(*model), Contains("Длительность речи для обработки: 2.0 с; оценка распознавания: 2.0 с"));
}

// Failures before the clips: each one's message, nothing left behind.
TEST(GenerationPipelineFailureTest, FailuresOfTheModelTheFolderAndTheProjectEndTheRun)
{
    struct Row {
        std::string name;
        // Breaks one thing after the project has loaded, so that the generation meets the failure
        // and not the load.
        std::function<void(PipelineFixture&, const fs::path& project)> arrange;
        std::string error;
    };
    // An error text may end in "*", for messages with a path or a system text in them; a lone "*"
    // accepts any message, but there has to be one.
    const std::vector<Row> rows = {
        {"no model folder is found", [](PipelineFixture& f, const fs::path&) { f.discovery.set({}); },
         "Модель распознавания Small не найдена. Установите её командой scripts/get-model в ~/.local/share/Velmora Subtitles/Models."},
        {"the project disappears before it is read", [](PipelineFixture&, const fs::path& project) { fs::remove(project); },
         "Файл не найден: *"},
        {"the private temporary folder cannot be had",
         [](PipelineFixture& f, const fs::path&) {
             // A plain file takes the folder's path, so no working folder can be created beneath
             // it.
             fs::remove_all(f.temporary);
             writeText(f.temporary, "a file where the folder belongs");
         },
         "*"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineFixture fixture;
        auto model = fixture.makePipelineModel();
        fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)})});
        const auto project = fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}});
        ASSERT_TRUE(projecttest::loadProject(*model, project));
        // Must stay between the load and the run: before the load, removing the project file would
        // already make the load fail.
        row.arrange(fixture, project);
        ASSERT_TRUE(generate(*model));
        ASSERT_TRUE(model->errorMessage().has_value());
        EXPECT_TRUE(sameLines({*model->errorMessage()}, {row.error})) << *model->errorMessage();
        EXPECT_EQ(model->status(), "Не получилось создать субтитры");
        EXPECT_THAT(logTexts(*model).back(), testing::StartsWith("ОШИБКА: "));
        EXPECT_EQ(model->editorStage(), EditorStage::settings);
        EXPECT_FALSE(model->showModelPreparationPopup());
        // None of these failures may reach the engine; they all end the run before the first clip.
        EXPECT_TRUE(fixture.recognition.calls().empty());
        // In the row that puts a file in the folder's place there is no folder to list.
        if (fs::is_directory(fixture.temporary)) {
            EXPECT_TRUE(fixture.leftovers().empty());
        }
    }
}

TEST_F(GenerationPipelineTest, AFailedPreparationClosesTheOverlayAndEndsTheRun)
{
    // Set before the load, so that a preparation started at any later point fails.
    fixture.recognition.failPreparation = true;
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    std::vector<bool> popups;
    QObject::connect(model.get(), &ProjectViewModel::showModelPreparationPopupChanged, model.get(),
                     [&] { popups.push_back(model->showModelPreparationPopup()); });
    ASSERT_TRUE(generate(*model));
    // Exactly one opening and one closing: a failed load must not leave the overlay covering the
    // window.
    EXPECT_THAT(popups, ElementsAre(true, false));
    EXPECT_EQ(model->errorMessage(), "the model folder is gone");
    EXPECT_EQ(logTexts(*model).back(), "ОШИБКА: the model folder is gone");
    EXPECT_TRUE(fixture.recognition.calls().empty());
    EXPECT_TRUE(fixture.leftovers().empty());
}

// A full disk at the temporary folder: every export fails, the clips are skipped.
TEST_F(GenerationPipelineTest, AFullDiskSkipsTheClipsAndLeavesNoWorkingFolder)
{
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)}), saying({timing("два", 0.0F, 0.4F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "3s"},
                                                                       {"B", pipelineMedia() / "speech.wav", "5s", "0s", "3s"}})));
    // Writing beyond a process's file size limit raises SIGXFSZ, whose default action ends the
    // process. Ignored, the write fails with an error instead, much as on a full disk.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    {
        // The limit covers the whole process, so the project is written before it and the block
        // holds nothing but the run. The earlier signal handling returns after the block.
        const testsupport::FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(generate(*model));
    }
    std::signal(SIGXFSZ, previous);
    // A failed export is no error of the run, which goes on to the next clip. With both clips
    // skipped there are no words, and the run ends with the same message as for silent clips.
    EXPECT_EQ(model->errorMessage(), "Речь не распознана — проверьте язык и звук клипов.");
    const auto texts = logTexts(*model);
    // The phrase "на этапе обработки" tells these skips from those of the media check in step 1:
    // the files were readable, and the failure came later.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& line) {
                                return line.starts_with("ПРОПУЩЕН клип «") && line.find("на этапе обработки: ") != std::string::npos;
                            }),
              2);
    // The export comes before recognition, so a clip without audio never gets to the engine.
    EXPECT_TRUE(fixture.recognition.calls().empty());
    EXPECT_TRUE(fixture.leftovers().empty());
}

TEST_F(GenerationPipelineTest, FiveHundredOneSecondClipsAreAllRecognised)
{
    std::vector<ClipSpec> clips;
    std::vector<ClipScript> script;
    for (int index = 0; index < 500; ++index) {
        // Clip i starts at 2 * i seconds and lasts one, which leaves a second of gap after each.
        // Words of neighbouring clips therefore stay in titles of their own: 500 clips, 500
        // titles.
        ClipSpec clip{"C", pipelineMedia() / "speech.wav", std::to_string(index * 2), "1s", "1s"};
        clip.name.append(std::to_string(index));
        clip.offset.append("s");
        clips.push_back(clip);
        script.push_back(saying({timing("слово", 0.1F, 0.5F)}));
    }
    fixture.recognition.script(script);
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject(clips)));
    const auto observed = observe(*model);
    // 500 exports: minutes under the sanitizers.
    ASSERT_TRUE(generate(*model, 600'000));
    EXPECT_EQ(model->status(), "Проверьте 500 субтитров");
    EXPECT_EQ(model->recognizedWords().size(), 500U);
    // The last clip, number 499, starts at 998 s and its word comes 0.1 s later. An offset error
    // that grew with each clip would show here.
    EXPECT_NEAR(model->recognizedWords().back().start, 998.1, 1e-6);
    // Three values before the clips (0.02, 0.05, 0.1), one at the start of each of the 500 clips,
    // then 0.9 and 1.0.
    EXPECT_EQ(observed->progress.size(), 505U);
    EXPECT_TRUE(fixture.leftovers().empty());
}

// A link inside the working folder is removed, not followed.
TEST_F(GenerationPipelineTest, TheWorkingFolderIsRemovedWithoutFollowingLinks)
{
    // Beside the temporary folder and not in it, so that the cleanup has no reason of its own to
    // touch it.
    const auto outside = fixture.folder / "outside";
    fs::create_directories(outside);
    writeText(outside / "keep.txt", "kept");
    fixture.recognition.script({saying({timing("раз", 0.0F, 0.4F)})});
    ASSERT_TRUE(projecttest::loadProject(*model, fixture.writeProject({{"A", pipelineMedia() / "speech.wav", "0s", "0s", "2s"}})));
    // At step 4 the clip's audio has been exported, so the working folder exists and the loop
    // finds it. Before step 3 there might be nothing to put the link in.
    onLogLine(*model, "ШАГ 4/7", [&] {
        for (const auto& entry : fs::directory_iterator(fixture.temporary)) {
            fs::create_directory_symlink(outside, entry.path() / "link");
        }
    });
    ASSERT_TRUE(generate(*model));
    EXPECT_TRUE(fixture.leftovers().empty());
    // Together with the empty leftovers this shows that the link went and its target stayed: a
    // removal that followed the link would have deleted this file.
    EXPECT_EQ(readFile(outside / "keep.txt"), "kept");
}

} // namespace
} // namespace velmora::app
