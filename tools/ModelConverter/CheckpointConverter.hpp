#pragma once

#include "tools/WhisperModelConfig.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tools {

// Turns a Whisper checkpoint in the model family's published layout (config.json, the
// weights in model.safetensors or in shards listed by model.safetensors.index.json, fp32,
// fp16 or bf16, and the tokenizer files) into a model folder the engine runs:
// MelSpectrogram, AudioEncoder and TextDecoder programs with fp16 weights beside the
// tokenizer files. There is no context prefill program: its cache would be computed
// without the audio, which the prompt's keys and values depend on through
// cross-attention, so the engine decodes the prompt itself.
namespace CheckpointConverter {

// The tensors a checkpoint of `config`'s dimensions holds, with their shapes, by name
// ("model.encoder.conv1.weight" [d, mels, 3], ...). The tied output projection
// "proj_out.weight" may be present too.
[[nodiscard]] std::map<std::string, std::vector<std::int64_t>> tensorShapes(const WhisperModelConfig& config);

// Called with each step's name ("AudioEncoder.mlmodelc", ...) as it starts.
using Progress = std::function<void(std::string_view step)>;

// Writes the folder `output`, which must not exist or be an empty folder. The tensors are
// read one at a time as the programs are written, so memory holds about one model.
// Throws CheckpointError naming the file, and the tensor or key, at fault; on any failure
// no `output` is left behind (the folder is written beside it under another name and
// renamed once complete). What `progress` throws (a stop) ends the conversion the same way
// and reaches the caller unchanged.
void convert(const std::filesystem::path& checkpoint, const std::filesystem::path& output, const Progress& progress = {});

} // namespace CheckpointConverter

} // namespace velmora::tools
