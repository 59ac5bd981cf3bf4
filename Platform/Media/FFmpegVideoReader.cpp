/*
 * Plays a composition's picture as upright 32-bit frames in timeline order, with short black
 * frames where no clip has video. A seek only moves the cursor and drops the decoder; the
 * following next() finds the segment under the cursor, opens its file and decodes from the
 * matching source time. Decoded frames pass through timelineTime() and convert(), and convert()
 * pushes the cursor just past each frame it returns. The cursor, the open segment and the three
 * reusable frames are shared by all these steps, so calls must not overlap.
 */
#include "Platform/Media/FFmpegVideoReader.hpp"

#include "Platform/Media/MediaError.hpp"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// Seconds: the tolerance for comparing times, and the smallest step by which the cursor advances.
constexpr double kEpsilon = 1e-6;

// False again once av_frame_move_ref has moved the contents out, so held_ and lookahead_ need no
// flags of their own.
bool holds(const AVFrame* frame) { return frame->buf[0] != nullptr; }

// Turns a row-major picture clockwise by a quarter-turn multiple.
std::vector<std::uint32_t> rotated(const std::uint32_t* source, int width, int height, int rotation)
{
    // With a 3x2 picture turned by 90, the pixel at (0,0) lands at (1,0) of a 2x3 one, index 1.
    // The pixel count is the same for each rotation; only the row length changes.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = source[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            int tx = x;
            int ty = y;
            int outWidth = width;
            if (rotation == 90) {
                tx = height - 1 - y;
                ty = x;
                outWidth = height;
            } else if (rotation == 180) {
                tx = width - 1 - x;
                ty = height - 1 - y;
            } else if (rotation == 270) {
                tx = y;
                ty = width - 1 - x;
                outWidth = height;
            }
            out[static_cast<std::size_t>(ty) * static_cast<std::size_t>(outWidth) + static_cast<std::size_t>(tx)] = pixel;
        }
    }
    return out;
}

} // namespace

FFmpegVideoReader::FFmpegVideoReader(PreviewComposition composition, int maxWidth, int maxHeight, int threads)
    : composition_(std::move(composition)),
      maxWidth_(std::max(maxWidth, 2)),
      maxHeight_(std::max(maxHeight, 2)),
      threads_(std::max(threads, 1)),
      frame_(av_frame_alloc()),
      held_(av_frame_alloc()),
      lookahead_(av_frame_alloc())
{
    if (!frame_ || !held_ || !lookahead_) {
        throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot allocate a video frame");
    }
}

FFmpegVideoReader::~FFmpegVideoReader() = default;

void FFmpegVideoReader::seek(double seconds)
{
    // NaN and infinities go to the start, as clamping would let NaN through.
    cursor_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, composition_.duration()) : 0.0;
    // Reopened by next(), which positions the decoder at the cursor.
    open_ = nullptr;
    decoder_.reset();
}

std::optional<VideoFrame> FFmpegVideoReader::next()
{
    while (cursor_ < composition_.duration() - kEpsilon) {
        const PreviewSegment* segment = composition_.segmentAt(cursor_);
        if (segment == nullptr || !segment->hasVideo) {
            decoder_.reset();
            open_ = nullptr;
            const double end = segment != nullptr ? segment->timelineEnd() : composition_.nextSegmentStart(cursor_);
            VideoFrame black;
            black.black = true;
            black.time = cursor_;
            // The lower bound keeps the cursor moving when the gap is all but over; the upper one
            // splits a long gap into many black frames.
            black.duration = std::clamp(end - cursor_, kEpsilon, 1.0 / 30);
            cursor_ += black.duration;
            return black;
        }
        // Compared by segment, not by file: two clips cut from one file each get a new decoder and
        // seek.
        if (segment != open_) {
            decoder_ = std::make_unique<ffmpeg::MediaStreamDecoder>(segment->url, AVMEDIA_TYPE_VIDEO, threads_);
            open_ = segment;
            const AVRational rate = decoder_->stream()->avg_frame_rate;
            frameDuration_ = rate.num > 0 && rate.den > 0 ? 1.0 / av_q2d(rate) : 1.0 / 30;
            target_ = cursor_;
            // For a clip at 10 s whose source starts at 3 s, a cursor at 12 s seeks to 5 s in the
            // file.
            decoder_->seek(segment->sourceStart + (cursor_ - segment->timelineStart));
            av_frame_unref(held_.get());
            av_frame_unref(lookahead_.get());
            seeking_ = true;
        }
        if (auto frame = nextOfSegment()) {
            return frame;
        }
        // The file may run out before its clip does; the rest of the clip is then skipped without
        // black frames.
        cursor_ = std::max(cursor_, segment->timelineEnd());
        decoder_.reset();
        open_ = nullptr;
    }
    return std::nullopt;
}

