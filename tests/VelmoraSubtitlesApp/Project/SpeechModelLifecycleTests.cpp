/*
 * Drives a project view model through finding a speech model, loading it in the background and
 * recording the outcome. A launch runs discovery, picks a folder, caches one engine under a key
 * and starts a load on another thread; that load stays open until it is cancelled or the test ends
 * it by its number. Outcomes return through the main thread's event queue, so the tests pump
 * events before they look at the state. Watchdog and popup timers move only when the fixture's
 * clock is advanced. The last test uses the real discovery and engine on a generated model folder.
 */
#include "VelmoraSubtitlesApp/Project/SpeechModelLifecycle.hpp"

#include "VelmoraSpeech/SpeechFolders.hpp"
#include "VelmoraSubtitlesApp/AppVersion.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tools/WhisperModelGenerator.hpp"

#include "tests/VelmoraSubtitlesApp/Project/LifecycleTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using projecttest::logged;
using projecttest::logTexts;
using projecttest::smallModel;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Access = ProjectLifecycleTestAccess;

// Both folders end in the same name and stand for the model small, so only the parent folder
// within the key tells A's engine from B's.
const std::string folderA = "/models/openai_whisper-small";
const std::string folderB = "/other/openai_whisper-small";
const std::string keyA = "small|" + folderA;
const std::string keyB = "small|" + folderB;

// Gives each test a new model whose discovery reports folder A as the single find. Making the
// model discovers nothing yet, so a test can still change the result before it launches or
// refreshes.
class SpeechModelLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.discovery.set({smallModel(folderA)});
        model = fixture.makeModel();
    }
    // Covers loads that the test has already ended as well, so ending one twice has to be
    // harmless. A test may also have reset the model itself; resetting the empty pointer then does
    // nothing.
    void TearDown() override
    {
        // A handle that ignores stops waits for its held preparations when it goes.
        for (std::size_t index = 0; index < fixture.speech.folders().size(); ++index) {
            fixture.speech.end(index);
        }
        model.reset();
    }

    // Returns once the launch request has reported back, which is not when the load ends: a
    // started load is still open then and may not even have reached fixture.speech, hence
    // waitForCalls in the tests. The callback also comes when the launch starts nothing. A failed
    // assertion leaves this helper, not the test that called it.
    void launch()
    {
        bool done = false;
        model->prepareSpeechModelAtLaunch([&done] { done = true; });
        ASSERT_TRUE(projecttest::processEventsUntil([&] { return done; }));
    }
    // Runs discovery alone: what it logs is the availability and the models found, with no line
    // about a load. Tests that want a newly found folder loaded call launch() afterwards.
    void refresh()
    {
        bool done = false;
        model->refreshModelAvailability([&done] { done = true; });
        ASSERT_TRUE(projecttest::processEventsUntil([&] { return done; }));
    }
    // Matches from the start of the message, so it relies on logTexts giving lines without their
    // time. The prefix sets what is counted: "АУДИТ Core ML: подготовка" takes in both watchdog
    // lines but not the header, which goes on with "приложение".
    [[nodiscard]] long count(const std::string& prefix) const
    {
        const auto texts = logTexts(*model);
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) { return text.starts_with(prefix); });
    }

    // Declared first and so destroyed last: the model is built from it and uses its clock, store
    // and speech loads.
    projecttest::LifecycleFixture fixture;
    std::unique_ptr<ProjectViewModel> model;
};

// One row per discovery: what it returns, which folder is used, the log.
struct DiscoveryRow {
    std::string name;
    std::vector<speech::DiscoveredWhisperModel> found;
    // Empty when no model named small was found; the map of discovered models must then be empty
    // too.
    std::optional<std::string> chosen;
    std::string availability;
    // In the order of discovery, including a folder that lost the choice. A model of another name
    // leaves no line.
    std::vector<std::string> modelLines;
};

