#pragma once

// RAII owners for the FFmpeg objects the media layer uses. Internal to
// Platform/Media: nothing outside this folder sees an FFmpeg type.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::ffmpeg {

struct InputFormatDeleter {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};

struct OutputFormatDeleter {
    void operator()(AVFormatContext* context) const noexcept
    {
        if (context->pb != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};

struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};

struct ResamplerDeleter {
    void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const noexcept { av_audio_fifo_free(fifo); }
};

struct ScalerDeleter {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

using InputFormatContext = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatContext = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using Scaler = std::unique_ptr<SwsContext, ScalerDeleter>;

// FFmpeg's text for an AVERROR code.
std::string errorText(int code);

// The path as an FFmpeg URL of its file protocol, so that a relative path
// such as "pipe:0" or "data:,x" names a file rather than another protocol.
std::string fileURL(const std::filesystem::path& path);

// Opens a media file for demuxing. Only a regular file (or a link to one) is
// opened: a named pipe would block the open until a writer appears, a device
// may never end, and a folder is no media. Throws MediaError
// ("Cannot open <path>: ...") when the path is not a regular file or FFmpeg
// cannot open it.
InputFormatContext openInput(const std::filesystem::path& path);

// The most channels libswresample converts (its SWR_CH_MAX), in and out.
inline constexpr int resamplerChannelLimit = 64;

// One channel of `frames` frames in any of FFmpeg's sample formats, planar
// (`data` holds a plane per channel) or interleaved (all in data[0]), as
// floats at the scale libswresample gives them (full scale 1.0).
void channelAsFloat(const std::uint8_t* const* data, AVSampleFormat format, int channels, int channel, int frames, float* output);

// A libswresample context, as makeResampler sets it up. An input that the
// standard mix would not keep whole, and one wider than libswresample takes, is
// first summed to one channel here, as floats, which every output channel takes.
class Resampler {
public:
    Resampler() = default;

    [[nodiscard]] explicit operator bool() const noexcept { return context_ != nullptr; }
    // At most how many frames converting `inputFrames` more gives
    // (swr_get_out_samples); an FFmpeg error code when negative.
    [[nodiscard]] int outputFrames(int inputFrames) const noexcept;
    // swr_convert: `input` holds a pointer per plane of the input's format,
    // and null flushes what the filter holds. The frames written, an FFmpeg
    // error code when negative.
    int convert(std::uint8_t** output, int capacity, const std::uint8_t** input, int inputFrames);

private:
    friend Resampler makeResampler(const AVChannelLayout&, AVSampleFormat, int, const AVChannelLayout&, AVSampleFormat, int,
                                   const std::string&);

    std::unique_ptr<SwrContext, ResamplerDeleter> context_;
    // Rescales mono_, the sum of a block, to the peak of its loudest channel.
    void rescaleSum(float loudest);

    // Set for an input summed here: its channels and format.
    int summedChannels_ = 0;
    AVSampleFormat summedFormat_ = AV_SAMPLE_FMT_NONE;
    // The sum's scale at the end of the last block (none yet when negative), and
    // over how many frames a larger one is reached.
    float scale_ = -1.0f;
    int rampFrames_ = 1;
    std::vector<float> mono_;
    std::vector<float> channel_;
};

// A resampler, initialised, from the input's layout, format and rate to the
// output's. An input of unspecified order is read in the standard layout of its
// count. The standard mix is kept when it weighs every channel speech may be on:
// it leaves out a declared low-frequency channel (5.1's, 7.1's), as it should.
// Otherwise (a count without a standard layout, such as 9, 10, 12, 32 or 64
// channels; a layout with main channels the standard mix has no rule for, such as
// 16 channels or 22.2; a fourth of six channels in no declared order; any input of
// more channels than libswresample takes) every channel gets an even share: each
// output channel takes their sum, rescaled block by block to the loudest
// channel's peak, as the engine's own channel sum is, so that a voice on one
// channel of many keeps its level.
// Throws MediaError ("<failure>: <FFmpeg's text>").
Resampler makeResampler(const AVChannelLayout& output, AVSampleFormat outputFormat, int outputRate, const AVChannelLayout& input,
                        AVSampleFormat inputFormat, int inputRate, const std::string& failure);

} // namespace platform::ffmpeg
