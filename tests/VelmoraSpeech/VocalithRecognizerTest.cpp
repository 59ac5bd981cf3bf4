#include "VelmoraSpeech/VocalithRecognizer.hpp"

#include <cmath>
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include "VelmoraSpeech/SpeechFolders.hpp"
#include "VelmoraSpeech/TranscriptionEngine.hpp"
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"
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

// The generated model, found by discovery in the user's models folder and
// prepared by the real engine.
TEST(VocalithRecognizerTest, PreparesTheDiscoveredUserModelAndTranscribesAClipFile)
{
    testsupport::TemporaryFolder dataHome;
    const testsupport::ScopedEnvironment variable("XDG_DATA_HOME", dataHome.path().string());
    const testsupport::ScopedEnvironment noResources("VELMORA_RESOURCES_DIR", (dataHome.path() / "no-resources").string());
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
    EXPECT_FALSE(metrics.reused);
    EXPECT_GT(metrics.modelLoading, 0.0);

    // Random weights may recognise nothing; the road must hold end to end.
    for (const SpokenWord& word : engine.transcribe(clip, std::nullopt)) EXPECT_FALSE(word.text.empty());
}

} // namespace
} // namespace velmora::speech