// The built-in model wins wherever it stands in the list; among the others the last one wins, so
// /a/small followed by /b/small gives /b/small. A lone base model counts as nothing found.
TEST_F(SpeechModelLifecycleTest, DiscoveryChoosesTheFolderAndLogsWhatItKept)
{
    const std::string builtIn = "встроена в приложение";
    const std::vector<DiscoveryRow> rows = {
        {"built-in first",
         {smallModel("/app/small", builtIn), smallModel("/x/small", "Spokenly")},
         "/app/small",
         "Установлено: small",
         {"Модель small: встроена в приложение, 487.7 MB, /app/small", "Модель small: Spokenly, 487.7 MB, /x/small"}},
        {"built-in last",
         {smallModel("/x/small", "Spokenly"), smallModel("/app/small", builtIn)},
         "/app/small",
         "Установлено: small",
         {"Модель small: Spokenly, 487.7 MB, /x/small", "Модель small: встроена в приложение, 487.7 MB, /app/small"}},
        {"later wins",
         {smallModel("/a/small", "Spokenly"), smallModel("/b/small", "Velmora Subtitles")},
         "/b/small",
         "Установлено: small",
         {"Модель small: Spokenly, 487.7 MB, /a/small", "Модель small: Velmora Subtitles, 487.7 MB, /b/small"}},
        {"other names only", {smallModel("/a/base", "Spokenly", "base")}, std::nullopt, "Совместимых Vocalith-моделей не найдено", {}},
        {"nothing", {}, std::nullopt, "Совместимых Vocalith-моделей не найдено", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixture.discovery.set(row.found);
        // One model serves all rows, so its log keeps growing. This count cuts off what the start
        // and the earlier rows wrote, leaving exactly the lines of this refresh.
        const auto before = model->logLines().size();
        refresh();
        const auto& discovered = Access::discovered(*model);
        if (row.chosen) {
            ASSERT_EQ(discovered.size(), 1U);
            EXPECT_EQ(discovered.at("small").folder, *row.chosen);
        } else {
            EXPECT_TRUE(discovered.empty());
        }
        EXPECT_EQ(model->modelAvailability(), row.availability);
        std::vector<std::string> lines = logTexts(*model);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        // Availability comes first, then the models. Comparing the whole list also catches an
        // extra, missing or reordered line.
        std::vector<std::string> expected = {row.availability};
        expected.insert(expected.end(), row.modelLines.begin(), row.modelLines.end());
        EXPECT_EQ(lines, expected);
    }
}

// An empty discovery leaves no cached engine behind, so the second launch has nothing to reuse and
// looks again: two launches, two discovery calls, no load.
TEST_F(SpeechModelLifecycleTest, WithoutAModelTheLaunchStartsNothingAndDiscoversAgainNextTime)
{
    fixture.discovery.set({});
    launch();
    EXPECT_EQ(model->modelAvailability(), "Совместимых Vocalith-моделей не найдено");
    EXPECT_FALSE(Access::cachedKey(*model));
    EXPECT_FALSE(Access::backgroundPreparationRuns(*model));
    launch();
    EXPECT_EQ(fixture.discovery.calls(), 2);
    EXPECT_TRUE(fixture.speech.folders().empty());
}

// The setting holds application paths, and those that exist are named without their extension, in
// the order of the setting: of Resolve, Missing and Spokenly, two are logged.
TEST_F(SpeechModelLifecycleTest, OtherSpeechApplicationsFromTheSettingsAreLoggedWhenPresent)
{
    const auto resolve = fixture.folder / "DaVinci Resolve.app";
    const auto spokenly = fixture.folder / "Spokenly.app";
    std::filesystem::create_directories(resolve);
    std::filesystem::create_directories(spokenly);
    fixture.store->setStringArray(SpeechModelLifecycle::otherApplicationsKey,
                                  {resolve.string(), (fixture.folder / "Missing.app").string(), spokenly.string()});
    refresh();
    EXPECT_EQ(count("Обнаружены приложения: "), 1);
    EXPECT_TRUE(
        logged(*model, "Обнаружены приложения: DaVinci Resolve, Spokenly. Их закрытые модели не используются без проверки формата."));

    // With no listed path present the refresh writes no such line at all, so the count stays at
    // the one from before.
    fixture.store->setStringArray(SpeechModelLifecycle::otherApplicationsKey, {(fixture.folder / "Missing.app").string()});
    refresh();
    EXPECT_EQ(count("Обнаружены приложения: "), 1);
}

// The key is the model's name, a bar and the normalised folder, or "download" in its place when no
// folder is given. Equal keys must return the same engine, as a new one would have to load the
// model again.
TEST_F(SpeechModelLifecycleTest, TheEngineIsCachedByItsNormalisedKey)
{
    const auto [first, firstKey] = model->transcriptionEngine(std::filesystem::path(folderA));
    EXPECT_EQ(firstKey, keyA);
    model->markTranscriptionEnginePrepared(keyA, {.total = 1.0});
    // The closing slash, the "." and the "x/.." pair drop out, so both spellings come to keyA and
    // find the cached engine.
    for (const std::string& spelling : std::vector<std::string>{folderA + "/", "/models/./x/../openai_whisper-small"}) {
        const auto [again, againKey] = model->transcriptionEngine(std::filesystem::path(spelling));
        EXPECT_EQ(again, first) << spelling;
        EXPECT_EQ(againKey, keyA);
    }
    EXPECT_EQ(Access::preparedKey(*model), keyA);

    // One engine is cached at a time. Asking for another key replaces it, and the prepared mark
    // goes too, since it belonged to the engine that was replaced.
    const auto [download, downloadKey] = model->transcriptionEngine(std::nullopt);
    EXPECT_EQ(downloadKey, "small|download");
    EXPECT_NE(download, first);
    EXPECT_FALSE(Access::preparedKey(*model));
    EXPECT_EQ(download->model(), "small");
}

// A generation that asks for the model while the launch is still loading it waits for that load
// instead of starting its own, and both callers then report the same outcome.
TEST_F(SpeechModelLifecycleTest, OnePreparationServesTheLaunchAndALaterRequest)
{
    launch();
    fixture.speech.waitForCalls(1);
    ASSERT_TRUE(Access::backgroundPreparationRuns(*model));
    // The preparation's first step may already have been reported by now.
    EXPECT_THAT(model->modelAvailability(), testing::AnyOf("Загружаем small в память…", "Загружаем модель «small» в память…"));
    EXPECT_TRUE(logged(*model, "Ранняя фоновая загрузка модели small началась при запуске приложения"));

    // A second launch request while it runs starts nothing and logs nothing.
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return logged(*model, "Фоновая модель: Загружаем модель «small» в память…"); }));
    // Taken after the step line has arrived from the worker; taken earlier, that late line would
    // look like one written by the second launch.
    const auto lines = model->logLines().size();
    launch();
    EXPECT_EQ(model->logLines().size(), lines);

    // The generation's own request joins the running preparation.
    auto [engine, key] = model->transcriptionEngine(std::filesystem::path(folderA));
    std::optional<speech::ModelPreparationMetrics> joined;
    std::thread generation([&, engine = engine] { joined = engine->prepare(); });
    // The load may end only once the generation is seen waiting. Ended sooner, prepare() could
    // find the work already finished, and the test would not show two callers sharing one running
    // load.
    while (engine->preparationWaiterCount() == 0) {
        std::this_thread::yield();
    }
    fixture.speech.end(0);
    generation.join();
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return Access::preparedKey(*model).has_value(); }));
    // The event loop has already recorded the background outcome, so this is a second report under
    // the same key. The duration line must still appear just once.
    model->markTranscriptionEnginePrepared(key, *joined);

    EXPECT_THAT(fixture.speech.folders(), ElementsAre(folderA));
    EXPECT_EQ(Access::preparedKey(*model), keyA);
    EXPECT_FALSE(Access::backgroundPreparationRuns(*model));
    EXPECT_FALSE(Access::watchdogRuns(*model));
    EXPECT_EQ(count("Core ML загружен за "), 1);
    EXPECT_EQ(count("Ранняя фоновая загрузка"), 1);
    EXPECT_TRUE(logged(*model, "Фоновая модель: Проверка файлов локальной модели «small»…"));
    EXPECT_TRUE(logged(*model, "Фоновая модель: Загружаем модель «small» в память…"));
    EXPECT_EQ(model->modelAvailability(), "Установлено: small · загружена в память");
    EXPECT_TRUE(fixture.store->hasValue("modelLoadDuration.small.v1"));

    // Prepared: a later launch does nothing.
    const auto after = model->logLines().size();
    launch();
    EXPECT_EQ(model->logLines().size(), after);
}

