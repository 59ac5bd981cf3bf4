#pragma once

#include "tools/WhisperWeights.hpp"

#include <vector>

namespace velmora::tools {

// Weights whose decoder speaks a fixed script whatever the audio, so that the engine's real
// decoding, segments and word timing can be walked with known words.
//
// No layer adds anything to the residual stream (every output projection is zero), so a
// step's logits are the final layer norm of the token embedding plus the position
// embedding, against the token embedding. Position p's embedding is a large multiple of the
// embedding of the script's token p + 1, so greedy decoding follows the script with near
// certainty whatever token it is fed.
//
// The encoder's convolutions and layers are zero as well: its output is its position table,
// whose channels hold the window's time t (0 ... 1 over the 1500 frames), t squared and a
// filler that keeps every frame's mean at 0 and its variance fixed through the layer norm.
// Four spare channels of each decoder position hold the time f of the token it gives; the
// cross-attention query and key turn them into scores -k (t - f)^2, a narrow bump at the
// token's time in every head, which the word timing's time warping follows.
namespace ScriptedDecoder {

struct ScriptedToken {
    int id = 0;
    double seconds = 0.0; // where the cross attention of the step giving this token looks
};

// The tokens of one window as the engine's prompt and the script make them, from the start
// of transcript to the end token: start of transcript, language, transcribe, "<|0.00|>",
// then per segment its opening time token (not for a first segment at 0), its words and its
// closing time token, then the end token. Time tokens sit at their own time; the words of a
// segment share its span in proportion to their length, each token at the middle of its
// share. Throws std::invalid_argument for a script the engine's timestamp rules would not let
// through: times off the 0.02 s grid or outside 0 ... 30 s, a segment that does not end after
// its start or starts before the previous one ends, a segment without words, an unknown
// language, the English-only vocabulary (no language prompt), or more tokens than positions.
[[nodiscard]] std::vector<ScriptedToken> tokens(const WhisperModelConfig& config);

// Turns seeded weights into the scripted decoder of weights.config.script (not empty).
void apply(WhisperWeights& weights);

} // namespace ScriptedDecoder

} // namespace velmora::tools
