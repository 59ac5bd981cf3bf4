/*
 * Runs one continuous stream of planar float audio through a libswresample context and leaves each
 * call's result in planes the object owns. The constructor checks the format and builds the
 * context; convert() and flush() both go through Impl::run, which cuts the input into pieces and
 * has convertPiece append each piece's output behind the last. The count kept in `produced` ties
 * them together: it is the place to append at during a call and the length output() reports
 * afterwards.
 */
#include "Platform/Media/AudioResampler.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "Platform/Media/FFmpegHandles.hpp"
#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace platform {

struct AudioResampler::Impl {
    ffmpeg::Resampler context;
    static constexpr std::size_t kPieceFrames = 65536;

    int inputRate = 0;
    int inputChannels = 1;
    int outputRate = 0;
    int outputChannels = 1;
    // Frames per channel written by the current call. The planes only grow, so they may be longer
    // than this, and samples past it are left over from earlier calls.
    std::size_t produced = 0;
    std::vector<std::vector<float>> output;
    std::vector<float*> outputPointers;

    // Converts in pieces of at most kPieceFrames input frames, appending to
    // the output planes: libswresample copies each call's input into buffers
    // of its own, which would otherwise grow to the size of the largest call.
    // Null input flushes.
    std::size_t run(const std::uint8_t* const* input, std::size_t frames)
    {
        produced = 0;
        if (input == nullptr) {
            convertPiece(nullptr, 0);
            return produced;
        }
        std::vector<const std::uint8_t*> piece(static_cast<std::size_t>(inputChannels));
        for (std::size_t done = 0; done < frames; done += kPieceFrames) {
            for (std::size_t c = 0; c < piece.size(); ++c) {
                // The pointers count bytes, so the frame offset is scaled: the second piece starts
                // 65536 * 4 = 262144 bytes into each plane.
                piece[c] = input[c] + done * sizeof(float);
            }
            // The last piece takes what is left: 150000 frames go in as 65536, 65536 and 18928.
            convertPiece(piece.data(), std::min(kPieceFrames, frames - done));
        }
        return produced;
    }

    void convertPiece(const std::uint8_t* const* input, std::size_t frames)
    {
        // An upper bound that includes frames held from earlier calls, so it can exceed what the
        // piece alone would give.
        const int capacity = context.outputFrames(static_cast<int>(frames));
        if (capacity < 0) {
            throw MediaError::fromCode(capacity, "Cannot convert the audio");
        }
        for (std::size_t c = 0; c < output.size(); ++c) {
            if (output[c].size() < produced + static_cast<std::size_t>(capacity)) {
                output[c].resize(produced + static_cast<std::size_t>(capacity));
            }
            // Taken anew for each piece, because the resize may have moved the plane and
            // `produced` has advanced.
            outputPointers[c] = output[c].data() + produced;
        }
        const int count = context.convert(reinterpret_cast<std::uint8_t**>(outputPointers.data()), capacity,
                                          const_cast<const std::uint8_t**>(input), static_cast<int>(frames));
        if (count < 0) {
            throw MediaError::fromCode(count, "Cannot convert the audio");
        }
        // Advances by the frames written, not by the capacity, so that the next piece follows
        // without a gap.
        produced += static_cast<std::size_t>(count);
    }
};

AudioResampler::AudioResampler(int inputRate, int inputChannels, int outputRate, int outputChannels) : impl_(std::make_unique<Impl>())
{
    if (inputRate <= 0 || outputRate <= 0 || inputChannels < 1 || outputChannels < 1) {
        throw MediaError::fromCode(AVERROR(EINVAL), "Cannot convert audio from " + std::to_string(inputRate) + " Hz to " +
                                                        std::to_string(outputRate) + " Hz");
    }
    // Default layouts own no memory: nothing to release.
    AVChannelLayout inputLayout{};
    AVChannelLayout outputLayout{};
    av_channel_layout_default(&inputLayout, inputChannels);
    av_channel_layout_default(&outputLayout, outputChannels);
    impl_->context = ffmpeg::makeResampler(outputLayout, AV_SAMPLE_FMT_FLTP, outputRate, inputLayout, AV_SAMPLE_FMT_FLTP, inputRate,
                                           "Cannot set up the audio conversion");
    impl_->inputRate = inputRate;
    impl_->inputChannels = inputChannels;
    impl_->outputRate = outputRate;
    impl_->outputChannels = outputChannels;
    impl_->output.resize(static_cast<std::size_t>(outputChannels));
    impl_->outputPointers.resize(static_cast<std::size_t>(outputChannels));
}

AudioResampler::~AudioResampler() = default;
AudioResampler::AudioResampler(AudioResampler&&) noexcept = default;
AudioResampler& AudioResampler::operator=(AudioResampler&&) noexcept = default;

std::size_t AudioResampler::convert(std::span<const float* const> input, std::size_t frames)
{
    // `input` needs a pointer for each input channel, which is not checked here. A span whose data
    // pointer is null is taken as a flush.
    return impl_->run(reinterpret_cast<const std::uint8_t* const*>(input.data()), frames);
}

std::size_t AudioResampler::flush() { return impl_->run(nullptr, 0); }

int AudioResampler::inputRate() const noexcept { return impl_->inputRate; }
int AudioResampler::outputRate() const noexcept { return impl_->outputRate; }
int AudioResampler::outputChannels() const noexcept { return impl_->outputChannels; }

std::span<const float> AudioResampler::output(int channel) const
{
    // `channel` must lie between 0 and outputChannels() - 1; the index is not checked.
    return {impl_->output[static_cast<std::size_t>(channel)].data(), impl_->produced};
}

} // namespace platform