// While the model is working, the launch gives up before discovery, which shows as zero calls and
// an unchanged log. It still runs its callback; otherwise launch() would time out.
TEST_F(SpeechModelLifecycleTest, TheLaunchDoesNothingWhileAGenerationRuns)
{
    Access::setWorking(*model, true);
    const auto lines = model->logLines();
    launch();
    EXPECT_EQ(fixture.discovery.calls(), 0);
    EXPECT_EQ(model->logLines(), lines);
}

// Time counts from the launch on the fixture's clock: nothing at 89 s, one line at 90, a second at
// 180, and no more even at 1180 s.
TEST_F(SpeechModelLifecycleTest, TheWatchdogWritesItsLinesAt90And180Seconds)
{
    launch();
    fixture.speech.waitForCalls(1);
    EXPECT_TRUE(
        logged(*model, "АУДИТ Core ML: приложение " + AppVersion::current() + " (—); источник " + folderA + "; предыдущего замера нет"));
    fixture.clock.advance(89s);
    EXPECT_EQ(count("АУДИТ Core ML: подготовка"), 0);
    fixture.clock.advance(1s);
    EXPECT_TRUE(logged(*model, "АУДИТ Core ML: подготовка идёт 90 с; ожидаем завершения ANE/Core ML"));
    EXPECT_EQ(count("АУДИТ Core ML: подготовка превысила"), 0);
    fixture.clock.advance(90s);
    EXPECT_TRUE(
        logged(*model, "АУДИТ Core ML: подготовка превысила 180 с; возможна повторная или зависшая специализация Apple Neural Engine"));
    fixture.clock.advance(1000s);
    EXPECT_EQ(count("АУДИТ Core ML: подготовка"), 2);
}

