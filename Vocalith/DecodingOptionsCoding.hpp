#pragma once

// JSON coding of the decoding options with their task and chunking strategy.
// Only translation units that serialise include this header, and they link
// nlohmann themselves: the types' own headers stay free of it.

#include <nlohmann/json.hpp>

#include "Vocalith/ChunkingStrategy.hpp"
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/DecodingTask.hpp"

namespace vocalith {

// Coded as an object with one member named after the case holding an empty
// object: {"transcribe":{}}. Reading counts only the members "transcribe" and
// "translate" and needs exactly one of them.
void to_json(nlohmann::json& j, const DecodingTask& task);
void from_json(const nlohmann::json& j, DecodingTask& task);

// Coded as its raw value; any other string fails as corrupted data.
void to_json(nlohmann::json& j, const ChunkingStrategy& strategy);
void from_json(const nlohmann::json& j, ChunkingStrategy& strategy);

// Keyed by the field names. Every non-optional field is written and required;
// an absent optional is left out and may be missing (or null) when read;
// unknown keys are ignored.
void to_json(nlohmann::json& j, const DecodingOptions& options);
void from_json(const nlohmann::json& j, DecodingOptions& options);

} // namespace vocalith
