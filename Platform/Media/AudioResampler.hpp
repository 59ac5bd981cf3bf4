#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace platform {

// A band-limited sample-rate and channel-count converter over one continuous
// stream of non-interleaved float samples (libswresample). Each input frame is
// fed once; the filter's delay is carried from one call to the next, so a
// stream converted in pieces equals the same stream converted at once, and
// flush() gives the frames still held back at the end of the stream.
class AudioResampler {
public:
    // Throws MediaError when the libraries refuse the conversion (a rate or a
    // channel count they cannot handle).
    AudioResampler(int inputRate, int inputChannels, int outputRate, int outputChannels);
    ~AudioResampler();
    AudioResampler(AudioResampler&&) noexcept;
    AudioResampler& operator=(AudioResampler&&) noexcept;

    // Converts `frames` frames, one pointer per input channel, and returns how
    // many output frames it produced; they stay readable through output()
    // until the next call. Throws MediaError.
    std::size_t convert(std::span<const float* const> input, std::size_t frames);
    // Ends the stream: converts what the filter still holds. Throws MediaError.
    std::size_t flush();

    [[nodiscard]] int inputRate() const noexcept;
    [[nodiscard]] int outputRate() const noexcept;
    [[nodiscard]] int outputChannels() const noexcept;

    // The frames of one output channel produced by the last call.
    [[nodiscard]] std::span<const float> output(int channel) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
