/*
 * Checks the engine's single-threaded contract by preparing or transcribing against a scripted
 * factory and then reading back what reached it. The preparation tests follow one handle through
 * its states: nothing created yet, prepared, reused, or failed and fresh again. The transcription
 * tests start from an unprepared handle, so each of them also goes through the implicit
 * preparation before the recognizer is called. The factory is declared before the engine in these
 * tests because the engine's creation callback points back into it.
 */
#include "VelmoraSpeech/TranscriptionEngine.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VelmoraSpeech/TranscriptionError.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/VelmoraSpeech/ScriptedRecognizer.hpp"

namespace velmora::speech {
namespace {

using testing::ScriptedFactory;

// Runs one whole preparation and returns its statuses in the order they came; an empty result
// means that the callback was never called.
std::vector<ModelPreparationStatus> recordStatuses(TranscriptionEngine& engine)
{
    std::vector<ModelPreparationStatus> statuses;
    engine.prepare([&](const ModelPreparationStatus& status) { statuses.push_back(status); });
    return statuses;
}

std::shared_ptr<vocalith::TranscriptionResult> resultWith(std::vector<vocalith::TranscriptionSegment> segments)
{
    return std::make_shared<vocalith::TranscriptionResult>("", std::move(segments), "ru", vocalith::TranscriptionTimings{});
}

TEST(TranscriptionEngineTest, CreatesNoEngineUntilPrepared)
{
    ScriptedFactory scripted;
    TranscriptionEngine engine("small", std::nullopt, scripted.factory());
    EXPECT_EQ(engine.model(), "small");
    // Building the handle must stay cheap: the factory runs on the first prepare or transcribe,
    // not in the constructor.
    EXPECT_EQ(scripted.creations(), 0);
}

TEST(TranscriptionEngineTest, StatusesNameTheRoadToTheModel)
{
    using Kind = ModelPreparationStatus::Kind;
    // Only the first status depends on the folder: without one the model is announced as
    // downloading, with one as a check of local files. The two later statuses are the same on both
    // roads.
    struct Case {
        std::optional<std::filesystem::path> folder;
        Kind first;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Kind::downloading},
        {std::filesystem::path("/models/small"), Kind::checkingLocalFiles},
    };
    for (const auto& c : cases) {
        ScriptedFactory scripted;
        TranscriptionEngine engine("small", c.folder, scripted.factory());
        EXPECT_EQ(recordStatuses(engine),
                  (std::vector<ModelPreparationStatus>{{c.first, "small"}, {Kind::loadingIntoMemory, "small"}, {Kind::ready, "small"}}));
    }
}

TEST(TranscriptionEngineTest, ConfigurationLoadsTheFolderQuietlyAndDownloadsIntoTheUserModels)
{
    // Set before the engine exists, so the download folder is derived from this value whenever the
    // engine reads it: /data/home plus the application's own subfolders.
    const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", "/data/home");
    ScriptedFactory scripted;
    TranscriptionEngine engine("small", std::filesystem::path("/models/small"), scripted.factory());
    engine.prepare();

    ASSERT_EQ(scripted.configs().size(), 1u);
    // A copy, since configs() returns a temporary vector that is gone after this statement. The
    // size assertion above keeps front() off an empty vector.
    const vocalith::VocalithConfig config = scripted.configs().front();
    EXPECT_EQ(config.model, "small");
    EXPECT_EQ(config.modelFolder, "/models/small");
    EXPECT_EQ(config.downloadBase, std::filesystem::path("/data/home/Velmora Subtitles/Models"));
    EXPECT_FALSE(config.verbose);
    EXPECT_EQ(config.logLevel, kestrow::Logging::LogLevel::error);
    // Left unset rather than false, so the choice stays with the engine library; a change to an
    // explicit value would fail here.
    EXPECT_FALSE(config.prewarm.has_value());
    EXPECT_FALSE(config.load.has_value());
    EXPECT_TRUE(config.download);
    EXPECT_FALSE(config.useBackgroundDownloadSession);
    EXPECT_FALSE(config.modelRepo.has_value());
    EXPECT_FALSE(config.tokenizerFolder.has_value());
}

TEST(TranscriptionEngineTest, SecondPreparationReusesTheFirstWithoutStatus)
{
    ScriptedFactory scripted;
    TranscriptionEngine engine("small", std::nullopt, scripted.factory());
    const ModelPreparationMetrics first = engine.prepare();
    EXPECT_FALSE(first.reused);
    EXPECT_EQ(first.modelLoading, 1.5);
    EXPECT_EQ(first.encoderLoading, 0.25);
    EXPECT_EQ(first.decoderLoading, 0.5);
    EXPECT_EQ(first.tokenizerLoading, 0.125);

    EXPECT_TRUE(recordStatuses(engine).empty());
    // The total is measured time and can't be written down as a constant, so the expectation
    // starts from the first result. Reuse keeps the four load times, such as 1.5 for the model,
    // but reports a total of 0 because nothing was loaded this time.
    ModelPreparationMetrics expected = first;
    expected.total = 0;
    expected.reused = true;
    EXPECT_EQ(engine.prepare(), expected);
    EXPECT_EQ(scripted.creations(), 1);
}

TEST(TranscriptionEngineTest, FailedPreparationLeavesTheHandleFreshForANewOne)
{
    ScriptedFactory scripted;
    scripted.failWith("model files damaged");
    TranscriptionEngine engine("small", std::nullopt, scripted.factory());
    std::vector<ModelPreparationStatus> statuses;
    EXPECT_THROW(engine.prepare([&](const ModelPreparationStatus& status) { statuses.push_back(status); }), std::runtime_error);
    // Both statuses before ready are delivered even though the factory throws: downloading, then
    // loading into memory.
    EXPECT_EQ(statuses.size(), 2u) << "no ready text after a failure";

    // Clearing the message lets the same handle succeed. All three statuses appear again and the
    // factory is called a second time, which shows that the failure was not remembered.
    scripted.failWith("");
    EXPECT_EQ(recordStatuses(engine).size(), 3u);
    EXPECT_EQ(scripted.creations(), 2);
}

TEST(TranscriptionEngineTest, TranscribeOnAFreshHandlePreparesThenBuildsWords)
{
    ScriptedFactory scripted;
    vocalith::TranscriptionSegment segment;
    segment.start = 0.5f;
    segment.end = 1.0f;
    // The recognizer's word carries a leading space, and the expected SpokenWord has none. The
    // numbers 0.5, 1.0 and 0.75 are exact in binary, so the float values compare equal after
    // widening to double.
    segment.words = std::vector<vocalith::WordTiming>{{.word = " привет", .start = 0.5f, .end = 1.0f, .probability = 0.75f}};
    scripted.recognizer->results = {resultWith({segment})};
    TranscriptionEngine engine("small", std::nullopt, scripted.factory());

    const std::vector<SpokenWord> words = engine.transcribe("/clips/clip 1.m4a", "ru");

    EXPECT_EQ(words, (std::vector<SpokenWord>{SpokenWord("привет", 0.5, 1.0, 0.75f)}));
    EXPECT_EQ(scripted.creations(), 1);
    EXPECT_EQ(scripted.recognizer->audioPaths, (std::vector<std::string>{"/clips/clip 1.m4a"}));
}

// Leaving detection off for an absent language made the engine prompt with
// English and decode every clip as English.
TEST(TranscriptionEngineTest, AbsentLanguageTurnsDetectionOnAndAGivenCodeReachesTheEngine)
{
    // Detection is the opposite of having a language: absent gives true, "ru" and "en" give false.
    // English is listed as well, so that an explicit "en" is not treated like an absent language.
    struct Case {
        std::optional<std::string> language;
        bool detectLanguage;
    };
    const std::vector<Case> cases = {{std::nullopt, true}, {"ru", false}, {"en", false}};
    for (const auto& c : cases) {
        ScriptedFactory scripted;
        TranscriptionEngine engine("small", std::nullopt, scripted.factory());
        engine.transcribe("/clips/a.m4a", c.language);

        // Stops the test before front() if the recognizer was not called exactly once.
        ASSERT_EQ(scripted.recognizer->options.size(), 1u);
        const vocalith::DecodingOptions& options = scripted.recognizer->options.front();
        EXPECT_EQ(options.language, c.language);
        EXPECT_EQ(options.detectLanguage, c.detectLanguage) << c.language.value_or("absent");
        EXPECT_EQ(options.task, vocalith::DecodingTask::transcribe);
        EXPECT_TRUE(options.wordTimestamps);
        EXPECT_TRUE(options.usePrefillPrompt);
        EXPECT_FALSE(options.skipSpecialTokens);
        EXPECT_EQ(options.concurrentWorkerCount, 16);
    }
}

TEST(TranscriptionEngineTest, PreparationThatLeftNoEngineFailsTranscriptionAsModelNotLoaded)
{
    // The factory succeeds but hands back a null pointer, so preparation itself raises no factory
    // error. Transcription must notice the missing recognizer and report it instead of calling
    // through null.
    TranscriptionEngine engine("small", std::nullopt,
                               [](const vocalith::VocalithConfig&, std::stop_token) { return std::shared_ptr<SpeechRecognizer>(); });
    try {
        engine.transcribe("/clips/a.m4a", std::nullopt);
        FAIL() << "expected modelNotLoaded";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), TranscriptionError::Case::modelNotLoaded);
    }
}

TEST(TranscriptionEngineTest, EngineFailureOfATranscriptionPassesUnchanged)
{
    // Preparation succeeds here and only the decode throws, which separates this path from a
    // failed preparation. Expecting the exact standard type shows that the error is not wrapped in
    // another one.
    struct FailingRecognizer : testing::ScriptedRecognizer {
        std::vector<std::shared_ptr<vocalith::TranscriptionResult>> transcribe(const std::string&, const vocalith::DecodingOptions&,
                                                                               std::stop_token) override
        {
            throw std::invalid_argument("unreadable audio");
        }
    };
    TranscriptionEngine engine("small", std::nullopt,
                               [](const vocalith::VocalithConfig&, std::stop_token) { return std::make_shared<FailingRecognizer>(); });
    EXPECT_THROW(engine.transcribe("/clips/a.m4a", "ru"), std::invalid_argument);
}

} // namespace
} // namespace velmora::speech
