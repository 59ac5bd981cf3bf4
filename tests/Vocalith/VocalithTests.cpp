// The engine over the generated tiny model: construction and model life
// cycle, files transcribed end to end, and bad input that leaves the engine
// usable.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "TinyModelFolder.hpp"
#include "Vocalith/AudioEncoder.hpp"
#include "Vocalith/FeatureExtractor.hpp"
#include "Vocalith/ModelDownloading.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/ResultWriter.hpp"
#include "Vocalith/TextDecoder.hpp"
#include "Vocalith/Vocalith.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/FakeModelRepository.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace vocalith {
namespace {

namespace fs = std::filesystem;
using kestrow::ModelState;
using testing::linkTinyModel;
using testing::tinyModelFolder;

// An absent load leaves the decision to the engine, which then loads a given folder during
// construction. Passing false gives an engine in the unloaded state whose life cycle the test
// drives itself.
VocalithConfig localConfig(const fs::path& folder, std::optional<bool> load = std::nullopt)
{
    VocalithConfig config;
    config.modelFolder = folder.string();
    config.load = load;
    return config;
}

// The engine made once for the tests that only transcribe.
Vocalith& sharedEngine()
{
    // Built on the first call and kept until the program ends, so the models load once for these
    // tests. Since it outlives each test, callbacks that capture a test's locals must be cleared
    // before that test returns.
    static Vocalith engine(localConfig(tinyModelFolder()));
    return engine;
}

// A voice-like signal: two tones under a slow envelope.
mediafixtures::Signal speechLike()
{
    // The int argument is ignored, so the signal depends on time alone. The envelope moves between
    // 0 and 1 one and a half times a second, and the tones add up to at most 0.4, so no sample is
    // clipped.
    return [](int, double t) {
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.5 * t);
        return static_cast<float>(envelope *
                                  (0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 1400 * t)));
    };
}

// With the default amplitude of 0 this is pure silence, and zero seconds give an empty vector. Two
// seconds are 32,000 samples at 16 kHz.
std::vector<float> samples(double seconds, float amplitude = 0.0f)
{
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = amplitude * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    return audio;
}

WhisperError whisperErrorOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const WhisperError& error) {
        return error;
    }
    ADD_FAILURE() << "no WhisperError";
    return WhisperError::initializationError("none");
}

TEST(VocalithTest, ConstructionLoadsTheFolderModelsAndTokenizer)
{
    const Vocalith engine(localConfig(tinyModelFolder()));

    EXPECT_EQ(engine.modelState(), ModelState::loaded);
    // 51,865 logits and an encoder width the table does not name.
    EXPECT_EQ(engine.modelVariant(), ModelVariant::base);
    ASSERT_NE(engine.tokenizer(), nullptr);
    // The decoder must hold the very same tokenizer object, since the comparison is of pointers
    // and not of contents.
    EXPECT_EQ(engine.textDecoder->tokenizer, engine.tokenizer());
    EXPECT_TRUE(engine.textDecoder->isModelMultilingual);
    EXPECT_NE(engine.textDecoder->prefillData, nullptr);
    const auto& timings = engine.currentTimings();
    EXPECT_GT(timings.encoderLoadTime, 0.0);
    EXPECT_GT(timings.decoderLoadTime, 0.0);
    EXPECT_GT(timings.tokenizerLoadTime, 0.0);
    // The total spans the whole load, so it may exceed the sum of the three parts but not fall
    // below it.
    EXPECT_GE(timings.modelLoading, timings.encoderLoadTime + timings.decoderLoadTime + timings.tokenizerLoadTime);
}

