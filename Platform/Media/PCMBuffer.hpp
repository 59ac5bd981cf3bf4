#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace platform {

// Float samples of one or more channels at one rate, each channel stored on
// its own (non-interleaved). Holds room for `frameCapacity` frames, of which
// the first `frameLength` are valid.
class PCMBuffer {
public:
    // Throws std::invalid_argument for a rate that is not positive or a channel
    // count below 1, std::length_error when the storage cannot be sized.
    PCMBuffer(double sampleRate, int channelCount, std::size_t frameCapacity);

    [[nodiscard]] double sampleRate() const noexcept { return sampleRate_; }
    [[nodiscard]] int channelCount() const noexcept { return channelCount_; }
    [[nodiscard]] std::size_t frameCapacity() const noexcept { return frameCapacity_; }
    [[nodiscard]] std::size_t frameLength() const noexcept { return frameLength_; }
    // Throws std::out_of_range beyond the capacity.
    void setFrameLength(std::size_t frames);

    // Whether both hold samples at the same rate and channel count.
    [[nodiscard]] bool hasSameFormat(const PCMBuffer& other) const noexcept
    {
        return sampleRate_ == other.sampleRate_ && channelCount_ == other.channelCount_;
    }

    // The whole capacity of one channel.
    [[nodiscard]] float* channelData(int channel) noexcept { return samples_.data() + offset(channel); }
    [[nodiscard]] const float* channelData(int channel) const noexcept { return samples_.data() + offset(channel); }
    // The valid frames of one channel.
    [[nodiscard]] std::span<const float> channel(int channel) const noexcept { return {channelData(channel), frameLength_}; }

private:
    [[nodiscard]] std::size_t offset(int channel) const noexcept { return static_cast<std::size_t>(channel) * frameCapacity_; }

    double sampleRate_;
    int channelCount_;
    std::size_t frameCapacity_;
    std::size_t frameLength_ = 0;
    std::vector<float> samples_;
};

} // namespace platform
