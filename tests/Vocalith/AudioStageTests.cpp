// The log-mel and encoder stages on a generated tiny model, against the plain
// reference computation of the same weights (tolerances of the runtime's own
// parity tests for fp32 compute over fp16 storage: the fp16 outputs cost half
// an fp16 ulp).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <stop_token>
#include <string>
#include <vector>

#include "KestrowCore/Signposter.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/AudioEncoder.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/FeatureExtractor.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperModelGenerator.hpp"
#include "tools/WhisperReference.hpp"

namespace vocalith {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace generator = velmora::tools::WhisperModelGenerator;
namespace reference = velmora::tools::WhisperReference;

// Keeps the generated weights beside the two models written from them, so a stage loaded from the
// folder and the reference computation start from the same numbers.
struct TinyModel {
    testsupport::TemporaryFolder folder;
    velmora::tools::WhisperWeights weights;
    TinyModel() : weights(velmora::tools::WhisperWeightsFactory::make(velmora::tools::WhisperModelConfig::tiny()))
    {
        generator::writeMelSpectrogram(folder / generator::melSpectrogramName, weights);
        generator::writeAudioEncoder(folder / generator::audioEncoderName, weights);
    }
};

// The function-local static is built on the first call and then shared, so the models are
// generated once per process. It is handed out as const because the tests depend on the same files
// and weights.
const TinyModel& tinyModel()
{
    static const TinyModel model;
    return model;
}

// Collects the signpost events of its lifetime.
class SignpostCapture {
public:
    // The collector holds a pointer to this object. That is why copying is deleted and why the
    // destructor must clear the collector; it installs an empty one and does not restore an
    // earlier one.
    SignpostCapture()
    {
        kestrow::Signposter::setCollector([this](const kestrow::SignpostEvent& event) {
            std::lock_guard guard(mutex_);
            events_.push_back(event);
        });
    }
    ~SignpostCapture() { kestrow::Signposter::setCollector({}); }
    SignpostCapture(const SignpostCapture&) = delete;
    SignpostCapture& operator=(const SignpostCapture&) = delete;

    std::vector<kestrow::SignpostEvent> events() const
    {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<kestrow::SignpostEvent> events_;
};

// Expects one begin followed by its own end, paired by a shared id. The size assertion returns
// from this helper only, which protects the indexing below but lets the calling test go on.
void expectOneInterval(const std::vector<kestrow::SignpostEvent>& events, const std::string& category, const std::string& name)
{
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, kestrow::SignpostEvent::Kind::begin);
    EXPECT_EQ(events[1].kind, kestrow::SignpostEvent::Kind::end);
    for (const auto& event : events) {
        EXPECT_EQ(event.subsystem, "com.kestrow.vocalith");
        EXPECT_EQ(event.category, category);
        EXPECT_EQ(event.name, name);
        EXPECT_EQ(event.id, events[0].id);
        EXPECT_EQ(event.message, "");
    }
}

void expectClose(const MLMultiArray& actual, const std::vector<double>& expected, double absolute, double relative)
{
    ASSERT_EQ(actual.count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_LE(std::fabs(actual.value(i) - expected[i]), absolute + relative * std::fabs(expected[i])) << i;
    }
}

// 300000 samples at 16000 a second last 18.75 s, which leaves 180000 samples of the 480000-sample
// window for padOrTrim to fill. The two sines together stay within 0.4, so nothing clips.
std::vector<float> speechLikeAudio()
{
    std::vector<float> audio(300000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) + 0.1 * std::sin(2 * std::numbers::pi * 2750 * t));
    }
    return audio;
}

class AudioStageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& model = tinyModel();
        // The last argument selects prewarming. False keeps the model loaded for the predictions
        // below; PrewarmingKeepsNoModel passes true and finds the stage unloaded.
        extractor_.loadModel(model.folder / generator::melSpectrogramName, platform::coreml::MLComputeUnits::cpuOnly, false);
        encoder_.loadModel(model.folder / generator::audioEncoderName, platform::coreml::MLComputeUnits::cpuOnly, false);
    }
    FeatureExtractor extractor_;
    AudioEncoder encoder_;
};

