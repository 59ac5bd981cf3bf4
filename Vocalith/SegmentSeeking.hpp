#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/DecodingResult.hpp"
#include "Vocalith/TranscriptionSegment.hpp"
#include "Vocalith/TranscriptionTimings.hpp"
#include "Vocalith/WhisperTokenizer.hpp"

namespace vocalith {

// The sample at which the next window starts, and the window's segments in
// time order (absent when the window was skipped as silence).
using SeekPointAndSegments = std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>>;

// The stage that cuts a decoded window into timed segments and times their
// words. Implementations keep no per-call state: one serves concurrent requests.
class SegmentSeeking {
public:
    virtual ~SegmentSeeking() = default;

    // `currentSeek` is the window's first sample, `segmentSize` its sample
    // count; new segment ids continue from `allSegmentsCount`; `timeToken` is
    // the id of the 0.00 s time token. `specialToken` is accepted and unused.
    [[nodiscard]] virtual SeekPointAndSegments
    findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options, std::int64_t allSegmentsCount,
                             std::int64_t currentSeek, std::int64_t segmentSize, std::int64_t sampleRate, std::int64_t timeToken,
                             std::int64_t specialToken, const WhisperTokenizer& tokenizer) const = 0;

    // The segments with their words timed from the decoder's alignment weights
    // (rows are the decoder's token positions, columns encoder frames of
    // 0.02 s) and their boundaries moved to the words. Throws WhisperError.
    [[nodiscard]] virtual std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(const std::vector<TranscriptionSegment>& segments, const platform::coreml::MLMultiArray& alignmentWeights,
                      const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize, std::string_view prependPunctuations,
                      std::string_view appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
                      const TranscriptionTimings& timings) const = 0;

protected:
    SegmentSeeking() = default;
    SegmentSeeking(const SegmentSeeking&) = default;
    SegmentSeeking& operator=(const SegmentSeeking&) = default;
};

} // namespace vocalith