TEST(VocalithTest, LifeCycleStatesReachTheCallbackInOrder)
{
    Vocalith engine(localConfig(tinyModelFolder(), false));
    EXPECT_EQ(engine.modelState(), ModelState::unloaded);
    EXPECT_EQ(engine.tokenizer(), nullptr);
    std::vector<std::pair<std::optional<ModelState>, ModelState>> changes;
    // Installed after construction, so the first change recorded is the one that starts the
    // prewarming.
    engine.modelStateCallback = [&](std::optional<ModelState> old, ModelState state) { changes.emplace_back(old, state); };

    engine.prewarmModels();
    // Prewarming loads the models and lets them go again, so the extractor holds none afterwards.
    // The cast reaches the member of the concrete class, which the engine's pointer type does not
    // offer.
    EXPECT_EQ(std::dynamic_pointer_cast<FeatureExtractor>(engine.featureExtractor)->model, nullptr);
    engine.loadModels(false);
    engine.unloadModels();

    // The new state of each pair is the old state of the next, so a skipped, repeated or reordered
    // change breaks the chain.
    const std::vector<std::pair<std::optional<ModelState>, ModelState>> expected{
        {ModelState::unloaded, ModelState::prewarming}, {ModelState::prewarming, ModelState::prewarmed},
        {ModelState::prewarmed, ModelState::loading},   {ModelState::loading, ModelState::loaded},
        {ModelState::loaded, ModelState::unloading},    {ModelState::unloading, ModelState::unloaded}};
    EXPECT_EQ(changes, expected);
    EXPECT_GT(engine.currentTimings().prewarmLoadTime, 0.0);
    EXPECT_GE(engine.currentTimings().modelLoading, engine.currentTimings().prewarmLoadTime);
    // Unloading releases the models but keeps the tokenizer.
    EXPECT_NE(engine.tokenizer(), nullptr);

    // Unloading left the timings in place; clearState is what sets them back to zero.
    engine.clearState();
    EXPECT_EQ(engine.currentTimings().prewarmLoadTime, 0.0);
    EXPECT_EQ(engine.currentTimings().modelLoading, 0.0);
}

TEST(VocalithTest, FolderWithoutPrefillModelLoads)
{
    testsupport::TemporaryFolder temporary;
    // The set names the entries to leave out of the folder. The prefill model is optional: without
    // it the engine still reaches the loaded state and the decoder has no prefill data.
    linkTinyModel(temporary.path(), {"TextDecoderContextPrefill.mlmodelc"});
    const Vocalith engine(localConfig(temporary.path()));
    EXPECT_EQ(engine.modelState(), ModelState::loaded);
    EXPECT_EQ(engine.textDecoder->prefillData, nullptr);
}

// One incomplete model folder: the entries missing from it, and the error kind and start of the
// message that construction must give.
struct BadFolderCase {
    const char* name;
    std::set<std::string> without;
    WhisperError::Case kind;
    std::string message; // "{folder}" stands for the folder's path
};

class VocalithBadFolderTest : public ::testing::TestWithParam<BadFolderCase> {};

TEST_P(VocalithBadFolderTest, ConstructionFailsWithTheFirstProblem)
{
    testsupport::TemporaryFolder temporary;
    linkTinyModel(temporary.path(), GetParam().without);
    // Closed repository roads: a missing tokenizer is never fetched from the network.
    const auto error = whisperErrorOf([&] { Vocalith engine(localConfig(temporary.path()), nullptr, nullptr); });
    std::string message = GetParam().message;
    // Eight is the length of "{folder}". The path is known only at run time because each case gets
    // a temporary folder of its own.
    if (const auto at = message.find("{folder}"); at != std::string::npos) message.replace(at, 8, temporary.path().string());
    EXPECT_EQ(error.kind(), GetParam().kind);
    // Compares just the beginning, so the engine may add further detail after the expected text.
    EXPECT_EQ(error.message().substr(0, message.size()), message);
}

