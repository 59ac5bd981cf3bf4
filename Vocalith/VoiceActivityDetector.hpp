#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Vocalith/SampleRange.hpp"

namespace vocalith {

// Base of the voice detectors: splits samples into frames of
// frameLengthSamples (each also looking frameOverlapSamples past its end) and
// says of each frame whether it holds voice. Immutable; one detector may serve
// several calls at once.
class VoiceActivityDetector {
public:
    // Throws std::invalid_argument for a rate or frame length below 1 or a
    // negative overlap.
    VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples = 0);
    virtual ~VoiceActivityDetector() = default;

    [[nodiscard]] std::int64_t sampleRate() const noexcept { return sampleRate_; }
    [[nodiscard]] std::int64_t frameLengthSamples() const noexcept { return frameLengthSamples_; }
    [[nodiscard]] std::int64_t frameOverlapSamples() const noexcept { return frameOverlapSamples_; }

    // One flag per frame, true where the frame holds voice.
    [[nodiscard]] virtual std::vector<bool> voiceActivity(const std::vector<float>& waveform) const = 0;
    // The same; kept for callers on a worker thread.
    [[nodiscard]] virtual std::vector<bool> voiceActivityAsync(const std::vector<float>& waveform) const { return voiceActivity(waveform); }
    // Sample ranges of consecutive voice frames (the overlap plays no part).
    [[nodiscard]] virtual std::vector<SampleRange> calculateActiveChunks(const std::vector<float>& waveform) const;
    [[nodiscard]] virtual std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t voiceActivityIndex) const;
    [[nodiscard]] virtual float voiceActivityIndexToSeconds(std::int64_t voiceActivityIndex) const;
    // The longest run of silent frames (the first of equal runs), in frames;
    // absent when no frame is silent.
    [[nodiscard]] virtual std::optional<SampleRange> findLongestSilence(const std::vector<bool>& vadResult) const;

private:
    std::int64_t sampleRate_;
    std::int64_t frameLengthSamples_;
    std::int64_t frameOverlapSamples_;
};

} // namespace vocalith
