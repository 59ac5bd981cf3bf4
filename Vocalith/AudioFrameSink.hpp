#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "Platform/Media/PCMBuffer.hpp"

namespace vocalith {

// Where a read of an audio file puts its frames as they are made, so that a
// caller gathering many reads into one place needs no buffer per read.
class AudioFrameSink {
public:
    virtual ~AudioFrameSink() = default;

    // Called once before any frames, with their format and the most frames
    // the read gives. Throws when there is no room for them.
    virtual void prepare(double sampleRate, int channelCount, std::size_t frameCapacity) = 0;
    // The next frames of channel 0, in order; never more than prepared in all.
    // What it throws ends the read and passes on unchanged.
    virtual void append(std::span<const float> frames) = 0;
};

// Gathers one read into a PCM buffer of the prepared format and capacity.
class PCMBufferSink final : public AudioFrameSink {
public:
    void prepare(double sampleRate, int channelCount, std::size_t frameCapacity) override;
    void append(std::span<const float> frames) override;
    // The buffer; throws std::bad_optional_access when nothing was prepared.
    [[nodiscard]] platform::PCMBuffer take() &&;

private:
    std::optional<platform::PCMBuffer> buffer_;
};

} // namespace vocalith
