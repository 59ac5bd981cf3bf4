#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vocalith {

// How long audio is cut up before transcription: not at all, or at silences
// found by voice-activity detection.
enum class ChunkingStrategy { none, vad };

inline constexpr std::array<ChunkingStrategy, 2> chunkingStrategyAllCases = {ChunkingStrategy::none,
                                                                             ChunkingStrategy::vad};

// "none" or "vad".
std::string rawValue(ChunkingStrategy strategy);
// Exact, case-sensitive: "VAD" gives nothing.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view rawValue);

} // namespace vocalith
