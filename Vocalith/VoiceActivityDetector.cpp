/*
 * Turns per-frame speech flags into sample ranges and finds the longest silent run among such
 * flags. The constructor refuses a rate or frame length below 1, and frame i then begins at sample
 * i * frameLengthSamples_. calculateActiveChunks gets its flags from voiceActivity and answers in
 * samples, whereas findLongestSilence takes flags from its caller and answers in frame indexes,
 * which voiceActivityIndexToAudioSampleIndex can convert.
 */
#include "Vocalith/VoiceActivityDetector.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vocalith {

VoiceActivityDetector::VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples)
    : sampleRate_(sampleRate),
      frameLengthSamples_(frameLengthSamples),
      frameOverlapSamples_(frameOverlapSamples)
{
    if (sampleRate < 1 || frameLengthSamples < 1 || frameOverlapSamples < 0) {
        throw std::invalid_argument("A voice detector needs a positive rate and frame length and no negative overlap, not " +
                                    std::to_string(sampleRate) + ", " + std::to_string(frameLengthSamples) + ", " +
                                    std::to_string(frameOverlapSamples));
    }
}

std::vector<SampleRange> VoiceActivityDetector::calculateActiveChunks(const std::vector<float>& waveform) const
{
    const std::vector<bool> activity = voiceActivity(waveform);
    const auto n = static_cast<std::int64_t>(waveform.size());
    std::vector<SampleRange> ranges;
    for (std::size_t i = 0; i < activity.size(); ++i) {
        if (!activity[i]) {
            continue;
        }
        const std::int64_t start = static_cast<std::int64_t>(i) * frameLengthSamples_;
        const std::int64_t end = std::min(start + frameLengthSamples_, n);
        // Neighbouring active frames merge into one range with an exclusive end: for frames of
        // 1600 and a waveform of 4000 samples, flags 0, 1, 1 give {1600, 4000}, the last end cut
        // from 4800.
        if (i > 0 && activity[i - 1] && !ranges.empty()) {
            ranges.back().endIndex = end;
        } else {
            ranges.push_back({start, end});
        }
    }
    return ranges;
}

std::int64_t VoiceActivityDetector::voiceActivityIndexToAudioSampleIndex(std::int64_t voiceActivityIndex) const
{
    return voiceActivityIndex * frameLengthSamples_;
}

float VoiceActivityDetector::voiceActivityIndexToSeconds(std::int64_t voiceActivityIndex) const
{
    return static_cast<float>(voiceActivityIndex * frameLengthSamples_) / static_cast<float>(sampleRate_);
}

std::optional<SampleRange> VoiceActivityDetector::findLongestSilence(const std::vector<bool>& vadResult) const
{
    std::optional<SampleRange> longest;
    std::size_t i = 0;
    while (i < vadResult.size()) {
        if (vadResult[i]) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < vadResult.size() && !vadResult[i]) {
            ++i;
        }
        // Strictly longer, so the first of equal runs wins. The end is exclusive: flags 1, 0, 0, 1
        // give {1, 3}. Without a silent frame the result is nullopt.
        if (!longest || static_cast<std::int64_t>(i - start) > longest->endIndex - longest->startIndex) {
            longest = SampleRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(i)};
        }
    }
    return longest;
}

} // namespace vocalith
