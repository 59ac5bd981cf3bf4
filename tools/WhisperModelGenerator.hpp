#pragma once

#include "tools/WhisperWeights.hpp"

#include <filesystem>

namespace velmora::tools {

// Writes Whisper-architecture model folders from seeded weights: the four compiled
// programs in the op vocabulary of converted speech models (conv-based STFT, 1x1-conv
// linear layers, layer_norm, gelu, softmax attention through matmul, key/value cache
// inputs and outputs) plus the tokenizer files.
namespace WhisperModelGenerator {

// Where the encoder and decoder writers take their layers from, one at a time: a source may
// make each layer when asked (read from a checkpoint), so that a writer holds one layer, not
// the model. A returned layer stays valid until the next call for a layer of its kind.
class LayerSource {
public:
    virtual ~LayerSource() = default;
    virtual const EncoderLayerWeights& encoderLayer(int index) = 0;
    virtual const DecoderLayerWeights& decoderLayer(int index) = 0;
};

inline constexpr const char* melSpectrogramName = "MelSpectrogram.mlmodelc";
inline constexpr const char* audioEncoderName = "AudioEncoder.mlmodelc";
inline constexpr const char* textDecoderName = "TextDecoder.mlmodelc";
inline constexpr const char* contextPrefillName = "TextDecoderContextPrefill.mlmodelc";

// Float inputs and outputs other than the audio and the logits have the storage type
// (fp16 unless the config stores fp32).
// "audio" fp32 [480000] -> "melspectrogram_features" [1, nMels, 1, 3000].
void writeMelSpectrogram(const std::filesystem::path& folder, const WhisperWeights& weights);
// "melspectrogram_features" [1, nMels, 1, 3000] -> "encoder_output_embeds" [1, d, 1, 1500].
void writeAudioEncoder(const std::filesystem::path& folder, const WhisperWeights& weights);
// The same with the layers from `layers` (`weights` gives the rest; its layer lists may be empty).
void writeAudioEncoder(const std::filesystem::path& folder, const WhisperWeights& weights, LayerSource& layers);
// One decoder step over a [1, layers*d, 1, S] key/value cache; "logits" [1, 1, V] in the
// activation type, cache updates [1, layers*d, 1, 1] and "alignment_heads_weights" [1, 1500].
void writeTextDecoder(const std::filesystem::path& folder, const WhisperWeights& weights);
void writeTextDecoder(const std::filesystem::path& folder, const WhisperWeights& weights, LayerSource& layers);
// "task", "language" int32 [1] -> "key_cache_prefill", "value_cache_prefill" [1, layers*d, 1, 3].
void writeTextDecoderContextPrefill(const std::filesystem::path& folder, const WhisperWeights& weights);

// All four programs, "tokenizer.json" and "tokenizer_config.json" into `modelFolder`
// (created when missing). Throws std::runtime_error on I/O failure.
void writeModelFolder(const std::filesystem::path& modelFolder, const WhisperWeights& weights);
// The same with weights made from `config` and returned (for a reference computation).
WhisperWeights writeModelFolder(const std::filesystem::path& modelFolder, const WhisperModelConfig& config);

} // namespace WhisperModelGenerator

} // namespace velmora::tools