// In the second case two models are missing and the error names the mel model, which fixes the
// order of the checks. The last argument gives each case its own name in the test output; such
// names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VocalithBadFolderTest,
                         ::testing::Values(BadFolderCase{"noEncoder",
                                                         {"AudioEncoder.mlmodelc"},
                                                         WhisperError::Case::modelsUnavailable,
                                                         "Model file not found at {folder}/AudioEncoder.mlmodelc"},
                                           BadFolderCase{"noMelNorEncoder",
                                                         {"AudioEncoder.mlmodelc", "MelSpectrogram.mlmodelc"},
                                                         WhisperError::Case::modelsUnavailable,
                                                         "Model file not found at {folder}/MelSpectrogram.mlmodelc"},
                                           // No tokenizer files and no repository client to fetch them with.
                                           BadFolderCase{"noTokenizer",
                                                         {"tokenizer.json", "tokenizer_config.json"},
                                                         WhisperError::Case::tokenizerUnavailable,
                                                         ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tiny model's tokenizer with one special token given another id, in every place the
// files name it.
void writeTokenizerWithMovedId(const fs::path& folder, const std::string& token, std::int64_t id)
{
    nlohmann::json tokenizer = nlohmann::json::parse(testsupport::readFile(tinyModelFolder() / "tokenizer.json"));
    // added_tokens is an array of objects, so the entry has to be found by its content, while the
    // vocabulary below is keyed by the token itself.
    for (auto& added : tokenizer["added_tokens"]) {
        if (added["content"] == token) added["id"] = id;
    }
    if (tokenizer["model"]["vocab"].contains(token)) tokenizer["model"]["vocab"][token] = id;
    // Indexing a missing key of a mutable JSON object inserts null, so is_object() has to come
    // first; a tokenizer without a post-processor then skips this step.
    if (auto& post = tokenizer["post_processor"];
        post.is_object() && post.contains("special_tokens") && post["special_tokens"].contains(token)) {
        // The braces make a one-element array, the form in which this entry lists its ids.
        post["special_tokens"][token]["ids"] = {id};
    }
    // The callers leave tokenizer.json out when they link the tiny model, so this creates a new
    // file in the folder instead of writing through to the shared one.
    std::ofstream(folder / "tokenizer.json") << tokenizer.dump();
}

// A special id the decoder has no logit for would fail every window (or, for the end token,
// never end one): refused at load, with the tokenizer's error.
TEST(VocalithTest, SpecialTokensBeyondTheDecodersVocabularyAreRefusedAtLoad)
{
    // The decoder has 51,865 logits, so valid ids run from 0 to 51,864 and both ids here lie
    // beyond them.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {{"<|endoftext|>", 60000}, {"<|startoftranscript|>", 150364}};
    for (const auto& [token, id] : cases) {
        SCOPED_TRACE(token);
        testsupport::TemporaryFolder temporary;
        linkTinyModel(temporary.path(), {"tokenizer.json"});
        writeTokenizerWithMovedId(temporary.path(), token, id);
        const auto error = whisperErrorOf([&] { Vocalith engine(localConfig(temporary.path()), nullptr, nullptr); });
        EXPECT_EQ(error.kind(), WhisperError::Case::tokenizerUnavailable);
        EXPECT_NE(error.message().find("id " + std::to_string(id) + " is outside the text decoder's vocabulary of 51865 tokens"),
                  std::string::npos)
            << error.message();
    }
    // A tokenizer given before the models load is checked as well.
    testsupport::TemporaryFolder temporary;
    linkTinyModel(temporary.path(), {"tokenizer.json"});
    writeTokenizerWithMovedId(temporary.path(), "<|endoftext|>", 60000);
    Vocalith engine(localConfig(tinyModelFolder(), false));
    // Loading the tokenizer by itself succeeds, as it knows nothing of the decoder. The refusal
    // comes from loadModels, which is therefore the one call wrapped in the error check.
    engine.setTokenizer(ModelUtilities::loadTokenizer(engine.modelVariant(), std::nullopt, {temporary.path()}, false, nullptr, {}));
    EXPECT_EQ(whisperErrorOf([&] { engine.loadModels(false); }).kind(), WhisperError::Case::tokenizerUnavailable);
}

TEST(VocalithTest, CorruptModelFailsWithTheLoadersError)
{
    testsupport::TemporaryFolder temporary;
    linkTinyModel(temporary.path(), {"TextDecoder.mlmodelc"});
    // A real copy is made of this one model because its program is overwritten next; through a
    // link the damage would reach the folder the other tests share.
    fs::copy(tinyModelFolder() / "TextDecoder.mlmodelc", temporary.path() / "TextDecoder.mlmodelc", fs::copy_options::recursive);
    std::ofstream(temporary.path() / "TextDecoder.mlmodelc" / "model.mil") << "program(1.0) { garbage";
    // A model that is present but unreadable keeps the loader's own error type, unlike a missing
    // one, which is reported as a WhisperError.
    EXPECT_THROW(Vocalith engine(localConfig(temporary.path())), platform::coreml::MLModelError);
}

TEST(VocalithTest, WithoutAFolderTheModelMustComeFromARepository)
{
    VocalithConfig config;
    // With neither a folder nor permission to download, construction still succeeds and leaves the
    // engine without models. The failure comes with the first attempt to load.
    config.download = false;
    Vocalith engine(config);
    EXPECT_EQ(engine.modelFolder, std::nullopt);
    const auto notSet = whisperErrorOf([&] { engine.loadModels(false); });
    EXPECT_EQ(notSet.message(), "Model folder is not set.");

    config.download = true;
    // With downloading allowed, the constructor itself looks for the model, so here the missing
    // client makes construction fail.
    const auto noClient = whisperErrorOf([&] { Vocalith downloading(config, nullptr, nullptr); });
    EXPECT_EQ(noClient.kind(), WhisperError::Case::modelsUnavailable);
    // rfind with position 0 looks at the start of the string alone, which makes this a prefix
    // check; the cause after "Error: " is left open.
    EXPECT_EQ(noClient.message().rfind("Model not found. Please check the model or repo name and try again.\nError: ", 0), 0u);
}

TEST(VocalithTest, WithoutAFolderTheRecommendedModelIsDownloadedAndLoaded)
{
    const std::string repo = "owner/models";
    testsupport::FakeModelRepository repository{repo};
    testsupport::TemporaryFolder generated;
    // A complete model folder is generated and served by the fake repository, so the download and
    // the load that follows run for real without an outside server.
    velmora::tools::WhisperModelGenerator::writeModelFolder(generated / "openai_whisper-tiny", velmora::tools::WhisperModelConfig::tiny());
    repository.addFolder(generated / "openai_whisper-tiny", "openai_whisper-tiny/");
    // This machine's row of the repository's table recommends "tiny".
    const nlohmann::json row = {{"identifiers", {ModelDownloading::deviceName()}},
                                {"models", {{"default", "tiny"}, {"supported", {"tiny"}}}}};
    repository.addFile("config.json", nlohmann::json{{"name", repo}, {"version", "1"}, {"device_support", {row}}}.dump());

    testsupport::TemporaryFolder cache;
    VocalithConfig config;
    config.modelRepo = repo;
    config.modelEndpoint = repository.endpoint();
    config.downloadBase = cache.path();
    config.load = true;
    const Vocalith engine(config);

    // The download lands below the base folder under "models", then the repository name, then the
    // model's folder.
    EXPECT_EQ(engine.modelFolder, cache / "models" / repo / "openai_whisper-tiny");
    EXPECT_EQ(engine.modelState(), ModelState::loaded);
    EXPECT_NE(engine.tokenizer(), nullptr);
}

// The download's failures became modelsUnavailable, a stopped one too.
TEST(VocalithTest, AStoppedDownloadEndsTheConstructionWithTheCancellationError)
{
    const std::string repo = "owner/models";
    testsupport::FakeModelRepository repository{repo};
    repository.addFile("openai_whisper-tiny/weights.bin", std::string(4096, 'w'));
    // The held file keeps the download from finishing, so the stop is certain to arrive while it
    // is still running.
    repository.setBehaviour("openai_whisper-tiny/weights.bin", testsupport::FakeModelRepository::Behaviour::held);
    testsupport::TemporaryFolder cache;
    VocalithConfig config;
    config.model = "tiny";
    config.modelRepo = repo;
    config.modelEndpoint = repository.endpoint();
    config.downloadBase = cache.path();
    std::stop_source stop;
    // Waits until the request for the weights hangs before it stops, so the outcome does not
    // depend on timing. The thread is declared after the stop source and joins when destroyed, so
    // the source is still alive whenever the thread uses it.
    std::jthread canceller([&] {
        repository.loopback().waitUntilHeld();
        stop.request_stop();
    });
    EXPECT_THROW(Vocalith engine(config, stop.get_token()), platform::CancellationError);
}

TEST(VocalithTest, NewTokenizerReachesTheDecoderAtOnce)
{
    // The engine stays unloaded on purpose: handing over a tokenizer, or clearing it with null,
    // must reach the decoder without waiting for a load.
    Vocalith engine(localConfig(tinyModelFolder(), false));
    const auto tokenizer = sharedEngine().tokenizer();
    engine.setTokenizer(tokenizer);
    EXPECT_EQ(engine.textDecoder->tokenizer, tokenizer);
    engine.setTokenizer(nullptr);
    EXPECT_EQ(engine.textDecoder->tokenizer, nullptr);
}

// The parameter is the file extension, which also decides how the test file is written.
class VocalithFileTest : public ::testing::TestWithParam<const char*> {};

// Random weights decode whatever they decode; what holds for any weights is checked.
TEST_P(VocalithFileTest, FileIsTranscribedEndToEnd)
{
    constexpr double length = 4.0;
    testsupport::TemporaryFolder temporary;
    const fs::path file = temporary.path() / (std::string("speech.") + GetParam());
    if (std::string(GetParam()) == "wav") {
        // Recorded at 44,100 Hz here and at 48,000 Hz in the other branch, in two channels each
        // time, so both formats have to be converted before the engine can use them.
        mediafixtures::writePCMWav(file, 44100, 2, length, speechLike());
    } else {
        mediafixtures::writeMediaFile(file,
                                      mediafixtures::mediaFile("ipod", {mediafixtures::audioTrack("aac", 48000, 2, length, speechLike())}));
    }
    Vocalith& engine = sharedEngine();
    std::vector<TranscriptionState> states;
    // Both callbacks write to vectors of this test, which is why they are cleared right after the
    // transcription.
    engine.transcriptionStateCallback = [&](TranscriptionState state) { states.push_back(state); };
    std::vector<std::vector<TranscriptionSegment>> discovered;
    engine.segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) { discovered.push_back(segments); };

    // The random weights end a window at once, with a first token far below
    // any threshold, unless the end token is kept out and the checks are off.
    const std::vector<std::int64_t> noEnd{engine.tokenizer()->specialTokens().endToken};
    // With the end token suppressed, sampleLength is what bounds the decoding. The absent
    // thresholds keep the quality checks from rejecting what random weights produce.
    const auto results = engine.transcribe(file.string(), DecodingOptions({.language = "en",
                                                                           .sampleLength = 40,
                                                                           .wordTimestamps = true,
                                                                           .supressTokens = noEnd,
                                                                           .compressionRatioThreshold = std::nullopt,
                                                                           .logProbThreshold = std::nullopt,
                                                                           .firstTokenLogProbThreshold = std::nullopt,
                                                                           .noSpeechThreshold = std::nullopt}));
    engine.transcriptionStateCallback = nullptr;
    engine.segmentDiscoveryCallback = nullptr;

    EXPECT_EQ(states, (std::vector{TranscriptionState::convertingAudio, TranscriptionState::transcribing, TranscriptionState::finished}));
    ASSERT_EQ(results.size(), 1u);
    const auto& result = *results[0];
    EXPECT_EQ(result.language(), "en");
    const auto timings = result.timings();
    EXPECT_GT(timings.audioLoading, 0.0);
    EXPECT_GT(timings.modelLoading, 0.0);
    // Four seconds fit into one 30-second window, so the encoder runs once.
    EXPECT_EQ(timings.totalEncodingRuns, 1);
    EXPECT_GT(timings.encoding, 0.0);
    EXPECT_GT(timings.logmels, 0.0);
    EXPECT_GT(timings.totalDecodingLoops, 0.0);
    EXPECT_GT(timings.fullPipeline, 0.0);
    // Encoded audio need not come back with exactly the same number of samples, hence the margin
    // of 0.05 seconds.
    EXPECT_NEAR(timings.inputAudioSeconds, length, 0.05);

    float previousEnd = 0.0f;
    const auto segments = result.segments();
    EXPECT_FALSE(segments.empty());
    for (const auto& segment : segments) {
        // Segments may touch but not overlap. The millisecond of slack here and for the words
        // allows for float rounding.
        EXPECT_GE(segment.start, previousEnd - 0.001f);
        EXPECT_GT(segment.end, segment.start);
        EXPECT_LE(segment.end, length + 0.001);
        ASSERT_TRUE(segment.words.has_value());
        for (const auto& word : *segment.words) {
            EXPECT_GE(word.start, segment.start - 0.001f);
            EXPECT_LE(word.end, segment.end + 0.001f);
        }
        previousEnd = segment.end;
    }
    std::size_t discoveredCount = 0;
    for (const auto& window : discovered) discoveredCount += window.size();
    // The callback gets the segments window by window; a segment reported twice, or left out,
    // would make the totals differ.
    EXPECT_EQ(discoveredCount, segments.size());
}

// Each extension becomes a test of its own, so a failure shows which format it belongs to.
INSTANTIATE_TEST_SUITE_P(Formats, VocalithFileTest, ::testing::Values("wav", "m4a"));

TEST(VocalithTest, FileThatCannotBeReadStopsAtConvertingAudio)
{
    testsupport::TemporaryFolder temporary;
    std::ofstream(temporary.path() / "noise.wav") << "not audio at all";
    Vocalith& engine = sharedEngine();
    // One path does not exist and the other holds plain text, so both the lookup and the audio
    // reading fail once.
    for (const fs::path& file : {temporary.path() / "missing.wav", temporary.path() / "noise.wav"}) {
        std::vector<TranscriptionState> states;
        engine.transcriptionStateCallback = [&](TranscriptionState state) { states.push_back(state); };
        const auto error = whisperErrorOf([&] { (void)engine.transcribe(file.string()); });
        EXPECT_EQ(error.kind(), WhisperError::Case::loadAudioFailed) << file;
        // Neither transcribing nor finished may follow: a caller watching the states sees the work
        // stop where it failed.
        EXPECT_EQ(states, std::vector{TranscriptionState::convertingAudio});
    }
    engine.transcriptionStateCallback = nullptr;
    EXPECT_GT(engine.currentTimings().audioLoading, 0.0);
    EXPECT_NE(engine.transcribeFirst(samples(2.0, 0.2f)), nullptr);
}

TEST(VocalithTest, ShortEmptyAndSilentAudioGiveResultsWithoutFailing)
{
    Vocalith& engine = sharedEngine();
    // Audio of up to one second gives a result with no segments, not a null pointer, and so does
    // an empty array.
    for (const double length : {0.0, 0.5, 1.0}) {
        const auto result = engine.transcribeFirst(samples(length, 0.2f));
        ASSERT_NE(result, nullptr) << length;
        EXPECT_TRUE(result->segments().empty()) << length;
        EXPECT_EQ(result->text(), "");
    }
    // Three seconds are long enough to be transcribed, so the encoder runs even though each sample
    // is zero.
    const auto silent = engine.transcribeFirst(samples(3.0));
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->timings().totalEncodingRuns, 1);
}

