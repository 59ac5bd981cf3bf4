#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/AlignmentPath.hpp"
#include "Vocalith/SegmentSeeking.hpp"
#include "Vocalith/TraceMatrix.hpp"
#include "Vocalith/WordDurationConstraints.hpp"
#include "Vocalith/WordTiming.hpp"

namespace vocalith {

// The engine's segment seeker: cuts a window at its time tokens and times its
// words by dynamic time warping over the decoder's alignment weights.
// Stateless; every step is a virtual member so a derived seeker can replace
// one, except the per-cell rule of the warping, which the warping inlines.
class SegmentSeeker : public SegmentSeeking {
public:
    SegmentSeeker() = default;

    // Never moves backwards or stands still: a window whose closing time
    // token would not advance the seek point (a window of 0.00 s stamps)
    // yields currentSeek + segmentSize, so the caller cannot decode the same
    // window again forever. Throws WhisperError::segmentingFailed when the
    // result has fewer log-probability entries than tokens or its seek point
    // does not fit 64 bits.
    [[nodiscard]] SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                                                std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                                std::int64_t segmentSize, std::int64_t sampleRate, std::int64_t timeToken,
                                                                std::int64_t specialToken,
                                                                const WhisperTokenizer& tokenizer) const override;

    // The least-cost monotone path through the negated weights of a
    // [rows, columns] matrix. Non-finite weights count as 0 and float64
    // weights are clamped to the float range, so every cost stays finite and
    // the path runs from (0, 0) to (rows - 1, columns - 1) without leaving the
    // matrix. Throws segmentingFailed("Invalid alignment matrix shape") unless
    // the matrix has two dimensions of at least one element each.
    [[nodiscard]] virtual AlignmentPath dynamicTimeWarping(const platform::coreml::MLMultiArray& matrix) const;

    // One cell of the warping: each cost minus the value; the diagonal when
    // strictly smallest, else up when strictly smallest, else left (every
    // other tie goes left, even to the largest cost). Trace 0, 1 or 2.
    [[nodiscard]] static std::pair<double, int> minCostAndTrace(double costDiagonal, double costUp, double costLeft,
                                                                double matrixValue) noexcept;

    // The path from the last cell of the table back to (0, 0), reversed;
    // indices are one less than the table's (its row and column 0 are the
    // border). On the border the path moves along it whatever the cell says,
    // and a cell without a move counts as diagonal, so any table ends.
    [[nodiscard]] virtual AlignmentPath backtrace(const TraceMatrix& traceMatrix) const;

    // Leading punctuation joined to the next word and trailing punctuation to
    // the previous one; punctuation left on its own is dropped.
    [[nodiscard]] virtual std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment, std::string_view prepended,
                                                                    std::string_view appended) const;

    // Words with times relative to the window start; none when the ids form
    // fewer than two words. `timings` is unused. Words the tokenizer gives no
    // tokens are skipped. Throws WhisperError::segmentingFailed when the
    // words cover more tokens than there are alignment rows or log-probabilities.
    [[nodiscard]] virtual std::vector<WordTiming> findAlignment(const std::vector<std::int64_t>& wordTokenIds,
                                                                const platform::coreml::MLMultiArray& alignmentWeights,
                                                                const std::vector<float>& tokenLogProbs, const WhisperTokenizer& tokenizer,
                                                                const std::optional<TranscriptionTimings>& timings) const;

    // Alignment row r of a segment token is its position in the decoder's
    // cache: with prompt tokens the start-of-transcript token sits after
    // them, not at row 0. Segments without tokens get empty word lists.
    // `segmentSize` and `timings` are unused. Throws WhisperError.
    [[nodiscard]] std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(const std::vector<TranscriptionSegment>& segments, const platform::coreml::MLMultiArray& alignmentWeights,
                      const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize, std::string_view prependPunctuations,
                      std::string_view appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
                      const TranscriptionTimings& timings) const override;

    // The median of the positive word durations (the upper middle for an even
    // count; 0 when none) capped at 0.7 s, and twice that.
    [[nodiscard]] virtual WordDurationConstraints calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const;

    // Words after the first that last longer than maxDuration are cut to it:
    // a sentence end mark keeps its start, the word after one keeps its end.
    [[nodiscard]] virtual std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                                        float maxDuration) const;

    // Hands the words to the segments in order (each takes words until its
    // text tokens are covered), in seconds from the start of the audio rounded
    // to hundredths, and moves each segment's start and end to its words.
    [[nodiscard]] virtual std::vector<TranscriptionSegment>
    updateSegmentsWithWordTimings(const std::vector<TranscriptionSegment>& segments, const std::vector<WordTiming>& mergedAlignment,
                                  std::int64_t seek, float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
                                  const WhisperTokenizer& tokenizer) const;
};

} // namespace vocalith
