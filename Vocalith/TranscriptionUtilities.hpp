#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionSegment.hpp"
#include "Vocalith/WordTiming.hpp"

// Operations on transcription results: moving a segment by a seek time,
// segment lines, comparing word sequences, merging results.
namespace vocalith::TranscriptionUtilities {

// A copy of the segment moved by `seekTime` seconds: `seek` gains the offset
// in 16 kHz samples, start and end (and every word's) gain the seconds.
// Throws std::out_of_range when the sample offset or the new seek does not
// fit 64 bits.
TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);

// One line per segment: "[1.50 --> 3.25] Hi" with timestamps, else the text.
std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps);

// The leading words of `words2` that agree with `words1`, compared as
// lower-cased text with hyphens as blanks and punctuation removed.
std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                const std::vector<WordTiming>& words2);
// `words2` after that common start.
std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                   const std::vector<WordTiming>& words2);

// One new result from several (null entries are absent results). The text is
// the confirmed words joined, when given, else the texts joined by blanks;
// segments are renumbered 0, 1, 2, ... across all results; the timings are
// combined stage by stage.
std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

} // namespace vocalith::TranscriptionUtilities

namespace vocalith {

// Module-level forms of the same operations.
inline TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime)
{
    return TranscriptionUtilities::updateSegmentTimings(segment, seekTime);
}
inline std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps)
{
    return TranscriptionUtilities::formatSegments(segments, withTimestamps);
}
inline std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                       const std::vector<WordTiming>& words2)
{
    return TranscriptionUtilities::findLongestCommonPrefix(words1, words2);
}
inline std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                          const std::vector<WordTiming>& words2)
{
    return TranscriptionUtilities::findLongestDifferentSuffix(words1, words2);
}
inline std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt)
{
    return TranscriptionUtilities::mergeTranscriptionResults(results, confirmedWords);
}

} // namespace vocalith