TEST(VocalithTest, CancelledTranscriptionLeavesTheEngineUsable)
{
    Vocalith& engine = sharedEngine();
    std::stop_source source;
    // The stop is requested before the call, so the transcription has to notice it by itself at
    // its start or soon after.
    source.request_stop();
    const auto before = engine.progress();
    EXPECT_THROW((void)engine.transcribe(samples(2.0, 0.2f), std::nullopt, {}, {}, source.get_token()), platform::CancellationError);
    // A cancelled run also ends with a new progress object, so a caller should ask for it again
    // and not keep the old pointer.
    EXPECT_NE(engine.progress(), before);
    EXPECT_NE(engine.transcribeFirst(samples(2.0, 0.2f)), nullptr);
}

// Language detection turned every failure into decodingFailed, a stop too.
TEST(VocalithTest, AStopDuringLanguageDetectionEndsItWithTheCancellationError)
{
    // Requests the stop once the encoder has run, so that it reaches the decoder.
    struct StoppingEncoder : AudioEncoder {
        // A member, so that the test can take the token from the encoder that will request the
        // stop.
        std::stop_source source;
        using AudioEncoder::encodeFeatures;
        // An override hides the base class's other overloads of the same name; the using
        // declaration above keeps them visible.
        std::optional<platform::coreml::MLMultiArray> encodeFeatures(const platform::coreml::MLMultiArray& features,
                                                                     std::stop_token stop) override
        {
            // The real encoding runs first, while no stop is requested yet, and its result is
            // returned unchanged. Stopping earlier would end the work in the encoder and leave the
            // decoder's handling of a stop untested.
            auto encoded = AudioEncoder::encodeFeatures(features, std::move(stop));
            source.request_stop();
            return encoded;
        }
    };
    // Test and engine share this encoder, which lets the test read its token after the engine was
    // built.
    const auto encoder = std::make_shared<StoppingEncoder>();
    VocalithConfig config = localConfig(tinyModelFolder());
    config.audioEncoder = encoder;
    Vocalith engine(config);
    EXPECT_THROW((void)engine.detectLangauge(samples(2.0, 0.2f), encoder->source.get_token()), platform::CancellationError);
}

