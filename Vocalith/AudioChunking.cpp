/*
 * Merges the outcomes of separately transcribed chunks into one list placed on the recording's
 * time line. Outcomes and chunks are paired by index, and a chunk's first-sample offset is what
 * its results are moved by.
 */
#include "Vocalith/AudioChunking.hpp"

#include <stdexcept>
#include <string>

#include "KestrowCore/Logging.hpp"
#include "Vocalith/TranscriptionUtilities.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

// Rethrowing is how the type behind an exception_ptr is found, so the pointer must not be null.
std::string describeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError& whisper) {
        return whisper.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

std::vector<std::shared_ptr<TranscriptionResult>>
AudioChunking::updateSeekOffsetsForResults(const std::vector<ChunkTranscriptionOutcome>& chunkedResults,
                                           const std::vector<AudioChunk>& audioChunks) const
{
    // Checked before the loop, so a mismatch throws while the results are still unchanged.
    if (chunkedResults.size() != audioChunks.size()) {
        throw std::invalid_argument("Chunk results (" + std::to_string(chunkedResults.size()) + ") and chunks (" +
                                    std::to_string(audioChunks.size()) + ") do not match");
    }
    std::vector<std::shared_ptr<TranscriptionResult>> updated;
    for (std::size_t i = 0; i < chunkedResults.size(); ++i) {
        if (const auto* error = std::get_if<std::exception_ptr>(&chunkedResults[i])) {
            kestrow::Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " + describeError(*error));
            continue;
        }
        const std::int64_t offset = audioChunks[i].seekOffsetIndex;
        // At 16000 samples per second an offset of 480000 becomes 30.0 s.
        const float seekTime = static_cast<float>(offset) / 16000.0f;
        for (const auto& result : std::get<std::vector<std::shared_ptr<TranscriptionResult>>>(chunkedResults[i])) {
            std::vector<TranscriptionSegment> segments;
            for (const auto& segment : result->segments()) {
                TranscriptionSegment moved = TranscriptionUtilities::updateSegmentTimings(segment, seekTime);
                // The seek moves by the exact sample offset: the seconds in
                // single precision lose samples (251 would become 250).
                moved.seek = segment.seek + offset;
                segments.push_back(std::move(moved));
            }
            // The results are shared objects and are shifted in place: running this twice on the
            // same outcomes would add the offset to their segments twice.
            result->setSeekTime(seekTime);
            result->setSegments(std::move(segments));
            updated.push_back(result);
        }
    }
    return updated;
}

} // namespace vocalith