// The old duration is stored before the launch because the header is written when the load starts.
// The load ends at 60 s, ahead of the first threshold; the 300 s that follow pass both thresholds,
// so silence proves that the watchdog was stopped.
TEST_F(SpeechModelLifecycleTest, AFinishedPreparationEndsTheWatchdogAndTheNextHeaderNamesItsDuration)
{
    fixture.store->setReal("modelLoadDuration.small.v1", 38.2);
    launch();
    EXPECT_EQ(count("АУДИТ Core ML: приложение"), 1);
    EXPECT_TRUE(logged(*model, "АУДИТ Core ML: приложение " + AppVersion::current() + " (—); источник " + folderA +
                                   "; предыдущая загрузка 38.2 с"));
    fixture.clock.advance(60s);
    fixture.speech.end(0);
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return Access::preparedKey(*model).has_value(); }));
    EXPECT_FALSE(Access::watchdogRuns(*model));
    fixture.clock.advance(300s);
    EXPECT_EQ(count("АУДИТ Core ML: подготовка"), 0);
}

// A background failure goes to the log and the availability text but sets no error message. It
// leaves neither a prepared mark nor a running watchdog, so the next launch can load the same
// folder again.
TEST_F(SpeechModelLifecycleTest, AFailedPreparationIsLoggedAndTheNextOneSucceeds)
{
    launch();
    fixture.speech.end(0, "файл модели повреждён");
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return !Access::backgroundPreparationRuns(*model); }));
    EXPECT_EQ(model->modelAvailability(), "Не удалось загрузить small");
    EXPECT_TRUE(logged(*model, "ОШИБКА фоновой загрузки модели: файл модели повреждён"));
    EXPECT_FALSE(Access::preparedKey(*model));
    EXPECT_FALSE(Access::watchdogRuns(*model));
    EXPECT_FALSE(model->errorMessage());

    launch();
    // Loads are numbered in the order they began: the failed one keeps 0 and the second attempt is
    // 1.
    fixture.speech.end(1);
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return Access::preparedKey(*model) == keyA; }));
    EXPECT_THAT(fixture.speech.folders(), ElementsAre(folderA, folderA));
    EXPECT_EQ(model->modelAvailability(), "Установлено: small · загружена в память");
}

