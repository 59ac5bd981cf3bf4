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

// A greedy decode of one window without timestamps, as the engine's loop runs it: the
// prompt fed token by token (or its first three positions taken from prefill()), the
// key/value cache kept at the storage precision the models give it, then at every step
// from the prompt's last token on the suppressions applied and the largest logit taken,
// ending at the end token, at `sampleLength` token positions or at 223 tokens.
struct GreedyDecodeOptions {
    std::vector<std::int32_t> prompt;
    bool prefill = false;                     // positions 0 ... 2 from prefill(task, languageToken)
    int task = 0;                             // for the prefill: 0 transcribe, 1 translate
    int languageToken = 0;                    // for the prefill
    int sampleLength = 224;                   // token positions (loop bound)
    std::vector<std::int32_t> suppressTokens; // never sampled
    bool suppressBlank = false;               // no blank and no end token first
    std::int32_t blankToken = 220;
};

struct GreedyDecodeStep {
    std::int32_t token = 0;
    double best = 0.0;     // the chosen logit
    double runnerUp = 0.0; // the second-largest logit after the suppressions
};

struct GreedyDecodeResult {
    std::vector<std::int32_t> tokens;    // the prompt, then the sampled tokens (without the end token)
    std::vector<GreedyDecodeStep> steps; // one per sampled token that was kept or ended the window
};

[[nodiscard]] GreedyDecodeResult greedyDecode(const WhisperWeights& weights, std::span<const double> encoderOutput,
                                              const GreedyDecodeOptions& options);

} // namespace WhisperReference

} // namespace velmora::tools
