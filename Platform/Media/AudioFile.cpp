/*
 * Decodes the first audio track of a media file to planar float and copies runs of frames into a
 * caller's buffer from a settable position. Opening finds the track, decodes one frame to fix the
 * numbering and then works out the length; the later steps need the earlier ones. Packets pass
 * from the demuxer through the decoder into a queue with one vector per channel, from which reads
 * copy. The caller's position and the queue's place in the track are kept apart and brought
 * together when a read needs data, by decoding ahead or by seeking. Failures are thrown as
 * exceptions.
 */
#include "Platform/Media/AudioFile.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Media/AudioRateLimits.hpp"
#include "Platform/Media/FFmpegHandles.hpp"
#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace platform {
namespace {

namespace fs = std::filesystem;

// Codecs that carry state from one packet to the next (overlapping transforms,
// bit reservoirs) need this much audio decoded before a seek target.
constexpr double kSeekPrerollSeconds = 0.5;
// A move forward by at most this much is decoded through rather than sought.
constexpr double kDecodeThroughSeconds = 2.0;
// A track may end this much short of its stated length (rounded container
// durations, codec padding the decoder trims) and still be whole; anything
// shorter is a truncated file.
constexpr double kLengthSlackSeconds = 0.1;
constexpr double kLengthSlackShare = 0.005;

// FFmpeg gives 0 for codecs without a fixed number of bits per sample. A positive answer lets
// seek() leave out the preroll.
bool isPCM(AVCodecID codec) { return av_get_exact_bits_per_sample(codec) > 0; }

} // namespace

// Demuxer, decoder and queue state behind one open file. Frame numbers count from the first
// decoded frame at `rate`. The vectors in `pending` have equal lengths, so the first stands for
// all when sizes are taken.
struct AudioFile::Impl {
    fs::path url;
    ffmpeg::InputFormatContext input;
    AVStream* stream = nullptr;
    ffmpeg::CodecContext decoder;
    ffmpeg::Packet packet;
    ffmpeg::Frame frame;
    ffmpeg::Resampler converter;
    // The sample format `converter` was built for; -1 matches no real format, so the first use
    // builds one.
    int converterFormat = -1;

    // Both start as the container's values and are replaced by those of the decoded frame in
    // place().
    int rate = 0;
    int channels = 0;
    std::int64_t length = 0;
    // Track position, in frames from the stream's time zero, of frame 0.
    std::int64_t origin = 0;

    // Decoded frames not yet handed out: pending[c][pendingBegin...] holds
    // frames nextFrame, nextFrame + 1, ...
    std::vector<std::vector<float>> pending;
    // Advancing this offset spares moving the queued samples on each read; compact() reclaims the
    // space later.
    std::size_t pendingBegin = 0;
    std::int64_t nextFrame = 0;
    // False after a seek until a decoded frame's timestamp places the stream.
    bool placed = true;
    // The two ends come apart: once the demuxer has no more packets, the decoder can still hold
    // frames. `decoderDone` is set when those are out as well.
    bool inputDone = false;
    bool decoderDone = false;

    // Where the next read starts. It may differ from `nextFrame` until read() calls moveTo().
    std::int64_t position = 0;

    // `pending` has no channels until place() sizes it, as when a track yields no frame at all,
    // hence the empty check. With 1024 samples queued and `pendingBegin` at 1000, 24 are
    // available.
    [[nodiscard]] std::size_t available() const { return pending.empty() ? 0 : pending[0].size() - pendingBegin; }
    [[nodiscard]] std::int64_t decodedEnd() const { return nextFrame + static_cast<std::int64_t>(available()); }

    [[nodiscard]] MediaError failure(int code, const std::string& what) const
    {
        return MediaError::fromCode(code, what + " " + url.string());
    }