TEST(VocalithTest, CancellationWhileDecodingEndsTheTranscription)
{
    Vocalith& engine = sharedEngine();
    std::stop_source source;
    // Keeping the end token out, and the first-token check off, prevents the window from ending
    // before the progress callback has had a chance to run.
    const std::vector<std::int64_t> noEnd{engine.tokenizer()->specialTokens().endToken};
    const DecodingOptions options({.language = "en", .supressTokens = noEnd, .firstTokenLogProbThreshold = std::nullopt});
    EXPECT_THROW((void)engine.transcribe(
                     samples(2.0, 0.2f), options,
                     [&](const TranscriptionProgress&) {
                         // The stop comes from inside the decoding. The callback gives no answer
                         // of its own, so the token is what ends the run.
                         source.request_stop();
                         return std::optional<bool>();
                     },
                     {}, source.get_token()),
                 platform::CancellationError);
    EXPECT_NE(engine.transcribeFirst(samples(2.0, 0.2f)), nullptr);
}

// Files transcribed on worker threads.
TEST(VocalithThreadTest, SeveralFilesGiveOneOutcomeEachInPathOrder)
{
    testsupport::TemporaryFolder temporary;
    const fs::path first = temporary.path() / "first.wav";
    const fs::path third = temporary.path() / "third.wav";
    // Two and three seconds long, so the durations below show whether each outcome stands at its
    // own path. The path between them is never created.
    mediafixtures::writePCMWav(first, 16000, 1, 2.0, speechLike());
    mediafixtures::writePCMWav(third, 16000, 1, 3.0, speechLike());
    Vocalith& engine = sharedEngine();
    std::vector<TranscriptionState> states;
    engine.transcriptionStateCallback = [&](TranscriptionState state) { states.push_back(state); };
    const auto outcomes =
        engine.transcribeWithResults(std::vector<std::string>{first.string(), (temporary.path() / "none.wav").string(), third.string()});
    engine.transcriptionStateCallback = nullptr;

    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(outcomes[1]));
    // Getting the results throws if that file failed, so a wrong kind of outcome fails the test
    // here.
    const auto lengthOf = [&](std::size_t i) {
        return std::get<std::vector<std::shared_ptr<TranscriptionResult>>>(outcomes[i]).at(0)->timings().inputAudioSeconds;
    };
    EXPECT_NEAR(lengthOf(0), 2.0, 0.01);
    EXPECT_NEAR(lengthOf(2), 3.0, 0.01);
    // The states describe the whole call: each comes once for three files, and finished is reached
    // although one file could not be read.
    EXPECT_EQ(states, (std::vector{TranscriptionState::convertingAudio, TranscriptionState::transcribing, TranscriptionState::finished}));
}

