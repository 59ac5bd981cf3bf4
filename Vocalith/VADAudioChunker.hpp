#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Vocalith/AudioChunking.hpp"
#include "Vocalith/VoiceActivityDetector.hpp"

namespace vocalith {

// Cuts at the middle of the longest silence in the second half of each
// window. Immutable; keeps no state between calls.
class VADAudioChunker : public AudioChunking {
public:
    // Without a detector, the default EnergyVAD.
    explicit VADAudioChunker(std::int64_t windowPadding = 16000, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    // Audio of at most maxChunkLength samples is one chunk. Otherwise each seek
    // clip of the options is cut at silences; a clip's tail after its last
    // cut joins the previous chunk when both fit maxChunkLength and gets a
    // chunk of its own otherwise, so no audio is left out. A clip reaching
    // past the samples ends with them. Throws WhisperError
    // audioProcessingFailed "startIndex is outside the buffer size" for a clip
    // longer than the padding that starts past the samples.
    [[nodiscard]] std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                                   const std::optional<DecodingOptions>& decodeOptions) override;

private:
    // The cut for [startIndex, endIndex): the start of the middle frame of the
    // longest silence in the range's second half, or endIndex without one.
    [[nodiscard]] std::int64_t splitOnMiddleOfLongestSilence(const std::vector<float>& audioArray, std::int64_t startIndex,
                                                             std::int64_t endIndex) const;
    void appendChunk(std::vector<AudioChunk>& chunks, const std::vector<float>& audioArray, std::int64_t start, std::int64_t end) const;

    const std::int64_t windowPadding_;
    const std::shared_ptr<const VoiceActivityDetector> vad_;
};

} // namespace vocalith
