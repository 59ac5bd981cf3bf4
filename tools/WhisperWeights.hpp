#pragma once

#include "tools/WhisperModelConfig.hpp"

#include <vector>

namespace velmora::tools {

// Matrices are row-major [out][in] (a 1x1 conv weight [out, in, 1, 1] flattened); every
// value is exactly representable in the storage precision, so the written folder and the
// reference hold the same numbers.
struct LayerNormWeights {
    std::vector<float> gamma; // [d]
    std::vector<float> beta;  // [d]
};

struct AttentionWeights {
    std::vector<float> query, queryBias; // [d, d], [d]
    std::vector<float> key;              // [d, d], no bias (as in Whisper)
    std::vector<float> value, valueBias;
    std::vector<float> out, outBias;
};

struct MlpWeights {
    std::vector<float> fc1, fc1Bias; // [4d, d], [4d]
    std::vector<float> fc2, fc2Bias; // [d, 4d], [d]
};

struct EncoderLayerWeights {
    LayerNormWeights attentionNorm;
    AttentionWeights selfAttention;
    LayerNormWeights mlpNorm;
    MlpWeights mlp;
};

struct DecoderLayerWeights {
    LayerNormWeights selfAttentionNorm;
    AttentionWeights selfAttention;
    LayerNormWeights crossAttentionNorm;
    AttentionWeights crossAttention;
    LayerNormWeights mlpNorm;
    MlpWeights mlp;
};

struct WhisperWeights {
    WhisperModelConfig config;

    // Front end: Hann-windowed DFT bases [201, 400] (cos and -sin) and the Slaney mel
    // filterbank [nMels, 201].
    std::vector<float> stftReal;
    std::vector<float> stftImaginary;
    std::vector<float> melFilters;

    // Encoder: conv1 [d, nMels, 3], conv2 [d, d, 3] (stride 2), sinusoidal positions
    // channel-major [d, 1500].
    std::vector<float> conv1, conv1Bias, conv2, conv2Bias;
    std::vector<float> encoderPositions;
    std::vector<EncoderLayerWeights> encoderLayers;
    LayerNormWeights encoderNorm;

    // Decoder: token embedding [V, d] (tied output projection), positions [textContext, d].
    std::vector<float> tokenEmbedding;
    std::vector<float> positionEmbedding;
    std::vector<DecoderLayerWeights> decoderLayers;
    LayerNormWeights decoderNorm;

    // Prefill tables [2 * L, kvCacheEmbedDim, 1, 3] for the layout's L languages, row
    // task * L + language index: the
    // keys and values of [start of transcript, language, task] decoded with a silent context
    // (zero encoder output).
    std::vector<float> prefillKeys;
    std::vector<float> prefillValues;
};

namespace WhisperWeightsFactory {

// Seeded random weights: N(0, 1/sqrt(fan_in)) matrices, small biases, layer-norm gammas
// near 1; the same config and seed always give the same weights. A config with a script
// gets the scripted decoder's weights made from them (ScriptedDecoder). Computes the prefill tables
// with the reference decoder (in parallel).
[[nodiscard]] WhisperWeights make(const WhisperModelConfig& config);

// Periodic-Hann-windowed DFT bases [201, 400], unrounded: cos and -sin.
struct StftBases {
    std::vector<double> real;
    std::vector<double> imaginary;
};
[[nodiscard]] StftBases stftBases();

// The Slaney-normalised mel filterbank [nMels, 201] for 16 kHz, n_fft 400, 0-8000 Hz.
[[nodiscard]] std::vector<double> slaneyMelFilters(int melCount);
// Centre frequency in Hz of each mel band.
[[nodiscard]] std::vector<double> melBandCentres(int melCount);
// Whisper's sinusoidal positions, [length, channels] (sin half then cos half).
[[nodiscard]] std::vector<double> sinusoids(int length, int channels);

} // namespace WhisperWeightsFactory

// The value the programs use for a constant written in the activation type.
[[nodiscard]] double programConstant(ComputePrecision precision, double value);
// The value a weight takes once stored.
[[nodiscard]] float storedValue(StoragePrecision storage, double value);

} // namespace velmora::tools
