/*
 * Runs the speech engine on a generated model and a synthesised clip. One test follows the whole
 * road from discovery through preparation to transcription. The other puts a stop request inside a
 * chosen stage: a recognizer factory given to the engine swaps in subclassed components, and these
 * share one StopProbe with the test, which passes the probe's token to transcribe() and measures
 * the time since the request.
 */
#include "VelmoraSpeech/VocalithRecognizer.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Foundation/CancellationError.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"
#include "VelmoraSpeech/TranscriptionEngine.hpp"
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"
#include "Vocalith/AudioEncoder.hpp"
#include "Vocalith/FeatureExtractor.hpp"
#include "Vocalith/TextDecoder.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperModelGenerator.hpp"

namespace velmora::speech {
namespace {

namespace fs = std::filesystem;

// A 220 Hz tone whose loudness swells and fades 1.5 times a second. The envelope runs from 0 to 1:
// at t = 1/6 s the slow sine is 1 and the peak is 0.3, at t = 0.5 s it is -1 and the tone is
// silent. The first argument is ignored.
mediafixtures::Signal voiceLike()
{
    return [](int, double t) {
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.5 * t);
        return static_cast<float>(envelope * 0.3 * std::sin(2 * std::numbers::pi * 220 * t));
    };
}

// The generated model, found by discovery in the user's models folder and
// prepared by the real engine.
TEST(VocalithRecognizerTest, PreparesTheDiscoveredUserModelAndTranscribesAClipFile)
{
    testsupport::TemporaryFolder dataHome;
    const testsupport::ScopedEnvironment variable("XDG_DATA_HOME", dataHome.path().string());
    // Nothing creates this folder, so no bundled model can join the single one expected below.
    const testsupport::ScopedEnvironment noResources("VELMORA_RESOURCES_DIR", (dataHome.path() / "no-resources").string());
    // Has to come after XDG_DATA_HOME is set, since modelsFolder() must answer with the temporary
    // folder and not the real user's.
    velmora::tools::WhisperModelGenerator::writeModelFolder(*SpeechFolders::modelsFolder() / "openai_whisper-tiny",
                                                            velmora::tools::WhisperModelConfig::tiny());
    const auto discovered = WhisperModelDiscovery::discover();
    ASSERT_EQ(discovered.size(), 1u);
    EXPECT_EQ(discovered[0].sourceApplication, "Velmora");
    const fs::path modelFolder = discovered[0].folder;
    const fs::path clip = dataHome.path() / "clip.m4a";
    mediafixtures::writeMediaFile(clip, mediafixtures::mediaFile("ipod", {mediafixtures::audioTrack("aac", 48000, 2, 2.0, voiceLike())}));

    TranscriptionEngine engine("small", modelFolder);
    const ModelPreparationMetrics metrics = engine.prepare();
    // This is the first preparation of a new engine, so there is no earlier one to reuse and the
    // model loading takes measurable time.
    EXPECT_FALSE(metrics.reused);
    EXPECT_GT(metrics.modelLoading, 0.0);

    // Random weights may recognise nothing; the road must hold end to end.
    for (const SpokenWord& word : engine.transcribe(clip, std::nullopt)) EXPECT_FALSE(word.text.empty());
}

// Stop requests made from inside the engine's stages, so that each one lands
// in the stage it names.
struct StopProbe {
    std::stop_source source;
    // Steady clock ticks at the moment of the request, atomic because a stage may run on another
    // thread than the test's. It stays 0 if the chosen stage is never reached, and
    // secondsSinceRequest() then gives the clock's whole reading.
    std::atomic<std::chrono::steady_clock::rep> requestedAt{0};

    // The time is stored before the stop is requested, so whoever is woken by the stop already
    // finds it set.
    void stopNow()
    {
        requestedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        source.request_stop();
    }
    [[nodiscard]] double secondsSinceRequest() const
    {
        const std::chrono::steady_clock::duration requested(requestedAt.load());
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch() - requested).count();
    }
};

// Records whether the stage after the audio load ran.
class WatchedFeatureExtractor : public vocalith::FeatureExtractor {
public:
    std::atomic<bool> ran = false;
    std::optional<vocalith::FeatureExtractorOutputType> logMelSpectrogram(const vocalith::AudioProcessorOutputType& audio,
                                                                          std::stop_token stop) override
    {
        // Set before the real work begins, so even an extraction that is cut short counts as
        // having run.
        ran = true;
        return vocalith::FeatureExtractor::logMelSpectrogram(audio, std::move(stop));
    }
};

// Asks for the stop and then carries on into the real encoder. The override neither throws nor
// returns early, so the call ends only if the code under test notices the token itself.
class StoppingEncoder : public vocalith::AudioEncoder {
public:
    explicit StoppingEncoder(StopProbe& probe) : probe_(probe) {}
    using vocalith::AudioEncoder::encodeFeatures;
    std::optional<platform::coreml::MLMultiArray> encodeFeatures(const platform::coreml::MLMultiArray& features,
                                                                 std::stop_token stop) override
    {
        probe_.stopNow();
        return vocalith::AudioEncoder::encodeFeatures(features, std::move(stop));
    }

private:
    StopProbe& probe_;
};

