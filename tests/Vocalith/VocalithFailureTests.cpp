// Failures that reach the engine's callers name their cause: an inner step
// that gives no result still hands its reason to the message the caller sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptedStages.hpp"
#include "TokenizerFixtures.hpp"
#include "Vocalith/AudioFrameSink.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace vocalith {
namespace {

namespace fs = std::filesystem;

// A sink that has no room for any read.
class FullSink final : public AudioFrameSink {
public:
    // Throws a plain standard exception, not a WhisperError, so the test shows that the processor
    // translates it and keeps its text. The resampling ends here, before anything is appended.
    void prepare(double, int, std::size_t) override { throw std::length_error("no room left for the converted audio"); }
    void append(std::span<const float>) override {}
};

TEST(VocalithFailureTest, TheMessageCarriesTheCause)
{
    testsupport::TemporaryFolder temporary;
    const fs::path missing = temporary.path() / "missing.wav";
    const fs::path noise = temporary.path() / "noise.wav";
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the engine opens the file.
    std::ofstream(noise) << "not audio at all";
    const fs::path stereo = temporary.path() / "stereo.wav";
    mediafixtures::writePCMWav(stereo, 44100, 2, 0.5, [](int, double) { return 0.1f; });
    const fs::path brokenTokenizer = temporary.path() / "tokenizer";
    testing::writeTokenizerFiles(brokenTokenizer);
    // The full set of tokenizer files was written first and just this one is replaced, so the
    // broken JSON is the sole reason for the load to fail.
    std::ofstream(brokenTokenizer / "tokenizer.json", std::ios::trunc) << "{ not json";
    const fs::path noConfig = temporary.path() / "no-config";
    // The false leaves out tokenizer_config.json, the file the last case expects to be reported
    // missing.
    testing::writeTokenizerFiles(noConfig, false);

    testing::ScriptedEngine scripted;
    // Opens the file anew on each call, so each resampling case reads from the start whatever an
    // earlier one consumed.
    const auto resample = [&](double rate, AudioFrameSink& sink) {
        platform::AudioFile file = platform::AudioFile::open(stereo);
        (void)AudioProcessor::resampleFile(file, rate, 1, AudioInputConfig::SumChannels{}, std::nullopt, 1024, sink);
    };
    // The test never creates the "base" folder, so the folder passed in is the one place a
    // tokenizer could come from.
    const auto loadTokenizerFrom = [&](const fs::path& folder) {
        (void)ModelUtilities::loadTokenizer(ModelVariant::tiny, temporary.path() / "base", {folder}, false, nullptr);
    };

    // The failing step is stored as a function so that it runs inside the try block below and not
    // while the table is built. The lambdas capture the locals above by reference and must run
    // before this test returns.
    struct Case {
        std::string name;
        std::function<void()> fail;
        WhisperError::Case kind;
        std::vector<std::string> parts; // the generic text first, then the cause
    };
    const std::vector<Case> cases{
        {"missing file",
         [&] { (void)scripted.engine->transcribe(missing.string()); },
         WhisperError::Case::loadAudioFailed,
         {"Resource path does not exist", missing.string()}},
        {"file that is not audio",
         [&] { (void)scripted.engine->transcribe(noise.string()); },
         WhisperError::Case::loadAudioFailed,
         {noise.string(), "Invalid data found"}},
        {"language detection without samples",
         [&] { (void)scripted.engine->detectLangauge({}); },
         WhisperError::Case::transcriptionFailed,
         {"Audio samples are nil", "startIndex is outside the buffer size", "0 samples"}},
        {"language detection whose decoder answers nothing",
         [&] {
             // The flag stays set on the shared scripted engine. The cases after this one do not
             // decode, so they are unaffected; a new case that needs a decoder answer belongs
             // before it.
             scripted.decoder->answersNothing = true;
             (void)scripted.engine->detectLangauge(std::vector<float>(16000, 0.1f));
         },
         WhisperError::Case::decodingFailed,
         {"Language detection failed", "Unable to decode logits from the model output"}},
        {"resampling to a rate that is no whole number",
         [&] {
             // The rate 15999.5 is refused before the sink matters, so an ordinary sink is enough
             // here.
             PCMBufferSink sink;
             resample(15999.5, sink);
         },
         WhisperError::Case::audioProcessingFailed,
         {"Failed to create output audio format", "15999.5"}},
        {"resampling into a sink without room",
         [&] {
             FullSink sink;
             resample(16000, sink);
         },
         WhisperError::Case::audioProcessingFailed,
         {"Failed to create output buffer", "no room left for the converted audio"}},
        {"local tokenizer that is no JSON",
         [&] { loadTokenizerFrom(brokenTokenizer); },
         WhisperError::Case::tokenizerUnavailable,
         {"No usable tokenizer", (brokenTokenizer / "tokenizer.json").string(), "not valid JSON"}},
        {"local tokenizer without its configuration",
         [&] { loadTokenizerFrom(noConfig); },
         WhisperError::Case::tokenizerUnavailable,
         {"No usable tokenizer", (noConfig / "tokenizer_config.json").string() + " is missing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
            // Reached when the step returns normally. An exception of another type is not caught
            // here: it leaves the loop and fails the test, and the trace names the case.
            ADD_FAILURE() << "no failure";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            for (const std::string& part : c.parts) {
                // Each part is searched for separately, so the wording between the generic text
                // and the cause may change, but neither may be lost.
                EXPECT_NE(error.message().find(part), std::string::npos) << error.message() << "\n  lacks: " << part;
            }
        }
    }
}

} // namespace
} // namespace vocalith