TEST(VocalithTest, FinishedTaskLeavesAFreshProgress)
{
    Vocalith& engine = sharedEngine();
    const auto before = engine.progress();
    (void)engine.transcribeFirst(samples(2.0, 0.2f));
    // The finished run's progress is replaced by another object that starts from zero, ready for
    // the next task.
    EXPECT_NE(engine.progress(), before);
    EXPECT_EQ(engine.progress()->completedUnitCount(), 0);
}

TEST(VocalithTest, LanguageDetectionAnswersAWhisperLanguage)
{
    testsupport::TemporaryFolder temporary;
    const fs::path file = temporary.path() / "speech.wav";
    mediafixtures::writePCMWav(file, 16000, 1, 2.0, speechLike());
    Vocalith& engine = sharedEngine();
    const auto detected = engine.detectLanguage(file.string());
    EXPECT_FALSE(detected.language.empty());
    // The language answered must be among those given a probability, whichever one the random
    // weights favour.
    EXPECT_TRUE(detected.langProbs.contains(detected.language));
    const auto missing = whisperErrorOf([&] { (void)engine.detectLanguage((temporary.path() / "none.wav").string()); });
    // The whole message is compared, so the path has to follow the text directly.
    EXPECT_EQ(missing.message(), "Resource path does not exist " + (temporary.path() / "none.wav").string());
}

