#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "Vocalith/AudioChunk.hpp"
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/TranscriptionResult.hpp"

namespace vocalith {

// The results of one chunk's transcription, or the error it raised.
using ChunkTranscriptionOutcome = std::variant<std::vector<std::shared_ptr<TranscriptionResult>>, std::exception_ptr>;

// Cuts a long recording into chunks that are transcribed separately.
class AudioChunking {
public:
    virtual ~AudioChunking() = default;

    // The chunks in time order, none longer than maxChunkLength samples.
    [[nodiscard]] virtual std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                                           const std::optional<DecodingOptions>& decodeOptions) = 0;

    // Moves each chunk's results onto the time line of the whole recording:
    // segment seeks gain the chunk's sample offset, segment and word times
    // and the result's seekTime its offset in seconds. The results are
    // changed in place and returned in chunk order; a failed chunk is left
    // out after a debug line. Throws std::invalid_argument when the lists
    // differ in length.
    [[nodiscard]] std::vector<std::shared_ptr<TranscriptionResult>>
    updateSeekOffsetsForResults(const std::vector<ChunkTranscriptionOutcome>& chunkedResults,
                                const std::vector<AudioChunk>& audioChunks) const;
};

} // namespace vocalith