    void openTrack()
    {
        if (const int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0) {
            throw failure(rc, "Cannot read the streams of");
        }
        // The first audio stream wins. The others, further audio tracks included, are marked for
        // discarding so the demuxer can drop their packets early.
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            AVStream* candidate = input->streams[i];
            if (stream == nullptr && candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream = candidate;
            } else {
                candidate->discard = AVDISCARD_ALL;
            }
        }
        // Tested before the missing audio track, because a file without streams would otherwise
        // get the less telling message.
        if (input->nb_streams == 0) {
            // An MP4 cut before its index opens with no tracks at all.
            throw MediaError("No tracks in " + url.string() + ": the file is truncated, damaged or no media file", AVERROR_INVALIDDATA);
        }
        if (stream == nullptr) {
            throw MediaError("No audio track in " + url.string(), AVERROR_STREAM_NOT_FOUND);
        }
        const AVCodecParameters* parameters = stream->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (codec == nullptr) {
            const std::string format =
                parameters->codec_id == AV_CODEC_ID_NONE ? std::string("an unknown format") : avcodec_get_name(parameters->codec_id);
            throw MediaError("No decoder for the audio of " + url.string() + ": it is in " + format, AVERROR_DECODER_NOT_FOUND);
        }
        decoder.reset(avcodec_alloc_context3(codec));
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        if (!decoder || !packet || !frame) {
            throw failure(AVERROR(ENOMEM), "Cannot decode the audio of");
        }
        if (const int rc = avcodec_parameters_to_context(decoder.get(), parameters); rc < 0) {
            throw failure(rc, "Cannot decode the audio of");
        }
        // The decoder needs the packet time base to shift timestamps when it trims codec padding,
        // and place() turns those timestamps into frame numbers.
        decoder->pkt_timebase = stream->time_base;
        if (const int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) {
            throw failure(rc, "Cannot decode the audio of");
        }
        rate = parameters->sample_rate;
        channels = parameters->ch_layout.nb_channels;
    }

    // Decodes the first frame, which fixes the rate, the channels and frame 0.
    void readFirstFrame()
    {
        // With `origin` at 0, place() leaves the raw track position in `nextFrame`. That becomes
        // the origin: a first timestamp equal to frame 1200 gives `origin` 1200, and the frame
        // itself becomes number 0. It stays queued for the first read.
        placed = false;
        origin = 0;
        if (decodeMore()) {
            origin = nextFrame;
            nextFrame = 0;
        } else {
            // Nothing could be decoded, so the container's rate and channel count stand and the
            // queue stays empty.
            placed = true;
            nextFrame = 0;
        }
        // Checked after decoding, since the decoder's values replace the container's, and before
        // measureLength(), which uses 1/rate as a time base.
        if (rate <= 0 || channels <= 0) {
            throw MediaError("No sample rate or channel count in the audio of " + url.string(), AVERROR_INVALIDDATA);
        }
        if (rate < kMinimumAudioRate || rate > kMaximumAudioRate) {
            throw MediaError("Cannot read the audio of " + url.string() + ": its sample rate of " + std::to_string(rate) +
                                 " Hz is outside " + std::to_string(kMinimumAudioRate) + "-" + std::to_string(kMaximumAudioRate) + " Hz",
                             AVERROR(EINVAL));
        }
    }

    void measureLength()
    {
        const AVRational frameBase{1, rate};
        // A stated stream duration is preferred, then the container's, which is in microseconds.
        // Durations guessed from the bit rate are passed over for both. For example, 10000 ticks
        // of 1/1000 s at 48000 Hz make 480000 frames.
        if (stream->duration != AV_NOPTS_VALUE && input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            length = av_rescale_q(stream->duration, stream->time_base, frameBase);
        } else if (input->duration != AV_NOPTS_VALUE && input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            length = av_rescale_q(input->duration, AV_TIME_BASE_Q, frameBase);
        } else {
            length = scanLength();
        }
        length = std::max<std::int64_t>(length, 0);
    }

    // The track's end from the timestamps of all its packets, for containers
    // that state no length (or only a guess from the bit rate).
    [[nodiscard]] std::int64_t scanLength() const
    {
        // A second context does the scan, so the main demuxer keeps its place after the first
        // frame.
        ffmpeg::InputFormatContext scan = ffmpeg::openInput(url);
        if (const int rc = avformat_find_stream_info(scan.get(), nullptr); rc < 0) {
            throw failure(rc, "Cannot read the streams of");
        }
        AVStream* track = scan->streams[stream->index];
        ffmpeg::Packet scanned(av_packet_alloc());
        std::int64_t end = 0;
        while (av_read_frame(scan.get(), scanned.get()) >= 0) {
            if (scanned->stream_index == track->index && scanned->pts != AV_NOPTS_VALUE) {
                // The maximum is kept because the last packet read need not end last. Packets
                // without a timestamp cannot be placed and are left out.
                end = std::max(end, scanned->pts + scanned->duration);
            }
            av_packet_unref(scanned.get());
        }
        // The scan finds an end position, not a duration, so the origin comes off. An end of
        // 900000 ticks of 1/90000 s at 48000 Hz is frame 480000; with `origin` 1200 the length is
        // 478800.
        return av_rescale_q(end, track->time_base, AVRational{1, rate}) - origin;
    }

    // Decodes until one more frame is pending; false at the end of the track.
    bool decodeMore()
    {
        // Output is asked for before input is given. Packets are sent only after the decoder
        // reports EAGAIN, so it has room for them. One call queues one decoded block, whatever its
        // number of samples.
        while (!decoderDone) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == 0) {
                append(*frame);
                av_frame_unref(frame.get());
                return true;
            }
            if (received == AVERROR_EOF) {
                decoderDone = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) {
                throw failure(received, "Cannot decode the audio of");
            }
            feedDecoder();
        }
        return false;
    }

    // Reads one packet and hands it on if it belongs to the track; a packet of another stream is
    // dropped, and decodeMore() comes round again.
    void feedDecoder()
    {
        // After the draining packet the decoder has to return frames or end of file. Asking for
        // more input at that point breaks its contract, and reading on could loop forever.
        if (inputDone) {
            throw failure(AVERROR_BUG, "Cannot decode the audio of");
        }
        const int rc = av_read_frame(input.get(), packet.get());
        if (rc == AVERROR_EOF) {
            inputDone = true;
            // A null packet starts draining: the decoder releases the frames it held back, then
            // reports end of file.
            avcodec_send_packet(decoder.get(), nullptr);
            return;
        }
        if (rc < 0) {
            throw failure(rc, "Cannot read");
        }
        if (packet->stream_index == stream->index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            // Released before the result is checked, so the packet is free on the throwing path
            // too.
            av_packet_unref(packet.get());
            if (sent < 0) {
                throw failure(sent, "Cannot decode the audio of");
            }
            return;
        }
        av_packet_unref(packet.get());
    }

    // Adds a decoded block to the end of the queue as planar float. place() has to run first after
    // opening or a seek, because it creates the channel vectors used below.
    void append(const AVFrame& decoded)
    {
        if (!placed) {
            place(decoded);
        }
        // Frame numbers assume one rate and the queue has a fixed set of channels, so a change in
        // mid-run cannot be represented.
        if (decoded.ch_layout.nb_channels != channels || decoded.sample_rate != rate) {
            throw MediaError("The audio of " + url.string() + " changes its sample rate or channel count", AVERROR_PATCHWELCOME);
        }
        // Done before `at` is taken, since compacting shifts the samples and would make an earlier
        // index wrong.
        compact();
        const auto count = static_cast<std::size_t>(decoded.nb_samples);
        const std::size_t at = pending[0].size();
        for (auto& channel : pending) {
            channel.resize(at + count);
        }
        const auto format = static_cast<AVSampleFormat>(decoded.format);
        // Interleaved mono has the same layout as planar mono, so both are copied whole.
        // `extended_data` also reaches channels beyond the eight that `data` can hold.
        if (format == AV_SAMPLE_FMT_FLTP || (format == AV_SAMPLE_FMT_FLT && channels == 1)) {
            for (int c = 0; c < channels; ++c) {
                std::memcpy(pending[static_cast<std::size_t>(c)].data() + at, decoded.extended_data[c], count * sizeof(float));
            }
        } else if (format == AV_SAMPLE_FMT_FLT) {
            const auto* interleaved = reinterpret_cast<const float*>(decoded.data[0]);
            for (std::size_t i = 0; i < count; ++i) {
                for (int c = 0; c < channels; ++c) {
                    // In stereo, frame 3 of channel 1 is read from index 3 * 2 + 1 = 7.
                    pending[static_cast<std::size_t>(c)][at + i] =
                        interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
                }
            }
        } else {
            convert(decoded, at);
        }
    }

    // The first frame after opening or a seek fixes which frame comes next.
    void place(const AVFrame& decoded)
    {
        rate = decoded.sample_rate;
        channels = decoded.ch_layout.nb_channels;
        // At least one vector is made, so `pending[0]` exists even for a frame that reports no
        // channels.
        pending.assign(static_cast<std::size_t>(std::max(channels, 1)), {});
        pendingBegin = 0;
        const std::int64_t stamp = decoded.best_effort_timestamp != AV_NOPTS_VALUE ? decoded.best_effort_timestamp : decoded.pts;
        if (stamp == AV_NOPTS_VALUE) {
            throw MediaError("The audio of " + url.string() + " carries no timestamps to position a read", AVERROR_INVALIDDATA);
        }
        // A stamp of 5000 in 1/1000 s at 48000 Hz is track frame 240000; with `origin` 1200 it
        // becomes frame 238800. The origin survives seeks, so numbers mean the same before and
        // after one.
        nextFrame = av_rescale_q(stamp, stream->time_base, AVRational{1, rate}) - origin;
        placed = true;
    }

    // Any other sample format becomes planar float at the same rate.
    void convert(const AVFrame& decoded, std::size_t at)
    {
        if (channels > ffmpeg::resamplerChannelLimit) {
            // More than libswresample takes: each channel on its own.
            for (int c = 0; c < channels; ++c) {
                ffmpeg::channelAsFloat(decoded.extended_data, static_cast<AVSampleFormat>(decoded.format), channels, c, decoded.nb_samples,
                                       pending[static_cast<std::size_t>(c)].data() + at);
            }
            return;
        }
        // The resampler is kept from block to block and rebuilt when the sample format changes.
        if (!converter || converterFormat != decoded.format) {
            AVChannelLayout layout{};
            // The same default layout goes in and out, so channels keep their order and nothing is
            // mixed.
            av_channel_layout_default(&layout, channels);
            // Frees the layout when the block ends, also if makeResampler() throws.
            const auto release = std::unique_ptr<AVChannelLayout, decltype(&av_channel_layout_uninit)>(&layout, av_channel_layout_uninit);
            converter = ffmpeg::makeResampler(layout, AV_SAMPLE_FMT_FLTP, rate, layout, static_cast<AVSampleFormat>(decoded.format), rate,
                                              "Cannot convert the audio of " + url.string());
            converterFormat = decoded.format;
        }
        std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels));
        for (std::size_t c = 0; c < planes.size(); ++c) {
            // The pointers are taken anew for each block, because resizing `pending` may move its
            // storage.
            planes[c] = reinterpret_cast<std::uint8_t*>(pending[c].data() + at);
        }
        const int converted = converter.convert(planes.data(), decoded.nb_samples, const_cast<const std::uint8_t**>(decoded.extended_data),
                                                decoded.nb_samples);
        // At equal rates each input frame gives one output frame. Any other count would leave
        // unfilled samples in the queue and put the frame numbers out of step.
        if (converted != decoded.nb_samples) {
            throw failure(converted < 0 ? converted : AVERROR_BUG, "Cannot convert the audio of");
        }
    }

    // Drops frames already handed out once they are the larger part.
    void compact()
    {
        // With 8000 samples queued, an offset of 3000 is left alone and one of 4000 is erased. A
        // move therefore never shifts more samples than have been handed out, which keeps its cost
        // in proportion to the reading.
        if (pendingBegin == 0 || pendingBegin * 2 < pending[0].size()) {
            return;
        }
        for (auto& channel : pending) {
            channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(pendingBegin));
        }
        pendingBegin = 0;
    }

    // `count` must not exceed available(). The offset and `nextFrame` advance together, which
    // keeps the first queued sample matched to its number. An emptied queue is cleared without
    // moving samples.
    void consume(std::size_t count)
    {
        pendingBegin += count;
        nextFrame += static_cast<std::int64_t>(count);
        if (pendingBegin == pending[0].size()) {
            for (auto& channel : pending) {
                channel.clear();
            }
            pendingBegin = 0;
        }
    }

    // Makes `position` the next pending frame, decoding through a short gap
    // and seeking otherwise.
    void moveTo(std::int64_t target)
    {
        if (target == nextFrame) {
            return;
        }
        // At 48000 Hz this is 96000 frames. From frame 10000, a target of 100000 is decoded
        // through, while 110000 is sought. Going back needs a seek, as frames handed out are not
        // kept.
        const auto near = static_cast<std::int64_t>(kDecodeThroughSeconds * rate);
        if (target < nextFrame || target - nextFrame > near) {
            seek(target);
        }
        skipTo(target);
        if (nextFrame > target) {
            // The demuxer landed after the target: start from the beginning.
            seekToStart();
            skipTo(target);
        }
    }

    void skipTo(std::int64_t target)
    {
        while (nextFrame < target) {
            if (available() == 0 && !decodeMore()) {
                nextFrame = target; // past the end: nothing more to read
                return;
            }
            // Limited by both the gap and the queue: from frame 4000 to 5000 with 1024 queued,
            // 1000 are dropped and 24 stay for the read.
            consume(static_cast<std::size_t>(std::min<std::int64_t>(target - nextFrame, static_cast<std::int64_t>(available()))));
        }
    }

    void seek(std::int64_t target)
    {
        // At 48000 Hz the preroll is 24000 frames. For target 240000 with `origin` 1200 the seek
        // aims at track frame 217200, or 4525 in 1/1000 s. Near the start the preroll is cut at
        // frame 0.
        const std::int64_t preroll = isPCM(stream->codecpar->codec_id) ? 0 : static_cast<std::int64_t>(kSeekPrerollSeconds * rate);
        const std::int64_t stamp =
            av_rescale_q(std::max<std::int64_t>(target - preroll, 0) + origin, AVRational{1, rate}, stream->time_base);
        // The stamp is also the upper limit, asking for a landing at or before it; skipTo() then
        // drops the surplus. If the seek fails, decoding from the start still reaches the target,
        // only more slowly.
        if (avformat_seek_file(input.get(), stream->index, std::numeric_limits<std::int64_t>::min(), stamp, stamp, 0) < 0) {
            seekToStart();
            return;
        }
        restartDecoding();
    }

    void seekToStart()
    {
        if (const int rc = avformat_seek_file(input.get(), stream->index, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), 0);
            rc < 0) {
            // No further fallback exists here, so this failure is thrown, unlike the one in
            // seek().
            throw failure(rc, "Cannot seek in");
        }
        restartDecoding();
    }

    // Needed after each seek. The flush clears the decoder's old state and ends draining. The
    // queue and both end flags belong to the old place and are reset too. One block is decoded at
    // once, because callers need `nextFrame` to know where the seek landed.
    void restartDecoding()
    {
        avcodec_flush_buffers(decoder.get());
        for (auto& channel : pending) {
            channel.clear();
        }
        pendingBegin = 0;
        inputDone = false;
        decoderDone = false;
        placed = false;
        if (!decodeMore()) {
            placed = true;
            // Nothing decodes from here, so the stream counts as being at its end. read() asks for
            // targets below `length`, so after a seek moveTo() sees it has overshot and starts
            // over from the beginning.
            nextFrame = length;
        }
    }

    // The track ended before its stated length: a little short is a rounded
    // container duration or trimmed codec padding, much is a truncated file.
    void checkEnd() const
    {
        // For 60 s at 48000 Hz, 2880000 frames, the slack is 4800 + 14400 = 19200 frames, or 0.4
        // s.
        const auto slack = static_cast<std::int64_t>(kLengthSlackSeconds * rate + kLengthSlackShare * static_cast<double>(length));
        if (length - nextFrame > slack) {
            throw MediaError("Cannot read " + url.string() + ": its audio ends after " + std::to_string(nextFrame) + " of its " +
                                 std::to_string(length) + " frames (the file is truncated or damaged)",
                             AVERROR_INVALIDDATA);
        }
    }
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as destroying it through the unique_ptr requires. A
// moved-from AudioFile has no Impl, and its other methods must not be called.
AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