TEST(VocalithTest, WrittenSubtitlesReadBack)
{
    Vocalith& engine = sharedEngine();
    const auto result = engine.transcribeFirst(samples(3.0, 0.2f), DecodingOptions({.language = "en"}));
    ASSERT_NE(result, nullptr);
    testsupport::TemporaryFolder temporary;
    const std::string folder = temporary.path().string();
    // The three writers get the same folder and base name, and each adds its own extension, so the
    // files do not collide.
    WriteJSON(folder).write(*result, "out");
    WriteSRT(folder).write(*result, "out");
    WriteVTT(folder).write(*result, "out");

    const auto json = nlohmann::json::parse(std::ifstream(temporary.path() / "out.json"));
    EXPECT_EQ(json.at("text"), result->text());
    EXPECT_EQ(json.at("segments").size(), result->segments().size());
    const std::string srt = testsupport::readFile(temporary / "out.srt");
    const std::string vtt = testsupport::readFile(temporary / "out.vtt");
    // A WebVTT file has to begin with this word, so finding it elsewhere would not be enough.
    EXPECT_EQ(vtt.rfind("WEBVTT", 0), 0u);
    for (const auto& segment : result->segments()) {
        // Builds the start of each cue as SubRip writes it, with hours and a comma before the
        // milliseconds: a segment at 0 seconds gives "00:00:00,000 --> ".
        const std::string cue = WriteSRT(folder).formatTime(segment.start, true, ",") + " --> ";
        EXPECT_NE(srt.find(cue), std::string::npos) << cue;
    }
}

} // namespace
} // namespace vocalith