std::optional<VideoFrame> FFmpegVideoReader::nextOfSegment()
{
    // Already checked against the clip's end before it was stored.
    if (holds(lookahead_.get())) {
        av_frame_unref(frame_.get());
        av_frame_move_ref(frame_.get(), lookahead_.get());
        return convert(frame_.get(), timelineTime(frame_.get()));
    }
    while (decoder_->next(frame_.get())) {
        const double time = timelineTime(frame_.get());
        if (time >= open_->timelineEnd() - kEpsilon) {
            break;
        }
        if (seeking_) {
            // Keeps the latest frame that starts at or before the target, the one on screen at
            // that moment. At 25 fps with a target of 1.01 s, 0.96 is replaced by 1.00; then 1.04
            // arrives, 1.00 is returned and 1.04 waits in lookahead_.
            if (time <= target_ + kEpsilon) {
                av_frame_unref(held_.get());
                av_frame_move_ref(held_.get(), frame_.get());
                continue;
            }
            seeking_ = false;
            if (holds(held_.get())) {
                av_frame_move_ref(lookahead_.get(), frame_.get());
                return convert(held_.get(), timelineTime(held_.get()));
            }
        }
        return convert(frame_.get(), time);
    }
    av_frame_unref(frame_.get());
    // The target lies within the clip's last frame, so no later one came to release it. held_
    // stays filled after its frame is returned, and seeking_ prevents a second showing.
    if (seeking_ && holds(held_.get())) {
        seeking_ = false;
        return convert(held_.get(), timelineTime(held_.get()));
    }
    return std::nullopt;
}

double FFmpegVideoReader::timelineTime(const AVFrame* frame) const
{
    const double media = decoder_->seconds(frame);
    // A frame without a time stands right after the cursor.
    const double time = std::isnan(media) ? cursor_ : open_->timelineStart + (media - open_->sourceStart);
    return time;
}

VideoFrame FFmpegVideoReader::convert(const AVFrame* frame, double time)
{
    const int rotation = open_->rotation;
    const bool sideways = rotation == 90 || rotation == 270;
    // Fit the upright picture into the box, then scale the stored one to match.
    const double displayWidth = sideways ? frame->height : frame->width;
    const double displayHeight = sideways ? frame->width : frame->height;
    // Never enlarges, apart from the two-pixel minimum. A stored 1920x1080 picture with rotation
    // 90 in a 640x640 box displays as 1080x1920, scales by 1/3 to 360x640, and is therefore scaled
    // as 640x360 before turning.
    const double scale = std::min({1.0, maxWidth_ / displayWidth, maxHeight_ / displayHeight});
    const int outDisplayWidth = std::max(2, static_cast<int>(std::lround(displayWidth * scale)));
    const int outDisplayHeight = std::max(2, static_cast<int>(std::lround(displayHeight * scale)));
    const int outWidth = sideways ? outDisplayHeight : outDisplayWidth;
    const int outHeight = sideways ? outDisplayWidth : outDisplayHeight;

    // sws_getCachedContext reuses the context or frees it when the parameters differ, so ownership
    // is released to it first.
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), outWidth,
                                       outHeight, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) {
        throw MediaError::fromCode(AVERROR(EINVAL), "Cannot convert the pictures of " + open_->url.string());
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight));
    std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
    const int strides[4] = {outWidth * 4, 0, 0, 0};
    sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rotation != 0) {
        pixels = rotated(pixels.data(), outWidth, outHeight, rotation);
    }

    VideoFrame out;
    out.width = outDisplayWidth;
    out.height = outDisplayHeight;
    out.pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
    // A clip cut between two source frames begins with one that started earlier; it is reported at
    // the clip's start.
    out.time = std::max(time, open_->timelineStart);
    out.duration = frameDuration_;
    // Moves past the frame's start, not its whole duration, so the cursor stays inside the clip
    // until the decoder has no more frames for it.
    cursor_ = std::max(cursor_, out.time + kEpsilon);
    return out;
}

} // namespace platform