AudioFile AudioFile::open(const std::filesystem::path& url)
{
    auto impl = std::make_unique<Impl>();
    impl->url = url;
    impl->input = ffmpeg::openInput(url);
    impl->openTrack();
    // Comes before measureLength(), which needs the final rate and, when it scans, the origin.
    impl->readFirstFrame();
    impl->measureLength();
    return AudioFile(std::move(impl));
}

const std::filesystem::path& AudioFile::url() const noexcept { return impl_->url; }
double AudioFile::sampleRate() const noexcept { return impl_->rate; }
int AudioFile::channelCount() const noexcept { return impl_->channels; }
std::int64_t AudioFile::length() const noexcept { return impl_->length; }
std::int64_t AudioFile::framePosition() const noexcept { return impl_->position; }

// Only records the position; the seek waits for the next read. A position past the end is
// accepted, and reading there returns 0 frames.
void AudioFile::setFramePosition(std::int64_t frame)
{
    if (frame < 0) {
        throw std::out_of_range("A read position cannot be negative: " + std::to_string(frame));
    }
    impl_->position = frame;
}

// Copies up to `frameCount` frames from the current position and returns how many it copied. The
// buffer must match the file's rate and channel count, as nothing is converted to fit it.
std::size_t AudioFile::read(PCMBuffer& buffer, std::size_t frameCount)
{
    Impl& file = *impl_;
    if (buffer.sampleRate() != file.rate || buffer.channelCount() != file.channels) {
        throw std::invalid_argument("The buffer's format is not that of " + file.url.string());
    }
    // Clamped at 0 before the cast, since a negative remainder would turn into a huge unsigned
    // count.
    const std::int64_t left = std::max<std::int64_t>(file.length - file.position, 0);
    const std::size_t wanted = std::min({frameCount, buffer.frameCapacity(), static_cast<std::size_t>(left)});
    std::size_t copied = 0;
    // A read that wants nothing leaves the decoder where it is.
    if (wanted > 0) {
        file.moveTo(file.position);
    }
    while (copied < wanted) {
        if (file.available() == 0 && !file.decodeMore()) {
            // The track ended before `wanted` was reached. This throws if too much is missing;
            // otherwise the read returns what it has.
            file.checkEnd();
            break;
        }
        const std::size_t count = std::min(wanted - copied, file.available());
        for (int c = 0; c < file.channels; ++c) {
            std::memcpy(buffer.channelData(c) + copied, file.pending[static_cast<std::size_t>(c)].data() + file.pendingBegin,
                        count * sizeof(float));
        }
        file.consume(count);
        copied += count;
    }
    // Reached only without an exception, so a failed read leaves the position as it was. After a
    // full read, position and `nextFrame` agree, and the next read in sequence needs no seek.
    buffer.setFrameLength(copied);
    file.position += static_cast<std::int64_t>(copied);
    return copied;
}

} // namespace platform
