/*
 * Cuts long audio into chunks, preferring to cut inside a silence. chunkAll goes through the seek
 * clips, repeatedly asks splitOnMiddleOfLongestSilence for the next cut and copies the samples up
 * to it; what remains at a clip's end joins the previous chunk or forms its own. Positions are
 * sample indices into the full input, and each chunk carries its start so that its times can be
 * moved back later.
 */
#include "Vocalith/VADAudioChunker.hpp"

#include <algorithm>

#include "KestrowCore/Logging.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Vocalith/EnergyVAD.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

// A null detector is replaced by a default EnergyVAD, so vad_ can be used without a check.
VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding),
      vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>())
{
}

std::int64_t VADAudioChunker::splitOnMiddleOfLongestSilence(const std::vector<float>& audioArray, std::int64_t startIndex,
                                                            std::int64_t endIndex) const
{
    // Only the second half is searched, which keeps a cut from producing a very short chunk.
    const std::int64_t middle = startIndex + (endIndex - startIndex) / 2;
    const std::vector<float> secondHalf(audioArray.begin() + middle, audioArray.begin() + endIndex);
    const auto silence = vad_->findLongestSilence(vad_->voiceActivity(secondHalf));
    if (!silence) {
        // Without a silence the chunk takes the full range.
        return endIndex;
    }
    const std::int64_t middleFrame = silence->startIndex + (silence->endIndex - silence->startIndex) / 2;
    // Detector frames count from the middle, so the converted offset is added to it.
    return middle + vad_->voiceActivityIndexToAudioSampleIndex(middleFrame);
}

void VADAudioChunker::appendChunk(std::vector<AudioChunk>& chunks, const std::vector<float>& audioArray, std::int64_t start,
                                  std::int64_t end) const
{
    kestrow::Logging::debug("Found chunk from " + platform::formatC("%.2f", static_cast<double>(start) / 16000.0) + " to " +
                            platform::formatC("%.2f", static_cast<double>(end) / 16000.0));
    chunks.push_back(AudioChunk{start, std::vector<float>(audioArray.begin() + start, audioArray.begin() + end)});
}

std::vector<AudioChunk> VADAudioChunker::chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions)
{
    const auto n = static_cast<std::int64_t>(audioArray.size());
    // Short audio comes back whole, without consulting the clips in decodeOptions.
    if (n <= maxChunkLength) {
        return {AudioChunk{0, audioArray}};
    }
    const DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    std::vector<AudioChunk> chunks;
    for (const auto& [clipStart, clipEnd] : options.prepareSeekClips(n)) {
        // Clip times may lie outside the audio; copies stay inside it.
        std::int64_t start = std::max<std::int64_t>(clipStart, 0);
        const std::int64_t end = std::min(clipEnd, n);
        const std::size_t firstOfClip = chunks.size();
        // A clip starting past the audio is an error only if it is longer than the padding; a
        // shorter one is skipped below.
        if (start >= n && start < clipEnd - windowPadding_) {
            throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
        }
        while (start < end - windowPadding_) {
            std::int64_t cut = end;
            // Looks for a silence only while more than one full chunk remains in the clip;
            // otherwise the rest is taken at once.
            if (start + maxChunkLength < clipEnd) {
                cut = std::min(splitOnMiddleOfLongestSilence(audioArray, start, std::min(start + maxChunkLength, n)), end);
            }
            // A cut that does not advance would repeat forever; the rest is left to the tail
            // handling.
            if (cut <= start) {
                break;
            }
            appendChunk(chunks, audioArray, start, cut);
            start = cut;
        }
        if (start >= end) {
            continue;
        }
        // The tail after the last cut: transcribed with its neighbour when
        // both fit one chunk, else on its own.
        if (chunks.size() > firstOfClip && end - chunks.back().seekOffsetIndex <= maxChunkLength) {
            auto& samples = chunks.back().audioSamples;
            samples.insert(samples.end(), audioArray.begin() + start, audioArray.begin() + end);
        } else {
            appendChunk(chunks, audioArray, start, end);
        }
    }
    return chunks;
}

} // namespace vocalith
