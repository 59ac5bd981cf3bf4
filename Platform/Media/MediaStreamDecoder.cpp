/*
 * Opens one stream of a file and turns its packets into frames on demand. The constructor picks
 * the stream and opens its decoder; next() then asks the decoder for a frame and feeds it packets
 * until one comes out. next() sets draining_ when the demuxer has no more to give, and seek()
 * clears it so that decoding can go on from the new position. Callers see seconds from the
 * container's start, so seek() adds containerStart_ and seconds() takes it off.
 */
#include "Platform/Media/MediaStreamDecoder.hpp"

#include "Platform/Media/MediaError.hpp"

#include <cmath>

namespace platform::ffmpeg {

MediaStreamDecoder::MediaStreamDecoder(const std::filesystem::path& url, AVMediaType type, int threads)
    : format_(openInput(url)),
      packet_(av_packet_alloc())
{
    const std::string context = "Cannot read " + url.string();
    if (const int rc = avformat_find_stream_info(format_.get(), nullptr); rc < 0) {
        throw MediaError::fromCode(rc, context);
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format_.get(), type, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) {
        throw MediaError::fromCode(index < 0 ? index : AVERROR_DECODER_NOT_FOUND, context);
    }
    stream_ = format_->streams[index];
    // Discarding the other streams lets the demuxer skip their packets.
    for (unsigned other = 0; other < format_->nb_streams; ++other) {
        format_->streams[other]->discard = static_cast<int>(other) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    codec_.reset(avcodec_alloc_context3(decoder));
    // The packet was allocated in the initialiser list, where a failure could not be reported with
    // the context.
    if (!codec_ || packet_ == nullptr) {
        throw MediaError::fromCode(AVERROR(ENOMEM), context);
    }
    if (const int rc = avcodec_parameters_to_context(codec_.get(), stream_->codecpar); rc < 0) {
        throw MediaError::fromCode(rc, context);
    }
    codec_->thread_count = threads;
    codec_->pkt_timebase = stream_->time_base;
    if (const int rc = avcodec_open2(codec_.get(), decoder, nullptr); rc < 0) {
        throw MediaError::fromCode(rc, context);
    }
    if (format_->start_time != AV_NOPTS_VALUE) {
        containerStart_ = static_cast<double>(format_->start_time) / AV_TIME_BASE;
    }
}

bool MediaStreamDecoder::seek(double seconds)
{
    // A negative or non-finite time means the start. With a container start of 1.5 s, 2 s becomes
    // 3.5 s, tick 3500 at a time base of 1/1000.
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) + containerStart_ : containerStart_;
    const auto timestamp = static_cast<std::int64_t>(std::floor(target / av_q2d(stream_->time_base)));
    bool placed = av_seek_frame(format_.get(), stream_->index, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
    if (!placed) {
        // No index to seek by (or a timestamp before the first packet): from the top.
        placed = av_seek_frame(format_.get(), stream_->index, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) >= 0;
    }
    // A drained decoder takes no packets until it is flushed.
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    return placed;
}

bool MediaStreamDecoder::next(AVFrame* frame)
{
    while (true) {
        const int received = avcodec_receive_frame(codec_.get(), frame);
        if (received == 0) {
            return true;
        }
        if (received == AVERROR_EOF) {
            return false;
        }
        if (received != AVERROR(EAGAIN)) {
            throw MediaError::fromCode(received, "Cannot decode " + std::string(format_->url));
        }
        // Nothing is left to feed once draining, so a decoder asking for more input counts as
        // ended.
        if (draining_) {
            return false;
        }
        const int read = av_read_frame(format_.get(), packet_.get());
        // A failed read is treated like the end of the file: the null packet makes the decoder
        // give out the frames it still holds.
        if (read < 0) {
            draining_ = true;
            (void)avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (packet_->stream_index == stream_->index) {
            // A damaged packet is dropped rather than ending the clip.
            (void)avcodec_send_packet(codec_.get(), packet_.get());
        }
        // Each successful read hands over a reference, which is released here for packets of other
        // streams too.
        av_packet_unref(packet_.get());
    }
}

double MediaStreamDecoder::seconds(const AVFrame* frame) const noexcept
{
    const std::int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (stamp == AV_NOPTS_VALUE) {
        return std::nan("");
    }
    return static_cast<double>(stamp) * av_q2d(stream_->time_base) - containerStart_;
}

} // namespace platform::ffmpeg
