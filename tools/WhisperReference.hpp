#pragma once

#include "tools/WhisperWeights.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::tools {

// A plain double-precision computation of what the four generated programs compute, from
// the same weights. Written from Whisper's definition with straightforward loops, sharing
// nothing with the model runtime. Layouts follow the models' arrays flattened row-major.
namespace WhisperReference {

// Log-mel features [nMels, 3000] of a 480,000-sample window, from the model's stored
// (fp16) front end, or from the exact one when the model stores fp32.
[[nodiscard]] std::vector<double> logMelSpectrogram(const WhisperWeights& weights, std::span<const float> audio);

// Encoder embeddings [d, 1500] of log-mel features [nMels, 3000].
[[nodiscard]] std::vector<double> encode(const WhisperWeights& weights, std::span<const double> melFeatures);

struct DecoderStepInput {
    std::int32_t token = 0;
    std::int32_t cacheLength = 0;
    std::span<const double> keyCache;         // [kvCacheEmbedDim, S]
    std::span<const double> valueCache;       // [kvCacheEmbedDim, S]
    std::span<const std::int32_t> updateMask; // [S]
    std::span<const double> encoderOutput;    // [d, frames]
    int encoderFrames = WhisperModelConfig::audioContext;
    std::span<const double> paddingMask; // [S]
};

struct DecoderStepOutput {
    std::vector<double> logits;       // [V] (empty when not asked for)
    std::vector<double> keyUpdates;   // [kvCacheEmbedDim]
    std::vector<double> valueUpdates; // [kvCacheEmbedDim]
    std::vector<double> alignment;    // [frames]
};

// One decoder step: self-attention over the cache with this step's key and value placed
// where the update mask is 1 and the padding mask added, cross-attention over the encoder
// output, MLP, tied output embedding.
[[nodiscard]] DecoderStepOutput decodeStep(const WhisperWeights& weights, const DecoderStepInput& input, bool withLogits = true);

struct PrefillOutput {
    std::vector<double> keys;   // [kvCacheEmbedDim, 3]
    std::vector<double> values; // [kvCacheEmbedDim, 3]
};

// Keys and values of [start of transcript, language token, task token] decoded from an
// empty cache with a silent context; `task` 0 is transcribe, 1 translate.
[[nodiscard]] PrefillOutput prefill(const WhisperWeights& weights, int task, int languageToken);

} // namespace WhisperReference

} // namespace velmora::tools
