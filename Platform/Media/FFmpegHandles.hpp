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

#include <filesystem>
#include <memory>
#include <string>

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
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;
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

// A resampler, initialised, from the input's layout, format and rate to the
// output's. An input of unspecified order is read in the standard layout of its
// count. The standard mix is kept when it holds every input channel; otherwise
// (a count without a standard layout, such as 9, 10, 12, 32 or 64 channels, or a
// layout with channels the standard mix leaves out, such as 5.1's low-frequency
// one) every output channel takes the mean of all inputs.
// Throws MediaError ("<failure>: <FFmpeg's text>").
Resampler makeResampler(const AVChannelLayout& output, AVSampleFormat outputFormat, int outputRate, const AVChannelLayout& input,
                        AVSampleFormat inputFormat, int inputRate, const std::string& failure);

} // namespace platform::ffmpeg
