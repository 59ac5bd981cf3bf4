#pragma once

#include "Platform/Media/FFmpegHandles.hpp"
#include "Platform/Media/MediaStreamDecoder.hpp"
#include "Platform/Media/PreviewMediaBackend.hpp"

#include <memory>

namespace platform {

// Pictures of a composition over FFmpeg: each segment's video decoded from
// its own file, scaled to RGB (libswscale) and turned by its own rotation;
// black frames at the nominal 30 per second in gaps.
class FFmpegVideoReader final : public PreviewVideoReader {
public:
    FFmpegVideoReader(PreviewComposition composition, int maxWidth, int maxHeight, int threads);
    ~FFmpegVideoReader() override;

    void seek(double seconds) override;
    std::optional<VideoFrame> next() override;

private:
    // The next picture of the open segment; none once it has ended.
    std::optional<VideoFrame> nextOfSegment();
    VideoFrame convert(const AVFrame* frame, double time);
    [[nodiscard]] double timelineTime(const AVFrame* frame) const;

    PreviewComposition composition_;
    int maxWidth_;
    int maxHeight_;
    int threads_;
    double cursor_ = 0;
    double frameDuration_ = 1.0 / 30;
    const PreviewSegment* open_ = nullptr;
    std::unique_ptr<ffmpeg::MediaStreamDecoder> decoder_;
    ffmpeg::Scaler scaler_;
    ffmpeg::Frame frame_;
    // After a seek: the latest picture not after the target, held until a
    // later one shows it is the one on screen at the target.
    ffmpeg::Frame held_;
    ffmpeg::Frame lookahead_;
    bool seeking_ = false;
    double target_ = 0;
};

} // namespace platform
