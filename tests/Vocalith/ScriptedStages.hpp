#pragma once

// Log-mel and encoder stages that answer at once, and a text decoder whose
// window results follow a script: the transcription task and the engine's
// entry points tested without models.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "ScriptedDecoding.hpp"
#include "Vocalith/AudioEncoding.hpp"
#include "Vocalith/FeatureExtracting.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/Vocalith.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace vocalith::testing {

class StubFeatureExtractor : public FeatureExtracting {
public:
    std::optional<std::int64_t> window = 480000;
    bool answersNothing = false;
    std::atomic<int> calls{0};
    // Runs inside each call, as a stage's own work would (a stop request, say).
    std::function<void()> during;

    std::optional<std::int64_t> melCount() const override { return 80; }
    std::optional<std::int64_t> windowSamples() const override { return window; }
    std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType&, std::stop_token) override
    {
        ++calls;
        if (during) during();
        if (answersNothing) return std::nullopt;
        return FeatureExtractorOutputType(platform::coreml::MLMultiArray({1}, platform::coreml::MLMultiArrayDataType::float16));
    }
};

class StubAudioEncoder : public AudioEncoding {
public:
    bool answersNothing = false;
    std::atomic<int> calls{0};
    std::function<void()> during;

    std::optional<std::int64_t> embedSize() const override { return 8; }
    std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType&, std::stop_token) override
    {
        ++calls;
        if (during) during();
        if (answersNothing) return std::nullopt;
        return AudioEncoderOutputType(
            platform::coreml::MLMultiArray({1, 8, 1, ScriptedTextDecoder::window}, platform::coreml::MLMultiArrayDataType::float16));
    }
};

// What a scripted window answer is given: the call's number (from 0), the
// attempt's temperature and options.
struct WindowCall {
    int call;
    float temperature;
    const DecodingOptions& options;
};

// A decoder whose decodeText answers from `answer` instead of running steps;
// it gives up after `callLimit` windows, so a window loop that never ends
// fails instead of hanging the test. It loads no model files.
class AnsweringTextDecoder : public ScriptedTextDecoder {
public:
    std::function<DecodingResult(const WindowCall&)> answer;
    int callLimit = 200;
    std::atomic<int> calls{0};

    void loadModel(const std::filesystem::path&, platform::coreml::MLComputeUnits, bool) override {}

    DecodingResult decodeText(const platform::coreml::MLMultiArray&, DecodingInputsType&, TokenSampling& sampler,
                              const DecodingOptions& options, const TranscriptionCallback& callback, std::stop_token stop) override
    {
        platform::CancellationError::throwIfRequested(stop);
        if (callback) callback(TranscriptionProgress{});
        const int call = calls++;
        if (call >= callLimit) throw std::runtime_error("window loop did not end");
        const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler);
        return answer(WindowCall{call, greedy ? greedy->temperature : 0.0f, options});
    }
};

// A window result of `tokens` (each with log-probability -0.1) in "en".
inline DecodingResult windowResult(std::vector<std::int64_t> tokens, std::optional<DecodingFallback> fallback = std::nullopt)
{
    DecodingResult result;
    result.language = "en";
    result.tokens = std::move(tokens);
    for (const auto token : result.tokens) result.tokenLogProbs.push_back({{token, -0.1f}});
    result.avgLogProb = -0.1f;
    result.fallback = std::move(fallback);
    return result;
}

// An engine whose stages answer from a script; its "model files" are empty folders.
struct ScriptedEngine {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<AnsweringTextDecoder> decoder = std::make_shared<AnsweringTextDecoder>();
    std::unique_ptr<Vocalith> engine;

    ScriptedEngine()
    {
        for (const char* name : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
            std::filesystem::create_directories(folder.path() / name);
        }
        decoder->callLimit = 1000;
        // "<|0.00|> b<|0.10|>" (time token 20, text 2 and 25, end token 10) in every window.
        decoder->answer = [](const WindowCall&) { return windowResult({20, 2, 25, 10}); };
        VocalithConfig config;
        config.modelFolder = folder.path().string();
        config.load = false;
        config.featureExtractor = std::make_shared<StubFeatureExtractor>();
        config.audioEncoder = std::make_shared<StubAudioEncoder>();
        config.textDecoder = decoder;
        engine = std::make_unique<Vocalith>(config);
        engine->setTokenizer(decoder->tokenizer);
    }
};

} // namespace vocalith::testing
