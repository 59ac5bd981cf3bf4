#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Foundation/Progress.hpp"
#include "Vocalith/AudioEncoding.hpp"
#include "Vocalith/AudioProcessing.hpp"
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/DecodingProgressReporter.hpp"
#include "Vocalith/FeatureExtracting.hpp"
#include "Vocalith/SegmentSeeking.hpp"
#include "Vocalith/TextDecoding.hpp"
#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionTimings.hpp"
#include "Vocalith/WhisperTokenizer.hpp"

namespace vocalith {

// Told the segments of every window that produced some.
using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>& segments)>;

// One transcription request over one in-memory array of 16 kHz mono samples:
// window by window, pad, log-mel, encode, decode with temperature fallback,
// cut segments and time words, then join the windows into one result. The
// stages are shared with other tasks; the timings and the run's decoder
// inputs are the task's own, so one run at a time per task.
class TranscribeTask {
public:
    // A missing progress becomes a new one, a missing audio processor a new
    // AudioProcessor.
    TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<platform::Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer);
    virtual ~TranscribeTask() = default;
    TranscribeTask(const TranscribeTask&) = delete;
    TranscribeTask& operator=(const TranscribeTask&) = delete;

    TranscriptionTimings timings;
    const std::shared_ptr<platform::Progress> progress;
    const std::shared_ptr<AudioEncoding> audioEncoder;
    const std::shared_ptr<FeatureExtracting> featureExtractor;
    const std::shared_ptr<SegmentSeeking> segmentSeeker;
    const std::shared_ptr<TextDecoding> textDecoder;
    const std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<WhisperTokenizer> tokenizer;
    SegmentDiscoveryCallback segmentDiscoveryCallback;

    // Called once per window between pad-or-trim and the log-mel stage.
    virtual void windowPreprocess(const AudioProcessorOutputType& window, std::int64_t seek, std::int64_t segmentSize);
    // Called once per window with segments; the answer replaces them.
    virtual std::vector<TranscriptionSegment> windowPostProcess(std::int64_t seek, std::int64_t segmentSize,
                                                                std::vector<TranscriptionSegment> originalSegments);

    // Transcribes the samples. The callback sees the decoder's progress; an
    // answer of false ends the window being decoded, not the run. Throws
    // WhisperError, a stage's own error, or platform::CancellationError
    // once `stop` is requested (tested before the log-mel stage, the encoder
    // and the decoding of every window).
    virtual std::shared_ptr<TranscriptionResult> run(const std::vector<float>& audioArray,
                                                     const std::optional<DecodingOptions>& decodeOptions,
                                                     const TranscriptionCallback& callback = {}, std::stop_token stop = {});

    // The text of the tokens below specialTokenBegin, trimmed of blanks and
    // tabs; "en" when no language was found.
    [[nodiscard]] virtual std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                                                           std::vector<TranscriptionSegment> segments,
                                                                                           const std::optional<std::string>& language,
                                                                                           const TranscriptionTimings& timings) const;

private:
    class Run;
    friend class Run;
};

} // namespace vocalith