// The launch after the refresh asks for keyB, which cancels A's load and starts B's. The state
// checked after that is B's: its key is cached and its load runs, but nothing is prepared until
// load 1 ends.
TEST_F(SpeechModelLifecycleTest, ANewFolderCancelsTheRunningPreparation)
{
    launch();
    fixture.speech.waitForCalls(1);
    fixture.discovery.set({smallModel(folderB)});
    refresh();
    launch();
    fixture.speech.waitForCalls(2);
    EXPECT_TRUE(logged(*model, "Фоновая загрузка модели отменена"));
    EXPECT_THAT(fixture.speech.folders(), ElementsAre(folderA, folderB));
    EXPECT_EQ(Access::cachedKey(*model), keyB);
    EXPECT_FALSE(Access::preparedKey(*model));
    EXPECT_TRUE(Access::backgroundPreparationRuns(*model));

    fixture.speech.end(1);
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return Access::preparedKey(*model) == keyB; }));
}

// A cancelled load can still finish with success. Its key no longer matches the cached engine, so
// the result must not mark B prepared, store a duration, write the loaded line or touch the popup.
TEST_F(SpeechModelLifecycleTest, APreparationFinishingAfterItsEngineWasReplacedMarksNothing)
{
    // Lets A's load outlast its cancellation; if it obeyed the stop, there would be no late
    // success to test.
    fixture.speech.ignoreStops = true;
    launch();
    fixture.speech.waitForCalls(1);
    Access::showPopup(*model);
    const auto popupStatus = model->modelPreparationStatus();

    fixture.discovery.set({smallModel(folderB)});
    refresh();
    launch();
    fixture.speech.waitForCalls(2);

    // The replaced load ends late, with success; its handle goes on a worker.
    fixture.speech.end(0);
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return fixture.speech.released(0); }));
    QCoreApplication::processEvents();
    // And an outcome that reaches the bookkeeping with the old key.
    model->markTranscriptionEnginePrepared(keyA, {.total = 3.0});
    // Longer than the 0.4 s after which a completed popup closes: had the old result completed it,
    // the popup would be gone by now.
    fixture.clock.advance(1s);

    EXPECT_EQ(Access::cachedKey(*model), keyB);
    EXPECT_FALSE(Access::preparedKey(*model));
    EXPECT_TRUE(Access::backgroundPreparationRuns(*model));
    EXPECT_TRUE(model->showModelPreparationPopup());
    EXPECT_EQ(model->modelPreparationStatus(), popupStatus);
    EXPECT_EQ(count("Core ML загружен"), 0);
    EXPECT_FALSE(fixture.store->hasValue("modelLoadDuration.small.v1"));

    fixture.speech.end(1);
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return Access::preparedKey(*model) == keyB; }));
    EXPECT_EQ(model->modelPreparationStatus(), "Модель готова — продолжаем создание субтитров");
}

// The first report for an engine stores its duration. The second, 50.0, changes neither the store
// nor the log, so 38.2 stays.
TEST_F(SpeechModelLifecycleTest, MarkingPreparedStoresTheLoadDurationOnceAndNotForAReusedEngine)
{
    const auto [engine, key] = model->transcriptionEngine(std::filesystem::path(folderA));
    model->markTranscriptionEnginePrepared(
        key, {.total = 38.2, .modelLoading = 9, .encoderLoading = 0.25, .decoderLoading = 12.5, .tokenizerLoading = 0.125});
    model->markTranscriptionEnginePrepared(key, {.total = 50.0});
    EXPECT_DOUBLE_EQ(fixture.store->real("modelLoadDuration.small.v1"), 38.2);
    EXPECT_EQ(count("Core ML загружен за "), 1);
    // Values are shown with one decimal: 0.25 becomes 0.2 and 0.125 becomes 0.1. The 9 given as
    // modelLoading does not appear in the line.
    EXPECT_TRUE(logged(*model, "Core ML загружен за 38.2 с: decoder 12.5 с, encoder 0.2 с, tokenizer 0.1 с"));

    // The download engine must be the cached one first, as a report under another key would be
    // ignored. A reused engine is marked prepared without storing a duration, so 38.2 is kept.
    model->transcriptionEngine(std::nullopt);
    model->markTranscriptionEnginePrepared("small|download", {.reused = true});
    EXPECT_DOUBLE_EQ(fixture.store->real("modelLoadDuration.small.v1"), 38.2);
    EXPECT_TRUE(logged(*model, "Используется уже загруженный экземпляр Core ML"));
    EXPECT_EQ(Access::preparedKey(*model), "small|download");
}