// Stops at the start of language detection or of a window's decoding loop.
class StoppingDecoder : public vocalith::TextDecoder {
public:
    // The flag picks which of the two overrides asks for the stop; the other passes straight
    // through to the base class.
    StoppingDecoder(StopProbe& probe, bool inDetection) : probe_(probe), inDetection_(inDetection) {}
    vocalith::DecodingResult decodeText(const platform::coreml::MLMultiArray& encoderOutput, vocalith::DecodingInputsType& inputs,
                                        vocalith::TokenSampling& sampler, const vocalith::DecodingOptions& options,
                                        const vocalith::TranscriptionCallback& callback, std::stop_token stop) override
    {
        if (!inDetection_) probe_.stopNow();
        return vocalith::TextDecoder::decodeText(encoderOutput, inputs, sampler, options, callback, std::move(stop));
    }
    vocalith::DecodingResult detectLanguage(const platform::coreml::MLMultiArray& encoderOutput, vocalith::DecodingInputsType& inputs,
                                            vocalith::TokenSampling& sampler, const vocalith::DecodingOptions& options, float temperature,
                                            std::stop_token stop) override
    {
        if (inDetection_) probe_.stopNow();
        return vocalith::TextDecoder::detectLanguage(encoderOutput, inputs, sampler, options, temperature, std::move(stop));
    }

private:
    StopProbe& probe_;
    bool inDetection_;
};

// A stop at any stage ends the adaptor's call with the cancellation error,
// soon after the request (the bound is generous: it catches a call that runs
// on to the end of a long stage, not a slow machine).
TEST(VocalithRecognizerTest, AStopAtEachStageEndsTheCallWithTheCancellationError)
{
    enum class Stage { modelLoad, audioLoad, encoder, languageDetection, decoding };
    struct Case {
        const char* name;
        Stage stage;
        std::optional<std::string> language;
    };
    // Only the language detection case leaves the language out, so that the engine has to detect
    // it; the others give "en".
    const std::vector<Case> cases = {
        {"model load", Stage::modelLoad, "en"}, {"audio load", Stage::audioLoad, "en"},
        {"encoder", Stage::encoder, "en"},      {"language detection", Stage::languageDetection, std::nullopt},
        {"decoding", Stage::decoding, "en"},
    };
    testsupport::TemporaryFolder folder;
    const fs::path modelFolder = folder.path() / "openai_whisper-tiny";
    velmora::tools::WhisperModelGenerator::writeModelFolder(modelFolder, velmora::tools::WhisperModelConfig::tiny());
    const fs::path clip = folder.path() / "clip.m4a";
    mediafixtures::writeMediaFile(clip, mediafixtures::mediaFile("ipod", {mediafixtures::audioTrack("aac", 48000, 2, 2.0, voiceLike())}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe, the flag and the extractor live outside the inner block because the factory
        // and the hooked components refer to them, and the engine may still be using these while
        // it is being destroyed.
        StopProbe probe;
        std::atomic<bool> loadCancelled = false;
        const auto featureExtractor = std::make_shared<WatchedFeatureExtractor>();
        {
            // Stands in for the engine's way of making its recognizer. It copies the configuration
            // and replaces only what the stage needs, so the rest of the load is the real one; the
            // watched extractor goes in for every stage.
            const auto factory = [&](const vocalith::VocalithConfig& config, std::stop_token stop) {
                vocalith::VocalithConfig hooked = config;
                hooked.featureExtractor = featureExtractor;
                if (c.stage == Stage::encoder) hooked.audioEncoder = std::make_shared<StoppingEncoder>(probe);
                if (c.stage == Stage::languageDetection || c.stage == Stage::decoding) {
                    hooked.textDecoder = std::make_shared<StoppingDecoder>(probe, c.stage == Stage::languageDetection);
                }
                if (c.stage == Stage::modelLoad) {
                    // The caller leaves; being the last, it stops the preparation, which the load then sees.
                    probe.stopNow();
                    std::mutex mutex;
                    std::unique_lock lock(mutex);
                    // Nobody notifies this condition and its predicate is constantly false, so
                    // only the preparation's own stop token can end the wait. If the last caller's
                    // leaving did not stop the preparation, the test would hang here.
                    std::condition_variable_any().wait(lock, stop, [] { return false; });
                }
                try {
                    return VocalithRecognizer::make(hooked, stop);
                } catch (const platform::CancellationError&) {
                    // Noted here because this exception belongs to the preparation, while the one
                    // checked below comes out of transcribe(). It is thrown on, so the engine sees
                    // the load fail as it would without the hook.
                    loadCancelled = true;
                    throw;
                }
            };
            TranscriptionEngine engine("tiny", modelFolder, factory);
            // With the model prepared beforehand and the stop already requested, transcribe() has
            // no load left to wait for and meets the stop around the audio load.
            if (c.stage == Stage::audioLoad) {
                (void)engine.prepare();
                probe.stopNow();
            }
            EXPECT_THROW((void)engine.transcribe(clip, c.language, probe.source.get_token()), platform::CancellationError);
            EXPECT_LT(probe.secondsSinceRequest(), 10.0);
        }
        // The engine has waited for its preparation to end.
        EXPECT_EQ(loadCancelled.load(), c.stage == Stage::modelLoad);
        // A stop during the audio load ends the call before the audio is ever analysed.
        if (c.stage == Stage::audioLoad) {
            EXPECT_FALSE(featureExtractor->ran.load());
        }
    }
}

} // namespace
} // namespace velmora::speech
