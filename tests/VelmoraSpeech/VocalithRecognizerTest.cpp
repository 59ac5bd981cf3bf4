#include "VelmoraSpeech/VocalithRecognizer.hpp"

#include <cmath>
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include "VelmoraSpeech/SpeechFolders.hpp"
#include "VelmoraSpeech/TranscriptionEngine.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperModelGenerator.hpp"

namespace velmora::speech {
namespace {

namespace fs = std::filesystem;

mediafixtures::Signal voiceLike()
{
    return [](int, double t) {
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.5 * t);
        return static_cast<float>(envelope * 0.3 * std::sin(2 * std::numbers::pi * 220 * t));
    };
}

// The generated model in the user's models folder, prepared by the real engine.
TEST(VocalithRecognizerTest, PreparesTheUserModelAndTranscribesAClipFile)
{
    testsupport::TemporaryFolder dataHome;
    const testsupport::ScopedEnvironment variable("XDG_DATA_HOME", dataHome.path().string());
    const fs::path modelFolder = *SpeechFolders::modelsFolder() / "openai_whisper-tiny-generated";
    velmora::tools::WhisperModelGenerator::writeModelFolder(modelFolder, velmora::tools::WhisperModelConfig::tiny());
    const fs::path clip = dataHome.path() / "clip.m4a";
    mediafixtures::writeMediaFile(clip, mediafixtures::mediaFile("ipod", {mediafixtures::audioTrack("aac", 48000, 2, 2.0, voiceLike())}));

    TranscriptionEngine engine("small", modelFolder);
    const ModelPreparationMetrics metrics = engine.prepare();
    EXPECT_FALSE(metrics.reused);
    EXPECT_GT(metrics.modelLoading, 0.0);

    // Random weights may recognise nothing; the road must hold end to end.
    for (const SpokenWord& word : engine.transcribe(clip, std::nullopt)) EXPECT_FALSE(word.text.empty());
}

} // namespace
} // namespace velmora::speech
