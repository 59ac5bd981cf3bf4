#pragma once

// One stream of a media file opened for decoding: the demuxer, the decoder,
// seeking by seconds of the media's own time. Internal to Platform/Media.

#include "Platform/Media/FFmpegHandles.hpp"

#include <filesystem>

namespace platform::ffmpeg {

class MediaStreamDecoder {
public:
    // Opens the best stream of `type`. Throws MediaError when the file cannot
    // be opened or has no such stream, or the decoder cannot be opened.
    MediaStreamDecoder(const std::filesystem::path& url, AVMediaType type, int threads = 1);

    [[nodiscard]] AVStream* stream() const noexcept { return stream_; }
    [[nodiscard]] AVCodecContext* codec() const noexcept { return codec_.get(); }
    [[nodiscard]] AVFormatContext* format() const noexcept { return format_.get(); }

    // Positions the demuxer at the key frame at or before `seconds` of media
    // time and drops what the decoder held. A file that cannot seek is read
    // again from its start; false when even that failed and the demuxer stays
    // where it was.
    bool seek(double seconds);
    // The next decoded frame into `frame`; false at the end. Throws MediaError.
    bool next(AVFrame* frame);
    // Media seconds (from the container's start) of a frame.
    [[nodiscard]] double seconds(const AVFrame* frame) const noexcept;

private:
    InputFormatContext format_;
    AVStream* stream_ = nullptr;
    CodecContext codec_;
    Packet packet_;
    bool draining_ = false;
    double containerStart_ = 0;
};

} // namespace platform::ffmpeg
