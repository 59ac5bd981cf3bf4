#pragma once

#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperModelGenerator.hpp"
#include "tools/WhisperReference.hpp"
#include "tools/WhisperWeights.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace velmora::tools::testing {

using testsupport::TemporaryFolder;

// Generated models, made once per test program: the weights and a written folder.
struct GeneratedModel {
    WhisperWeights weights;
    TemporaryFolder folder;
};

inline const GeneratedModel& generatedModel(const WhisperModelConfig& config)
{
    static std::vector<std::unique_ptr<GeneratedModel>> models;
    for (const auto& model : models) {
        if (model->weights.config == config) return *model;
    }
    auto model = std::make_unique<GeneratedModel>();
    model->weights = WhisperModelGenerator::writeModelFolder(model->folder.path(), config);
    models.push_back(std::move(model));
    return *models.back();
}

inline WhisperModelConfig tinyConfig(ComputePrecision precision)
{
    WhisperModelConfig config = WhisperModelConfig::tiny();
    config.precision = precision;
    return config;
}

inline const GeneratedModel& generatedTinyModel(ComputePrecision precision) { return generatedModel(tinyConfig(precision)); }

// A model stored and computed in fp32 throughout, for parity runs whose tolerance must
// show a single dropped operation. Head size 16 makes the attention scale 1/4, a power of
// two, which the runtime folds into the score product as it does for real models (head
// size 64); three text layers give two alignment layers, so that their sum and mean
// matter; 16 positions keep the decoder steps cheap while leaving masked ones.
inline WhisperModelConfig float32Config()
{
    WhisperModelConfig config = WhisperModelConfig::tiny();
    config.headCount = 4;
    config.textLayerCount = 3;
    config.textContext = 16;
    config.precision = ComputePrecision::float32;
    config.storage = StoragePrecision::float32;
    return config;
}

using testsupport::readFile;

// A 30 s window: two tones, a chirp and seeded noise, silence in the last second.
inline std::vector<float> testAudio(std::uint64_t seed = 7)
{
    std::vector<float> audio(WhisperModelConfig::windowSamples, 0.0f);
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    const double rate = WhisperModelConfig::sampleRate;
    for (std::size_t i = 0; i + 16000 < audio.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t) + 0.1 * std::sin(2 * std::numbers::pi * 2750.0 * t) +
                                      0.05 * std::sin(2 * std::numbers::pi * (200.0 + 100.0 * t) * t) + noise(engine));
    }
    return audio;
}

// One decoder step's inputs as the engine's loop sets them for `position` of a cache of
// `length` positions: the update mask marks the position, the padding mask (0, else
// -10000) hides the positions after it.
struct DecoderStep {
    std::int32_t token = 0;
    std::int32_t position = 0;
    std::vector<double> keyCache;         // [kvCacheEmbedDim, length]
    std::vector<double> valueCache;       // [kvCacheEmbedDim, length]
    std::vector<std::int32_t> updateMask; // [length]
    std::vector<double> paddingMask;      // [length]
};

inline DecoderStep decoderStep(std::int32_t token, int position, std::vector<double> keyCache, std::vector<double> valueCache, int length)
{
    DecoderStep step{token,
                     position,
                     std::move(keyCache),
                     std::move(valueCache),
                     std::vector<std::int32_t>(static_cast<std::size_t>(length), 0),
                     std::vector<double>(static_cast<std::size_t>(length), -10000.0)};
    step.updateMask[static_cast<std::size_t>(position)] = 1;
    std::fill(step.paddingMask.begin(), step.paddingMask.begin() + position + 1, 0.0);
    return step;
}

// The reference's view of `step` over the encoder output [d, frames] (spans into both).
inline WhisperReference::DecoderStepInput referenceInput(const DecoderStep& step, std::span<const double> encoderOutput,
                                                         int frames = WhisperModelConfig::audioContext)
{
    WhisperReference::DecoderStepInput input;
    input.token = step.token;
    input.cacheLength = step.position;
    input.keyCache = step.keyCache;
    input.valueCache = step.valueCache;
    input.updateMask = step.updateMask;
    input.encoderOutput = encoderOutput;
    input.encoderFrames = frames;
    input.paddingMask = step.paddingMask;
    return input;
}

} // namespace velmora::tools::testing