// Completing a popup that is not shown changes no text and starts no timer. When it is shown, the
// text changes at once and the close follows on the clock: still open at 399 ms, closed at 400.
TEST_F(SpeechModelLifecycleTest, ThePopupClosesAfterFourTenthsOfASecond)
{
    model->completeModelPreparationPopup();
    EXPECT_EQ(model->modelPreparationStatus(), "Проверяем встроенные модули…");
    EXPECT_EQ(fixture.clock.pendingTimers(), 0U);

    Access::showPopup(*model);
    model->completeModelPreparationPopup();
    EXPECT_EQ(model->modelPreparationStatus(), "Модель готова — продолжаем создание субтитров");
    fixture.clock.advance(399ms);
    EXPECT_TRUE(model->showModelPreparationPopup());
    fixture.clock.advance(1ms);
    EXPECT_FALSE(model->showModelPreparationPopup());
}

// The watchdog and the popup's closing timer can both fall due after the model has gone; 200 s
// passes 0.4, 90 and 180 s. Nothing is asserted, because the failure would be a callback using the
// destroyed model, seen as a crash or a sanitizer report.
TEST_F(SpeechModelLifecycleTest, TimersThatOutliveTheModelDoNothing)
{
    launch();
    Access::showPopup(*model);
    model->completeModelPreparationPopup();
    fixture.speech.end(0);
    model.reset();
    fixture.clock.advance(200s);
}

} // namespace
} // namespace velmora::app

namespace velmora::app {
namespace {

// The real discovery and engine on a generated model in the user's models folder.
TEST(SpeechModelLifecycleRealModelTest, TheLaunchDiscoversAndPreparesTheGeneratedModel)
{
    // Declared before the variables that point to it, so it is removed after they are restored.
    // The variables in turn must be set before modelsFolder() and the model's discovery read them.
    testsupport::TemporaryFolder dataHome;
    const testsupport::ScopedEnvironment variable("XDG_DATA_HOME", dataHome.path().string());
    // Names a folder that is not created here, so that no built-in model is found there and
    // preferred to the generated one.
    const testsupport::ScopedEnvironment noResources("VELMORA_RESOURCES_DIR", (dataHome.path() / "no-resources").string());
    const auto folder = *speech::SpeechFolders::modelsFolder() / "openai_whisper-small";
    tools::WhisperModelGenerator::writeModelFolder(folder, tools::WhisperModelConfig::tiny());

    projecttest::ModelFixture fixture;
    auto model = fixture.make();
    model->prepareSpeechModelAtLaunch();
    // The launch got no callback this time. The prepared mark appears only after the real load has
    // finished and its outcome has passed through the event loop, so it is the thing to wait for.
    ASSERT_TRUE(projecttest::processEventsUntil([&] { return ProjectLifecycleTestAccess::preparedKey(*model).has_value(); }));
    EXPECT_EQ(ProjectLifecycleTestAccess::discovered(*model).at("small").folder, folder);
    EXPECT_EQ(ProjectLifecycleTestAccess::preparedKey(*model), "small|" + folder.string());
    EXPECT_EQ(model->modelAvailability(), "Установлено: small · загружена в память");
    EXPECT_GT(fixture.store->real("modelLoadDuration.small.v1"), 0.0);
    EXPECT_TRUE(logged(*model, "Фоновая модель: Модель готова"));
}

} // namespace
} // namespace velmora::app
