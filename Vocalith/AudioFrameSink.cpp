/*
 * Collects one read's frames in a buffer that prepare must create before append or take.
 */
#include "Vocalith/AudioFrameSink.hpp"

#include <algorithm>
#include <utility>

namespace vocalith {

void PCMBufferSink::prepare(double sampleRate, int channelCount, std::size_t frameCapacity)
{
    buffer_.emplace(sampleRate, channelCount, frameCapacity);
}

void PCMBufferSink::append(std::span<const float> frames)
{
    platform::PCMBuffer& buffer = buffer_.value();
    // With 100 frames held and 50 coming, the length becomes 150 and the copy starts at 100.
    const std::size_t at = buffer.frameLength();
    buffer.setFrameLength(at + frames.size()); // throws before writing past the capacity
    std::copy(frames.begin(), frames.end(), buffer.channelData(0) + at);
}

platform::PCMBuffer PCMBufferSink::take() && { return std::move(buffer_.value()); }

} // namespace vocalith
