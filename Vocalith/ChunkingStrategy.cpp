/*
 * Maps a chunking strategy to its text and back, and hooks that text into nlohmann's JSON
 * conversions, so a strategy is stored as a plain string.
 */
#include "Vocalith/ChunkingStrategy.hpp"
#include "Vocalith/DecodingOptionsCoding.hpp"

#include <nlohmann/json.hpp>

#include "Vocalith/Coding.hpp"

namespace vocalith {

std::string rawValue(ChunkingStrategy strategy)
{
    return strategy == ChunkingStrategy::none ? "none" : "vad";
}

std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view rawValue)
{
    if (rawValue == "none") {
        return ChunkingStrategy::none;
    }
    if (rawValue == "vad") {
        return ChunkingStrategy::vad;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, const ChunkingStrategy& strategy) { j = rawValue(strategy); }

void from_json(const nlohmann::json& j, ChunkingStrategy& strategy)
{
    const auto text = coding::decodeString(j);
    const auto parsed = chunkingStrategyFromRawValue(text);
    // Text that names no strategy fails before the assignment below, so the caller's `strategy`
    // keeps its old value when this throws.
    if (!parsed) {
        throw nlohmann::json::other_error::create(
            501, "Cannot initialize ChunkingStrategy from invalid String value " + text, &j);
    }
    strategy = *parsed;
}

} // namespace vocalith
