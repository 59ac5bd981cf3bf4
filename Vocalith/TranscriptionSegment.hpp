#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Vocalith/WordTiming.hpp"

namespace vocalith {

// One timed piece of recognised text. Equality and hashing cover every field,
// floats compared numerically as in WordTiming.
struct TranscriptionSegment {
    // Running number within the transcription.
    std::int64_t id = 0;
    // First sample of the decoding window the segment came from.
    std::int64_t seek = 0;
    float start = 0;
    float end = 0;
    std::string text{};
    std::vector<std::int64_t> tokens{};
    // One map per token: the token's id to its log-probability.
    std::vector<std::map<std::int64_t, float>> tokenLogProbs{};
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    // Absent when word timestamps were not produced.
    std::optional<std::vector<WordTiming>> words{};

    [[nodiscard]] float duration() const noexcept { return end - start; }

    friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

} // namespace vocalith

template <>
struct std::hash<vocalith::TranscriptionSegment> {
    std::size_t operator()(const vocalith::TranscriptionSegment& segment) const noexcept;
};
