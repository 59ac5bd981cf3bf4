#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Vocalith/DecodingCache.hpp"
#include "Vocalith/DecodingFallback.hpp"
#include "Vocalith/TranscriptionTimings.hpp"

namespace vocalith {

// The outcome of decoding one window at one temperature.
struct DecodingResult {
    std::string language{};
    std::map<std::string, float> languageProbs{};
    std::vector<std::int64_t> tokens{};
    // Per decoded token: the token's id to its log-probability.
    std::vector<std::map<std::int64_t, float>> tokenLogProbs{};
    std::string text{};
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache{};
    std::optional<TranscriptionTimings> timings{};
    // Absent when no fallback rule fired.
    std::optional<DecodingFallback> fallback{};

    // Empty texts and lists, zero figures, nothing optional present.
    static DecodingResult emptyResults() { return {}; }
};

} // namespace vocalith
