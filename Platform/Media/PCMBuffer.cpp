/*
 * Allocates one block that holds the channels one after another and guards the count of valid
 * frames.
 */
#include "Platform/Media/PCMBuffer.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace platform {

PCMBuffer::PCMBuffer(double sampleRate, int channelCount, std::size_t frameCapacity)
    : sampleRate_(sampleRate),
      channelCount_(channelCount),
      frameCapacity_(frameCapacity)
{
    // The negated comparison also refuses a NaN rate, which "sampleRate <= 0" would let through.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate) || channelCount < 1) {
        throw std::invalid_argument("A PCM buffer needs a positive sample rate and at least one channel");
    }
    // Divides the limit because multiplying frames by channels could wrap round and pass.
    if (frameCapacity > samples_.max_size() / static_cast<std::size_t>(channelCount)) {
        throw std::length_error("A PCM buffer of " + std::to_string(frameCapacity) + " frames does not fit in memory");
    }
    samples_.resize(frameCapacity * static_cast<std::size_t>(channelCount));
}

void PCMBuffer::setFrameLength(std::size_t frames)
{
    if (frames > frameCapacity_) {
        throw std::out_of_range("A frame length of " + std::to_string(frames) + " exceeds the buffer's capacity of " +
                                std::to_string(frameCapacity_));
    }
    // Only the count changes; the samples stay as they are.
    frameLength_ = frames;
}

} // namespace platform
