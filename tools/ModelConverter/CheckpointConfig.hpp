#pragma once

#include "tools/WhisperModelConfig.hpp"

#include <filesystem>

namespace velmora::tools {

// The dimensions of a checkpoint, from its "config.json" in the model family's published
// layout (d_model, encoder_layers, decoder_layers, encoder_attention_heads, num_mel_bins,
// vocab_size, max_target_positions, ...).
namespace CheckpointConfig {

// The model's config for fp16 weights and compute, as converted models run. The vocabulary
// layout follows vocab_size (51,864 English-only, 51,865 multilingual, 51,866 large-v3).
// Throws CheckpointError naming the file and the key at fault.
[[nodiscard]] WhisperModelConfig read(const std::filesystem::path& configFile);

} // namespace CheckpointConfig

} // namespace velmora::tools