TEST_F(AudioStageTest, WindowFeaturesAndEmbeddingsMatchTheReference)
{
    EXPECT_EQ(extractor_.melCount(), 80);
    EXPECT_EQ(extractor_.windowSamples(), 480000);
    EXPECT_EQ(encoder_.embedSize(), 64);
    EXPECT_EQ(encoder_.sequenceLength(), 1500);

    const auto audio = speechLikeAudio();
    const auto window = AudioProcessor().padOrTrim(audio, 0, *extractor_.windowSamples());
    ASSERT_TRUE(window);
    // Created just before the prediction, so the two events expected later can only come from the
    // extraction.
    SignpostCapture signposts;
    const auto features = extractor_.logMelSpectrogram(*window);
    ASSERT_TRUE(features);
    const auto* mel = multiArrayValue(*features);
    ASSERT_NE(mel, nullptr);
    const auto* samples = multiArrayValue(*window);
    // The reference gets the window exactly as the extractor received it, padding included, so the
    // comparison covers the feature computation alone.
    const std::vector<float> padded(samples->data<float>(), samples->data<float>() + samples->count());
    expectClose(*mel, reference::logMelSpectrogram(tinyModel().weights, padded), 2e-3, 1e-3);
    expectOneInterval(signposts.events(), "FeatureExtractor", "ExtractAudioFeatures");

    // A new capture starts with no events, so the extractor's begin and end do not count towards
    // the encoder's two.
    SignpostCapture encoding;
    const auto embeddings = encoder_.encodeFeatures(*features);
    ASSERT_TRUE(embeddings);
    const auto* embeds = multiArrayValue(*embeddings);
    ASSERT_NE(embeds, nullptr);
    // The reference encoder is fed the extractor's own output instead of the reference features.
    // Otherwise the extractor's rounding error would be added to the encoder's and the tolerance
    // would have to cover both.
    std::vector<double> melValues(mel->count());
    for (std::size_t i = 0; i < melValues.size(); ++i) melValues[i] = mel->value(i);
    expectClose(*embeds, reference::encode(tinyModel().weights, melValues), 1e-3, 1e-3);
    expectOneInterval(encoding.events(), "AudioEncoding", "EncodeAudio");
}

TEST_F(AudioStageTest, InputKindModelAndCancellationAreCheckedBeforePredicting)
{
    const AudioProcessorOutputType notAnArray = std::vector<float>(480000);
    // Stages without a model are given both a wrong kind of input and a proper array. The wrong
    // input must be reported although the model is missing too, which fixes the order: input kind
    // first, then model.
    FeatureExtractor unloaded;
    AudioEncoder unloadedEncoder;
    const MLMultiArray window({480000}, MLMultiArrayDataType::float32);
    std::stop_source cancelled;
    cancelled.request_stop();

    SignpostCapture signposts;
    struct Case {
        const char* name;
        std::function<void()> call;
        WhisperError expected;
    };
    const std::vector<Case> cases = {
        {"extractor input", [&] { (void)unloaded.logMelSpectrogram(notAnArray); },
         WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray")},
        {"encoder input", [&] { (void)unloadedEncoder.encodeFeatures(notAnArray); },
         WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray")},
        {"extractor model", [&] { (void)unloaded.logMelSpectrogram(window); }, WhisperError::modelsUnavailable("Models are unavailable")},
        {"encoder model", [&] { (void)unloadedEncoder.encodeFeatures(window); }, WhisperError::modelsUnavailable("Models are unavailable")},
    };
    // Only WhisperError is caught, so an exception of another type escapes the loop and fails the
    // test, and a call that returns normally is recorded as a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "ran";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error, c.expected);
        }
    }
    EXPECT_FALSE(unloaded.melCount());
    EXPECT_FALSE(unloaded.windowSamples());
    EXPECT_FALSE(unloadedEncoder.embedSize());

    // These calls use the loaded stages and array inputs, so the token that was stopped beforehand
    // is what makes them throw.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { (void)extractor_.logMelSpectrogram(AudioProcessorOutputType(window), cancelled.get_token()); },
             [&] {
                 (void)encoder_.encodeFeatures(MLMultiArray({1, 80, 1, 3000}, MLMultiArrayDataType::float16), cancelled.get_token());
             }}) {
        EXPECT_THROW(call(), platform::CancellationError);
    }
    // None of the rejected calls may have begun an interval: the checks come before the begin
    // event, not between begin and end.
    EXPECT_TRUE(signposts.events().empty());
}

TEST_F(AudioStageTest, AFailedPredictionPassesItsErrorAndClosesTheInterval)
{
    SignpostCapture signposts;
    // Ten samples do not fit the model's 480000-sample input, so the error arises in the
    // prediction, after the interval has begun. The end event must still be sent while the
    // exception leaves the method.
    EXPECT_THROW((void)extractor_.logMelSpectrogram(AudioProcessorOutputType(MLMultiArray({10}, MLMultiArrayDataType::float32))),
                 platform::coreml::MLModelError);
    expectOneInterval(signposts.events(), "FeatureExtractor", "ExtractAudioFeatures");
}

TEST_F(AudioStageTest, PrewarmingKeepsNoModel)
{
    FeatureExtractor prewarmed;
    prewarmed.loadModel(tinyModel().folder / generator::melSpectrogramName, platform::coreml::MLComputeUnits::cpuOnly, true);
    EXPECT_EQ(prewarmed.modelState(), kestrow::ModelState::unloaded);
    EXPECT_EQ(extractor_.modelState(), kestrow::ModelState::loaded);
}

} // namespace
} // namespace vocalith
