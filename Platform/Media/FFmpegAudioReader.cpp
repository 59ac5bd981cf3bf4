/*
 * Plays a composition's sound as interleaved float frames by moving a cursor, counted in output
 * frames, along the timeline. read() looks up the segment under the cursor, then either writes
 * silence or copies from a buffer of converted sound that decodeMore() refills from the segment's
 * file. seek() only moves the cursor and closes the decoder, so the next read() opens the file and
 * finds the matching place in it.
 */
#include "Platform/Media/FFmpegAudioReader.hpp"

#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>

namespace platform {

// The rate is raised to at least 1 and the channels held to 1 to 8, so the later divisions by them
// never divide by zero.
FFmpegAudioReader::FFmpegAudioReader(PreviewComposition composition, int sampleRate, int channels)
    : composition_(std::move(composition)),
      rate_(std::max(sampleRate, 1)),
      channels_(std::clamp(channels, 1, 8)),
      frame_(av_frame_alloc())
{
    if (!frame_) {
        throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot allocate an audio frame");
    }
}

FFmpegAudioReader::~FFmpegAudioReader() = default;

// Segment ends and the cursor go through this same rounding, so neighbouring segments meet on one
// frame: at 48000 Hz, 1.00001 s becomes frame 48000.
std::int64_t FFmpegAudioReader::frameAt(double seconds) const { return std::llround(seconds * rate_); }

void FFmpegAudioReader::seek(double seconds)
{
    // A time that is not finite goes to the start, since clamping leaves NaN as it is and it has
    // no frame number.
    const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, composition_.duration()) : 0.0;
    cursor_ = frameAt(clamped);
    // Makes read() reopen even when the new position lies in the segment already open.
    open_ = nullptr;
    decoder_.reset();
    pending_.clear();
    pendingOffset_ = 0;
}

std::size_t FFmpegAudioReader::read(std::span<float> interleaved)
{
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t wanted = interleaved.size() / channels;
    const std::int64_t total = frameAt(composition_.duration());
    std::size_t written = 0;
    while (written < wanted && cursor_ < total) {
        const double now = static_cast<double>(cursor_) / rate_;
        const PreviewSegment* segment = composition_.segmentAt(now);
        const std::int64_t remaining = static_cast<std::int64_t>(wanted - written);
        float* out = interleaved.data() + written * channels;
        if (segment == nullptr || !segment->hasAudio) {
            decoder_.reset();
            open_ = nullptr;
            const double end = segment != nullptr ? segment->timelineEnd() : composition_.nextSegmentStart(now);
            // At least one frame, or the loop could stand still: with an end at 1.00001 s and the
            // cursor at frame 48000, the time is still before the end but the rounded difference
            // is 0.
            const std::int64_t count = std::clamp<std::int64_t>(frameAt(end) - cursor_, 1, remaining);
            std::fill_n(out, static_cast<std::size_t>(count) * channels, 0.0f);
            written += static_cast<std::size_t>(count);
            cursor_ += count;
            continue;
        }
        const std::int64_t segmentEnd = frameAt(segment->timelineEnd());
        if (segment != open_) {
            decoder_ = std::make_unique<ffmpeg::MediaStreamDecoder>(segment->url, AVMEDIA_TYPE_AUDIO);
            open_ = segment;
            // The next file may have another rate or layout, so decodeMore() builds a new
            // converter from its first decoded frame.
            resampler_ = {};
            decoderEnded_ = false;
            pending_.clear();
            pendingOffset_ = 0;
            // Timeline time turned into file time: for a segment at 10 s whose source starts at 3
            // s, a cursor at 12 s gives 5 s.
            skipBefore_ = segment->sourceStart + (now - segment->timelineStart);
            decoder_->seek(skipBefore_);
        }
        std::int64_t available = static_cast<std::int64_t>((pending_.size() - pendingOffset_) / channels);
        if (available == 0 && !decoderEnded_ && !decodeMore()) {
            // Remembered so that the silence filling the rest of the segment does not ask the
            // finished decoder again.
            decoderEnded_ = true;
        }
        available = static_cast<std::int64_t>((pending_.size() - pendingOffset_) / channels);
        const std::int64_t count = std::clamp<std::int64_t>(std::min(segmentEnd - cursor_, remaining), 1, remaining);
        if (available == 0) {
            // The file ended before the segment: silence up to its end.
            std::fill_n(out, static_cast<std::size_t>(count) * channels, 0.0f);
            written += static_cast<std::size_t>(count);
            cursor_ += count;
        } else {
            const std::int64_t taken = std::min(count, available);
            std::copy_n(pending_.data() + pendingOffset_, static_cast<std::size_t>(taken) * channels, out);
            pendingOffset_ += static_cast<std::size_t>(taken) * channels;
            written += static_cast<std::size_t>(taken);
            cursor_ += taken;
        }
        if (cursor_ >= segmentEnd) {
            // Decoded sound past the segment's end is given up here; the cleared `open_` makes the
            // next segment with sound empty the buffer before using it.
            decoder_.reset();
            open_ = nullptr;
        }
    }
    return written;
}

// Returns true only with at least one frame pending: buffers that convert to nothing or end before
// the seek point are passed over.
bool FFmpegAudioReader::decodeMore()
{
    pending_.clear();
    pendingOffset_ = 0;
    while (pending_.empty()) {
        if (!decoder_->next(frame_.get())) {
            return false;
        }
        AVFrame* frame = frame_.get();
        if (!resampler_) {
            AVChannelLayout outputLayout{};
            av_channel_layout_default(&outputLayout, channels_);
            resampler_ =
                ffmpeg::makeResampler(outputLayout, AV_SAMPLE_FMT_FLT, rate_, frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                      frame->sample_rate, "Cannot convert the sound of " + open_->url.string());
        }
        const double start = decoder_->seconds(frame);
        const int capacity = resampler_.outputFrames(frame->nb_samples);
        std::vector<float> converted(static_cast<std::size_t>(std::max(capacity, 0)) * static_cast<std::size_t>(channels_));
        auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
        const int produced = resampler_.convert(&out, capacity, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (produced < 0) {
            throw MediaError::fromCode(produced, "Cannot convert the sound of " + open_->url.string());
        }
        std::size_t drop = 0;
        if (!std::isnan(start) && start < skipBefore_) {
            // With the seek point at 5.0 s and a buffer starting at 4.99 s, 480 frames are dropped
            // at 48000 Hz. The cap at `produced` empties a buffer that lies wholly before the
            // point, and the loop goes on. A buffer without a time is kept whole.
            drop = static_cast<std::size_t>(std::min<std::int64_t>(std::llround((skipBefore_ - start) * rate_), produced));
        }
        converted.resize(static_cast<std::size_t>(produced) * static_cast<std::size_t>(channels_));
        pending_.assign(converted.begin() + static_cast<std::ptrdiff_t>(drop * static_cast<std::size_t>(channels_)), converted.end());
    }
    // The seek point has been reached, so later buffers are not trimmed.
    skipBefore_ = -1;
    return true;
}

} // namespace platform
