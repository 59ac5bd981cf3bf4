#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vocalith/ChunkingStrategy.hpp"
#include "Vocalith/DecodingTask.hpp"

namespace vocalith {

// Everything that steers one transcription. A default-made record is the
// engine's default set, the one used wherever a caller passes no options.
// An absent threshold switches its check off.
struct DecodingOptions {
    // The initialiser's arguments: the fields, except that three are optional
    // and resolved when the record is made (see the constructor). Meant for
    // designated initialisers: DecodingOptions({.language = "de", .wordTimestamps = true}).
    struct Arguments {
        bool verbose = false;
        DecodingTask task = DecodingTask::transcribe;
        std::optional<std::string> language{};
        float temperature = 0.0f;
        float temperatureIncrementOnFallback = 0.2f;
        std::int64_t temperatureFallbackCount = 5;
        std::int64_t sampleLength = 224;
        std::int64_t topK = 5;
        bool usePrefillPrompt = true;
        bool usePrefillCache = true;
        std::optional<bool> detectLanguage{};
        bool skipSpecialTokens = false;
        bool withoutTimestamps = false;
        bool wordTimestamps = false;
        std::optional<float> maxInitialTimestamp{};
        std::optional<std::int64_t> maxWindowSeek{};
        std::vector<float> clipTimestamps{};
        float windowClipTime = 1.0f;
        std::optional<std::vector<std::int64_t>> promptTokens{};
        std::optional<std::vector<std::int64_t>> prefixTokens{};
        bool suppressBlank = false;
        std::optional<std::vector<std::int64_t>> supressTokens{};
        std::optional<float> compressionRatioThreshold = 2.4f;
        std::optional<float> logProbThreshold = -1.0f;
        std::optional<float> firstTokenLogProbThreshold = -1.5f;
        std::optional<float> noSpeechThreshold = 0.6f;
        std::optional<std::int64_t> concurrentWorkerCount{};
        std::optional<ChunkingStrategy> chunkingStrategy{};
    };

    // The engine's default set.
    DecodingOptions();
    // Stores every argument unchanged, except: an absent `detectLanguage`
    // becomes !usePrefillPrompt, an absent `supressTokens` the empty list and
    // an absent `concurrentWorkerCount` 16.
    explicit DecodingOptions(Arguments arguments);

    bool verbose;
    DecodingTask task;
    std::optional<std::string> language;
    float temperature;
    float temperatureIncrementOnFallback;
    std::int64_t temperatureFallbackCount;
    std::int64_t sampleLength;
    std::int64_t topK;
    bool usePrefillPrompt;
    bool usePrefillCache;
    bool detectLanguage;
    bool skipSpecialTokens;
    bool withoutTimestamps;
    bool wordTimestamps;
    std::optional<float> maxInitialTimestamp;
    std::optional<std::int64_t> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime;
    std::optional<std::vector<std::int64_t>> promptTokens;
    std::optional<std::vector<std::int64_t>> prefixTokens;
    bool suppressBlank;
    // Spelled with one p: it is also the coded key.
    std::vector<std::int64_t> supressTokens;
    std::optional<float> compressionRatioThreshold;
    std::optional<float> logProbThreshold;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold;
    std::int64_t concurrentWorkerCount;
    std::optional<ChunkingStrategy> chunkingStrategy;

    // The sample ranges to transcribe out of contentFrames samples: the clip
    // timestamps times 16000 (rounded half away from zero) taken in pairs, the
    // last one ending at contentFrames when their count is odd; [(0,
    // contentFrames)] without timestamps. Nothing is sorted or clamped.
    [[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> prepareSeekClips(std::int64_t contentFrames) const;
};

} // namespace vocalith
