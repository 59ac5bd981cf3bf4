/*
 * Mixes the decodable audio tracks of a media file into one AAC track and writes it as an M4A
 * file, whole or cut to a time range. AudioExportJob::run makes an M4AWriter and turns its return,
 * its Stopped or its exception into a status. The writer decodes packet by packet, converts each
 * track to the output format into its own queue, and mixes the queues frame by frame into the
 * encoder and muxer. Positions are sample indexes at the output rate, so tracks and range compare
 * directly. The output path is replaced at the very end, by committing a temporary file.
 */
#include "Platform/Media/AudioExportJob.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Foundation/PendingFile.hpp"
#include "Platform/Media/FFmpegHandles.hpp"
#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMuxerName = "ipod"; // MP4 with the "M4A " brand
constexpr std::int64_t kBitRatePerChannel = 64000;
// Decoding starts this long before the range so that codecs with overlapping
// transforms (AAC, MP3) have settled by the first sample that is kept.
constexpr double kPrerollSeconds = 0.5;
// A track that has delivered nothing this long behind the demuxer's position
// is silent there (a gap, or a track that starts later). Padding it keeps the
// other tracks from being buffered without bound while it waits.
constexpr double kTrackLagSeconds = 10.0;
// At most this many output samples are converted at a time; a longer frame
// is converted (and its samples mixed and encoded) in pieces.
constexpr int kConversionPiece = 16384;
// How far from the file's start a time range may reach, in seconds: within
// what FFmpeg's 64-bit microseconds (its seeking unit) hold, with a margin.
constexpr long double kMaximumRangeSeconds = 9.0e12L;

// FFmpeg reports errors as negative numbers; zero and positive results, such as sample counts,
// pass.
void check(int rc, const std::string& context)
{
    if (rc < 0) {
        throw MediaError::fromCode(rc, context);
    }
}

// The timescale must not be zero, so openSource checks it before calling. A value of 90000 at
// timescale 30000 is 3 s.
long double secondsOf(const MediaTime& time) { return static_cast<long double>(time.value) / time.timescale; }

std::string secondsText(long double seconds) { return platform::formatC("%.6Lg s", seconds); }

// Applied to the rate the container states and again to the rate of decoded frames, which may
// differ from it.
void checkSampleRate(int rate, const fs::path& source)
{
    if (rate < AudioExportJob::kMinimumSourceRate || rate > AudioExportJob::kMaximumSourceRate) {
        throw MediaError("Cannot export the audio of " + source.string() + ": its sample rate of " + std::to_string(rate) +
                             " Hz is outside " + std::to_string(AudioExportJob::kMinimumSourceRate) + "-" +
                             std::to_string(AudioExportJob::kMaximumSourceRate) + " Hz",
                         AVERROR(EINVAL));
    }
}

// Refuses an output path that would replace a folder or the source itself.
void checkOutput(const fs::path& source, const fs::path& output)
{
    switch (exportOutputConflict(source, output)) {
    case ExportOutputConflict::none: return;
    case ExportOutputConflict::folder:
        throw MediaError("Cannot write " + output.string() + ": the output path is a folder", AVERROR(EISDIR));
    case ExportOutputConflict::source:
        throw MediaError("Cannot write " + output.string() + ": the output path is the source file " + source.string(), AVERROR(EINVAL));
    }
}

// The source's rate when AAC allows it, else the nearest rate it does.
int chooseSampleRate(const AVCodec* encoder, int sourceRate)
{
    // An encoder without a list names no restriction, so the source's rate is kept.
    if (encoder->supported_samplerates == nullptr) {
        return sourceRate;
    }
    int best = 0;
    // The list ends with a 0. For 50000 Hz, 48000 is 2000 away and 64000 is 14000 away, so 48000
    // wins; on a tie the rate listed first stays.
    for (const int* rate = encoder->supported_samplerates; *rate != 0; ++rate) {
        if (*rate == sourceRate) {
            return sourceRate;
        }
        if (best == 0 || std::abs(*rate - sourceRate) < std::abs(best - sourceRate)) {
            best = *rate;
        }
    }
    return best;
}

// Owns an AVChannelLayout, which may hold allocated memory for a custom channel order. It cannot
// be copied, as two owners would free that memory twice.
struct ChannelLayout {
    AVChannelLayout layout{};
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&layout); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;
};

// One source audio track on its way to the mix: decoded, converted to the
// output format and kept in a queue that starts where the mix stands.
struct Track {
    // Belongs to the input context, which has to outlive the track's use of it.
    AVStream* stream = nullptr;
    ffmpeg::CodecContext decoder;
    ffmpeg::Resampler resampler;
    ChannelLayout resamplerLayout; // the decoded layout the resampler was made for
    // Format and rate of the frames the resampler was made for; prepareResampler compares them
    // with each new frame.
    int resamplerFormat = -1;
    int resamplerRate = 0;
    ffmpeg::AudioFifo queue;
    // Output-rate sample index (from media time zero) of the next sample the
    // resampler gives; unknown until the first frame.
    std::optional<std::int64_t> position;
    // Output-rate sample index up to which the queue (and what was mixed
    // before) reaches.
    std::int64_t delivered = 0;
    // Set once the track reaches the range's end or has been flushed at the end of the input. A
    // finished track takes no more samples, but its queue may still hold some for the mix.
    bool finished = false;
};

// Performs one export and is used once. The steps of run() depend on each other: openSource
// settles the output rate, channels and range, openOutput builds the encoder, queues and frames
// from them, and pump needs both. An exception from any step skips the commit, so the output path
// keeps what it had.
class M4AWriter {
public:
    // Thrown out of run() when the stop is requested.
    struct Stopped {};

    M4AWriter(const fs::path& source, const fs::path& output, const std::optional<MediaTimeRange>& range, std::stop_token stop)
        : source_(source),
          output_(output),
          range_(range),
          stop_(std::move(stop))
    {
    }

    void run()
    {
        checkOutput(source_, output_);
        openSource();
        openOutput();
        seekBeforeRange();
        pump();
        finish();
    }

private:
    // Opens a decoder for each usable audio stream and derives the output format from them: the
    // highest stated sample rate, as far as the encoder allows it, and stereo as soon as one track
    // has two or more channels, otherwise mono.
    void openSource()
    {
        input_ = ffmpeg::openInput(source_);
        check(avformat_find_stream_info(input_.get(), nullptr), "Cannot read the streams of " + source_.string());

        int sourceRate = 0;
        int channels = 1;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            AVStream* stream = input_->streams[i];
            const AVCodecParameters* parameters = stream->codecpar;
            // An audio stream without a decoder is treated like video and skipped; the export
            // fails only when no track is left.
            const AVCodec* codec = parameters->codec_type == AVMEDIA_TYPE_AUDIO ? avcodec_find_decoder(parameters->codec_id) : nullptr;
            if (codec == nullptr) {
                // Only the audio is read; the demuxer skips the rest.
                stream->discard = AVDISCARD_ALL;
                continue;
            }
            if (parameters->sample_rate != 0) {
                // An unknown rate is checked on the decoded frames.
                checkSampleRate(parameters->sample_rate, source_);
            }
            auto track = std::make_unique<Track>();
            track->stream = stream;
            track->decoder.reset(avcodec_alloc_context3(codec));
            if (!track->decoder) {
                throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot make an audio decoder");
            }
            check(avcodec_parameters_to_context(track->decoder.get(), parameters), "Cannot set up an audio decoder");
            // The decoder needs the unit of the packet timestamps to correct them when it drops
            // samples, such as the encoder delay at a track's start.
            track->decoder->pkt_timebase = stream->time_base;
            check(avcodec_open2(track->decoder.get(), codec, nullptr), std::string("Cannot open the decoder ") + codec->name);
            sourceRate = std::max(sourceRate, parameters->sample_rate);
            if (parameters->ch_layout.nb_channels >= 2) {
                channels = 2;
            }
            // Streams that are not decoded keep a null entry. The raw pointers stay valid while
            // tracks_ grows, because each Track has its own allocation.
            tracksByStream_.resize(input_->nb_streams, nullptr);
            tracksByStream_[i] = track.get();
            tracks_.push_back(std::move(track));
        }
        if (tracks_.empty()) {
            throw MediaError::fromCode(AVERROR_STREAM_NOT_FOUND, "No decodable audio track in " + source_.string());
        }

        encoderCodec_ = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (encoderCodec_ == nullptr) {
            throw MediaError::fromCode(AVERROR_ENCODER_NOT_FOUND, "No AAC encoder");
        }
        // A sourceRate of 0 means that no track stated its rate, and 48000 Hz is assumed.
        outputRate_ = chooseSampleRate(encoderCodec_, sourceRate > 0 ? sourceRate : 48000);
        av_channel_layout_default(&outputLayout_.layout, channels);
        channels_ = channels;

        // Subtracted from timestamps later, so that index 0 is the container's start. A start time
        // of 1.4 s at 48000 Hz gives an offset of 67200 samples.
        if (input_->start_time != AV_NOPTS_VALUE) {
            startOffset_ = av_rescale_q(input_->start_time, AV_TIME_BASE_Q, AVRational{1, outputRate_});
        }
        // Without a range the defaults stand: from sample 0 with no end.
        if (range_) {
            if (!range_->start.valid || !range_->duration.valid || range_->start.timescale <= 0 || range_->duration.timescale <= 0) {
                throw MediaError::fromCode(AVERROR(EINVAL), "Invalid time range");
            }
            // In long double, and checked before anything is rounded to an
            // integer: a range of any two 64-bit tick counts cannot overflow here.
            const long double start = secondsOf(range_->start);
            const long double duration = secondsOf(range_->duration);
            if (std::fabs(start) > kMaximumRangeSeconds || std::fabs(start + duration) > kMaximumRangeSeconds) {
                throw MediaError("Cannot export the time range from " + secondsText(start) + " for " + secondsText(duration) +
                                     ": it reaches beyond " + secondsText(kMaximumRangeSeconds) + " from the file's start",
                                 AVERROR(ERANGE));
            }
            // Each under 9e12 s at 96 kHz at most: far inside 64 bits.
            const std::int64_t startSamples = std::llround(start * outputRate_);
            const std::int64_t durationSamples = std::llround(duration * outputRate_);
            // A negative start is cut off without moving the end. At 48000 Hz, a start of -1 s
            // with a duration of 3 s gives -48000 and 144000 samples, so the range becomes 0 to
            // 96000. A negative duration gives an empty range.
            rangeStart_ = std::max<std::int64_t>(startSamples, 0);
            rangeEnd_ = std::max(rangeStart_, startSamples + durationSamples);
        }
        // Counting everything before the range as delivered makes deliver drop the preroll. With
        // an empty range the tracks are finished from the outset and pump reads no packet.
        for (auto& track : tracks_) {
            track->delivered = rangeStart_;
            track->finished = rangeEnd_ <= rangeStart_;
        }
    }

    // Sets up the encoder, the muxer on a temporary file, and the buffers. The encoder is opened
    // before the stream is described, since opening it produces the codec configuration that the
    // header needs.
    void openOutput()
    {
        encoder_.reset(avcodec_alloc_context3(encoderCodec_));
        if (!encoder_) {
            throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot make the AAC encoder");
        }
        // Resamplers, queues, mix and encoder share planar floats, so mixing is plain addition and
        // no further conversion is needed.
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder_->sample_rate = outputRate_;
        check(av_channel_layout_copy(&encoder_->ch_layout, &outputLayout_.layout), "Cannot set the channel layout");
        encoder_->bit_rate = kBitRatePerChannel * channels_;
        encoder_->profile = FF_PROFILE_AAC_LOW;
        // One tick is one sample, so a frame's pts is simply the number of samples before it.
        encoder_->time_base = AVRational{1, outputRate_};

        AVFormatContext* raw = nullptr;
        check(avformat_alloc_output_context2(&raw, nullptr, kMuxerName, nullptr), "Cannot make the M4A muxer");
        muxer_.reset(raw);
        // Such a container stores the codec configuration once in its header rather than in the
        // stream. The flag has an effect only if it is set before the encoder is opened.
        if ((muxer_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        // The default "twoloop" quantiser search costs about three times the "fast" one on speech
        // (measured 15x against 47x real time on one core); the files only feed the recogniser.
        AVDictionary* encoderOptions = nullptr;
        check(av_dict_set(&encoderOptions, "aac_coder", "fast", 0), "Cannot set the AAC coder");
        // The result is checked after the dictionary is freed, because check throws and would
        // leave it allocated.
        const int opened = avcodec_open2(encoder_.get(), encoderCodec_, &encoderOptions);
        av_dict_free(&encoderOptions);
        check(opened, "Cannot open the AAC encoder");
        // An encoder that reports 0 accepts any frame length; 1024 samples is the usual AAC frame.
        frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;

        outputStream_ = avformat_new_stream(muxer_.get(), nullptr);
        if (outputStream_ == nullptr) {
            throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot add the audio track");
        }
        check(avcodec_parameters_from_context(outputStream_->codecpar, encoder_.get()), "Cannot describe the audio track");
        // A wish only: writing the header may choose another time base, which is why encode
        // rescales the packets.
        outputStream_->time_base = encoder_->time_base;

        // Header and audio go into this temporary file; finish puts it in place of the output.
        temporary_.emplace(output_, "partial");
        check(avio_open(&muxer_->pb, ffmpeg::fileURL(temporary_->path()).c_str(), AVIO_FLAG_WRITE),
              "Cannot write " + temporary_->path().string());
        check(avformat_write_header(muxer_.get(), nullptr), "Cannot write the M4A header");

        mixFrame_.reset(av_frame_alloc());
        decoded_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        encoded_.reset(av_packet_alloc());
        if (!mixFrame_ || !decoded_ || !packet_ || !encoded_) {
            throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot allocate frames");
        }
        // Format, layout and sample count have to be set before av_frame_get_buffer, which sizes
        // the buffer from them.
        mixFrame_->format = AV_SAMPLE_FMT_FLTP;
        mixFrame_->sample_rate = outputRate_;
        mixFrame_->nb_samples = frameSize_;
        check(av_channel_layout_copy(&mixFrame_->ch_layout, &outputLayout_.layout), "Cannot set the channel layout");
        check(av_frame_get_buffer(mixFrame_.get(), 0), "Cannot allocate a frame");

        for (auto& track : tracks_) {
            // Four frames is a starting size; av_audio_fifo_write enlarges the queue when a track
            // runs ahead of the others.
            track->queue.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, frameSize_ * 4));
            if (!track->queue) {
                throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot allocate a sample queue");
            }
        }
        // One buffer for each channel, empty until reserveScratch gives them a size.
        scratch_.assign(static_cast<std::size_t>(channels_), {});
        scratchPointers_.assign(static_cast<std::size_t>(channels_), nullptr);
    }

    // Moves the demuxer to kPrerollSeconds before the range. For a range from 10 s the target is
    // 9500000 microseconds plus the container's start time, as seeking uses the container's own
    // clock. The target is also the upper limit, so reading resumes at or before it, and deliver
    // drops what lies ahead of the range.
    void seekBeforeRange()
    {
        const double startSeconds = static_cast<double>(rangeStart_) / outputRate_;
        if (startSeconds <= kPrerollSeconds) {
            return;
        }
        // Under 9e18: the range was checked against kMaximumRangeSeconds.
        std::int64_t target = std::llround((startSeconds - kPrerollSeconds) * AV_TIME_BASE);
        if (input_->start_time != AV_NOPTS_VALUE && __builtin_add_overflow(target, input_->start_time, &target)) {
            return; // a start time that far out cannot be sought to
        }
        // A file that cannot seek is decoded from its start instead.
        avformat_seek_file(input_.get(), -1, std::numeric_limits<std::int64_t>::min(), target, target, 0);
    }

    [[nodiscard]] bool allFinished() const
    {
        return std::all_of(tracks_.begin(), tracks_.end(), [](const auto& track) { return track->finished; });
    }

    // Sends packets through decoding, padding and mixing until the file ends or each track has
    // reached the range's end. Tracks still unfinished at the end of the file are then flushed,
    // and the rest of the queues is mixed.
    void pump()
    {
        // The lowest value stands for "no timestamp seen yet"; padLaggingTracks does nothing until
        // it has risen.
        std::int64_t readPosition = std::numeric_limits<std::int64_t>::min();
        while (!allFinished()) {
            // Tested once per packet, so a stop takes effect between packets and not within one.
            if (stop_.stop_requested()) {
                throw Stopped{};
            }
            const int rc = av_read_frame(input_.get(), packet_.get());
            if (rc == AVERROR_EOF) {
                break;
            }
            check(rc, "Cannot read " + source_.string());
            // The index is checked because some demuxers add streams while reading, after the
            // table was sized.
            Track* track = packet_->stream_index < static_cast<int>(tracksByStream_.size())
                               ? tracksByStream_[static_cast<std::size_t>(packet_->stream_index)]
                               : nullptr;
            if (track != nullptr && !track->finished) {
                const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
                if (stamp != AV_NOPTS_VALUE) {
                    // Takes the maximum because timestamps of interleaved tracks may step back,
                    // while the reading position must not.
                    readPosition = std::max(readPosition, toOutputSamples(stamp, track->stream->time_base));
                }
                // Decoding comes before padding, so that the samples of this packet count before
                // the track is judged to lag.
                decode(*track, packet_.get());
                padLaggingTracks(readPosition);
                mix(false);
            }
            // Releases the packet's data before the next read, also for packets that were skipped.
            av_packet_unref(packet_.get());
        }
        // A null packet makes the decoder hand out the frames it still holds. These pass through
        // the resampler, so its own remainder can be fetched only afterwards.
        for (auto& track : tracks_) {
            if (!track->finished) {
                decode(*track, nullptr);
                drainResampler(*track);
                track->finished = true;
            }
        }
        mix(true);
    }

    // The encoder is flushed before the trailer, because its last packets belong in the file's
    // index. Closing reports errors of data still buffered, so it has to succeed before the
    // commit.
    void finish()
    {
        encode(nullptr);
        check(av_write_trailer(muxer_.get()), "Cannot finish the M4A file");
        check(avio_closep(&muxer_->pb), "Cannot write " + temporary_->path().string());
        // Again just before the rename: the output path may have changed
        // while the file was written.
        checkOutput(source_, output_);
        temporary_->commit();
    }

    // Converts a stream timestamp to a sample index from the container's start. With a time base
    // of 1/90000, 48000 Hz and an offset of 67200, stamp 216000 becomes 115200 - 67200 = 48000.
    [[nodiscard]] std::int64_t toOutputSamples(std::int64_t stamp, AVRational timeBase) const
    {
        return av_rescale_q(stamp, timeBase, AVRational{1, outputRate_}) - startOffset_;
    }

    // Feeds one packet, or null to flush, and converts the frames that come out. Taking frames
    // until the decoder asks for more input is what lets it accept the next packet.
    void decode(Track& track, const AVPacket* packet)
    {
        int rc = avcodec_send_packet(track.decoder.get(), packet);
        if (rc == AVERROR_INVALIDDATA) {
            return; // a damaged packet is skipped, as a player would
        }
        // End of file means that the decoder was already flushed; the loop below then finds
        // nothing more.
        if (rc < 0 && rc != AVERROR_EOF) {
            check(rc, "Cannot decode the audio of " + source_.string());
        }
        while (!track.finished) {
            rc = avcodec_receive_frame(track.decoder.get(), decoded_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                break;
            }
            // A frame that cannot be decoded is dropped, and the loop goes on with the next one.
            if (rc == AVERROR_INVALIDDATA) {
                continue;
            }
            check(rc, "Cannot decode the audio of " + source_.string());
            convert(track, *decoded_);
            av_frame_unref(decoded_.get());
        }
        av_frame_unref(decoded_.get());
    }

    // Reuses the resampler while frames keep their format, rate and layout. A stream may change
    // these midway, and the old resampler would then misread the samples.
    void prepareResampler(Track& track, const AVFrame& frame)
    {
        if (track.resampler && track.resamplerFormat == frame.format && track.resamplerRate == frame.sample_rate &&
            av_channel_layout_compare(&track.resamplerLayout.layout, &frame.ch_layout) == 0) {
            return;
        }
        checkSampleRate(frame.sample_rate, source_);
        track.resampler =
            ffmpeg::makeResampler(outputLayout_.layout, AV_SAMPLE_FMT_FLTP, outputRate_, frame.ch_layout,
                                  static_cast<AVSampleFormat>(frame.format), frame.sample_rate, "Cannot set up the audio conversion");
        av_channel_layout_uninit(&track.resamplerLayout.layout);
        check(av_channel_layout_copy(&track.resamplerLayout.layout, &frame.ch_layout), "Cannot read the channel layout");
        track.resamplerFormat = frame.format;
        track.resamplerRate = frame.sample_rate;
    }

    // Makes each channel's buffer hold at least `samples` and refreshes the pointers, as a resize
    // may move the data. The buffers do not shrink and serve both conversion and mixing, so what
    // they hold is valid only until the next user.
    void reserveScratch(int samples)
    {
        for (std::size_t c = 0; c < scratch_.size(); ++c) {
            if (scratch_[c].size() < static_cast<std::size_t>(samples)) {
                scratch_[c].resize(static_cast<std::size_t>(samples));
            }
            scratchPointers_[c] = scratch_[c].data();
        }
    }

    void convert(Track& track, const AVFrame& frame)
    {
        prepareResampler(track, frame);
        // The decoder's estimate stands in for a missing pts.
        const std::int64_t stamp = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
        if (stamp != AV_NOPTS_VALUE) {
            const std::int64_t at = toOutputSamples(stamp, track.stream->time_base);
            // Frames follow each other; only a jump (a gap in the track, or
            // the first frame) moves the position to the frame's own time.
            if (!track.position || std::llabs(at - *track.position) > outputRate_ / 10) {
                // The threshold is a tenth of a second, 4800 samples at 48000 Hz. Smaller
                // differences, such as those from rounded timestamps, are ignored; following them
                // would put tiny gaps or cuts between frames.
                track.position = at;
            }
        }
        // A track whose first frame has no timestamp is taken to start at zero.
        if (!track.position) {
            track.position = 0;
        }
        // In pieces whose output fits kConversionPiece, each mixed and encoded
        // before the next: a long frame upsampled (a packet of 65535 bytes at
        // 4 kHz) would otherwise be held whole, twice, at the output rate.
        const auto format = static_cast<AVSampleFormat>(frame.format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        const int channels = frame.ch_layout.nb_channels;
        // Bytes from one sample to the next within a plane: 2 for planar 16-bit audio, 4 for
        // interleaved 16-bit stereo, where the single plane holds both channels.
        const std::size_t stride =
            static_cast<std::size_t>(av_get_bytes_per_sample(format)) * static_cast<std::size_t>(planar ? 1 : channels);
        inputPlanes_.assign(static_cast<std::size_t>(planar ? channels : 1), nullptr);
        // At least one: the rate was checked against kMaximumSourceRate.
        const int pieceInput = std::max(1, static_cast<int>(static_cast<std::int64_t>(kConversionPiece) * frame.sample_rate / outputRate_));
        // From 4000 Hz to 48000 Hz a piece is 16384 * 4000 / 48000 = 1365 input samples, or about
        // 16380 at the output. The loop also ends when deliver finishes the track at the range's
        // end.
        for (int done = 0; done < frame.nb_samples && !track.finished;) {
            const int count = std::min(pieceInput, frame.nb_samples - done);
            for (std::size_t p = 0; p < inputPlanes_.size(); ++p) {
                inputPlanes_[p] = frame.extended_data[p] + static_cast<std::size_t>(done) * stride;
            }
            const int capacity = track.resampler.outputFrames(count);
            // Must come before reserveScratch, which would turn a negative error code into a huge
            // size.
            check(capacity, "Cannot convert the audio");
            reserveScratch(capacity);
            const int produced =
                track.resampler.convert(reinterpret_cast<std::uint8_t**>(scratchPointers_.data()), capacity, inputPlanes_.data(), count);
            check(produced, "Cannot convert the audio");
            deliver(track, produced);
            // The scratch samples are queued; mixing may reuse the scratch.
            mix(false);
            done += count;
        }
    }

    // Fetches the samples the resampler still holds, by converting without input until it gives
    // none. A track that had no frame has no resampler and no position, and returns at once, since
    // deliver needs the position.
    void drainResampler(Track& track)
    {
        if (!track.resampler || track.finished) {
            return;
        }
        while (!track.finished) {
            const int capacity = std::min(std::max(track.resampler.outputFrames(0), 0), kConversionPiece);
            if (capacity == 0) {
                return;
            }
            reserveScratch(capacity);
            const int produced = track.resampler.convert(reinterpret_cast<std::uint8_t**>(scratchPointers_.data()), capacity, nullptr, 0);
            check(produced, "Cannot convert the audio");
            if (produced == 0) {
                return;
            }
            deliver(track, produced);
            mix(false);
        }
    }

    // Queues the part of the scratch samples [position, position + count)
    // that lies inside the range and after what the track already delivered.
    void deliver(Track& track, int count)
    {
        // Set by convert before any samples get here.
        const std::int64_t begin = *track.position;
        const std::int64_t end = begin + count;
        // Moves on even when the samples are dropped below, so that the next ones keep their right
        // place.
        track.position = end;
        // Preroll, or a stretch that was already delivered or padded.
        if (end <= track.delivered) {
            return;
        }
        // The track has a gap here, or starts late. Silence fills it, so that later samples keep
        // their time relative to the other tracks.
        if (begin > track.delivered) {
            padSilence(track, std::min(begin, rangeEnd_) - track.delivered);
        }
        // With 48000 delivered and samples 47500 to 48500, `from` is 48000 and `to` is 48500: 500
        // samples are written, starting at scratch offset 500. If the samples begin past the
        // range's end, `to` is not above `from` and nothing is written.
        const std::int64_t from = std::max(begin, track.delivered);
        const std::int64_t to = std::min(end, rangeEnd_);
        if (to > from) {
            std::vector<void*> planes(scratchPointers_.size());
            for (std::size_t c = 0; c < planes.size(); ++c) {
                planes[c] = scratchPointers_[c] + (from - begin);
            }
            const auto written = static_cast<int>(to - from);
            // Catches both a negative error code and a short write.
            if (av_audio_fifo_write(track.queue.get(), planes.data(), written) < written) {
                throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot queue audio samples");
            }
            track.delivered = to;
        }
        if (track.delivered >= rangeEnd_) {
            track.finished = true;
        }
    }

    // Queues `count` zero samples and advances `delivered` by the same number, so queue and index
    // stay in step.
    void padSilence(Track& track, std::int64_t count)
    {
        if (count <= 0) {
            return;
        }
        if (silence_.size() < static_cast<std::size_t>(frameSize_)) {
            silence_.assign(static_cast<std::size_t>(frameSize_), 0.0f);
        }
        // The channels can share one block of zeros, as the queue only reads from it.
        std::vector<void*> planes(static_cast<std::size_t>(channels_), silence_.data());
        // The count is 64-bit while the queue takes an int, so the silence is written in chunks of
        // at most one frame.
        for (std::int64_t left = count; left > 0;) {
            const auto chunk = static_cast<int>(std::min<std::int64_t>(left, frameSize_));
            if (av_audio_fifo_write(track.queue.get(), planes.data(), chunk) < chunk) {
                throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot queue audio samples");
            }
            left -= chunk;
        }
        track.delivered += count;
        if (track.delivered >= rangeEnd_) {
            track.finished = true;
        }
    }

    // At 48000 Hz the lag is 480000 samples. With the demuxer at 960000 the limit is 480000, and a
    // track that has delivered 100000 gets 380000 zeros. Samples that still arrive for the padded
    // stretch are dropped by deliver.
    void padLaggingTracks(std::int64_t readPosition)
    {
        const auto lag = static_cast<std::int64_t>(kTrackLagSeconds * outputRate_);
        // A single track has no other to hold up. The second test covers the "no timestamp" value
        // and keeps the subtraction below from overflowing.
        if (tracks_.size() < 2 || readPosition < std::numeric_limits<std::int64_t>::min() + lag) {
            return;
        }
        const std::int64_t limit = std::min(readPosition - lag, rangeEnd_);
        for (auto& track : tracks_) {
            if (!track->finished && track->delivered < limit) {
                padSilence(*track, limit - track->delivered);
            }
        }
    }

    // Mixes whole frames while every unfinished track has one queued; at the
    // end (or when all are finished) mixes what is left.
    void mix(bool draining)
    {
        while (true) {
            int count = frameSize_;
            // Nothing more will be queued in either case, so there is no reason to wait for a full
            // frame.
            if (draining || allFinished()) {
                int longest = 0;
                for (const auto& track : tracks_) {
                    longest = std::max(longest, av_audio_fifo_size(track->queue.get()));
                }
                // A count below frameSize_ empties the queues, so a short frame can only be the
                // last one, where the encoder accepts it.
                count = std::min(longest, frameSize_);
                if (count == 0) {
                    return;
                }
            } else {
                for (const auto& track : tracks_) {
                    // A finished track does not hold up the mix; where its queue runs out it adds
                    // silence.
                    if (!track->finished && av_audio_fifo_size(track->queue.get()) < frameSize_) {
                        return;
                    }
                }
            }

            // The encoder may still refer to the previous frame's buffer. Writing into it would
            // change audio not yet encoded, so the frame gets a new buffer when it is shared.
            check(av_frame_make_writable(mixFrame_.get()), "Cannot allocate a frame");
            mixFrame_->nb_samples = count;
            auto** planes = reinterpret_cast<float**>(mixFrame_->extended_data);
            bool first = true;
            for (const auto& track : tracks_) {
                const int available = std::min(av_audio_fifo_size(track->queue.get()), count);
                if (first) {
                    // The first track is read straight into the frame.
                    if (available > 0) {
                        av_audio_fifo_read(track->queue.get(), reinterpret_cast<void**>(planes), available);
                    }
                    // The buffer still holds the previous mix, so what the first track does not
                    // fill must be cleared before the others are added.
                    for (int c = 0; c < channels_; ++c) {
                        std::fill(planes[c] + available, planes[c] + count, 0.0f);
                    }
                    first = false;
                    continue;
                }
                // The later tracks are read into the scratch and added to the frame; where a track
                // has no samples the sum stays as it is.
                if (available == 0) {
                    continue;
                }
                reserveScratch(available);
                av_audio_fifo_read(track->queue.get(), reinterpret_cast<void**>(scratchPointers_.data()), available);
                for (int c = 0; c < channels_; ++c) {
                    float* out = planes[c];
                    const float* in = scratch_[static_cast<std::size_t>(c)].data();
                    for (int i = 0; i < available; ++i) {
                        out[i] += in[i];
                    }
                }
            }
            // Counts from 0 whatever the range's start, so the exported file begins at time zero.
            mixFrame_->pts = samplesMixed_;
            samplesMixed_ += count;
            encode(mixFrame_.get());
        }
    }

    // Encodes one frame, or flushes the encoder when given null, and writes the packets that are
    // ready. Emptying the encoder each time lets it take the next frame; after a flush the loop
    // ends with end of file.
    void encode(const AVFrame* frame)
    {
        check(avcodec_send_frame(encoder_.get(), frame), "Cannot encode AAC");
        while (true) {
            const int rc = avcodec_receive_packet(encoder_.get(), encoded_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            check(rc, "Cannot encode AAC");
            // From sample ticks to the time base the muxer settled on when the header was written.
            av_packet_rescale_ts(encoded_.get(), encoder_->time_base, outputStream_->time_base);
            encoded_->stream_index = outputStream_->index;
            // The muxer takes over the packet's data and leaves encoded_ blank for the next turn.
            check(av_interleaved_write_frame(muxer_.get(), encoded_.get()), "Cannot write the M4A file");
        }
    }

    fs::path source_;
    fs::path output_;
    std::optional<MediaTimeRange> range_;
    std::stop_token stop_;

    ffmpeg::InputFormatContext input_;
    std::vector<std::unique_ptr<Track>> tracks_;
    // Indexed by stream number, null for streams that are not decoded; tracks_ owns the objects.
    std::vector<Track*> tracksByStream_;
    std::int64_t startOffset_ = 0; // the container's start time, in output samples

    const AVCodec* encoderCodec_ = nullptr;
    // Rate, channels and frame size are placeholders until openSource and openOutput set them.
    int outputRate_ = 48000;
    int channels_ = 2;
    ChannelLayout outputLayout_;
    int frameSize_ = 1024;
    // The exported samples are [rangeStart_, rangeEnd_); the largest value means up to the end of
    // the file.
    std::int64_t rangeStart_ = 0;
    std::int64_t rangeEnd_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t samplesMixed_ = 0;

    // Declared before the muxer so that the file is closed before a
    // temporary that was not committed is removed.
    std::optional<PendingFile> temporary_;
    ffmpeg::OutputFormatContext muxer_;
    ffmpeg::CodecContext encoder_;
    AVStream* outputStream_ = nullptr;

    ffmpeg::Frame mixFrame_;
    ffmpeg::Frame decoded_;
    ffmpeg::Packet packet_;
    ffmpeg::Packet encoded_;
    std::vector<std::vector<float>> scratch_;
    std::vector<float*> scratchPointers_;
    // Where the next piece starts in each plane of the decoded frame; interleaved audio has a
    // single entry.
    std::vector<const std::uint8_t*> inputPlanes_;
    std::vector<float> silence_;
};

} // namespace

// Returns null when the FFmpeg in use lacks the AAC encoder or the M4A muxer. The source is not
// opened here, so a bad file shows up in run().
std::unique_ptr<AudioExportJob> AudioExportJob::makeM4A(std::filesystem::path sourceURL)
{
    if (avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr || av_guess_format(kMuxerName, nullptr, nullptr) == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<AudioExportJob>(new AudioExportJob(std::move(sourceURL)));
}

AudioExportJob::AudioExportJob(std::filesystem::path sourceURL) : sourceURL_(std::move(sourceURL)) {}

AudioExportJob::~AudioExportJob() = default;

// Blocks until the export ends and reports the outcome as a status, with the text of a failure in
// error_. Each call starts afresh with a new writer. A stop requested after the last packet was
// read comes too late, and the export completes.
AudioExportStatus AudioExportJob::run(std::stop_token stop)
{
    status_ = AudioExportStatus::exporting;
    error_.reset();
    try {
        // The writer is a temporary object, so its files are closed and an uncommitted temporary
        // is removed before a status is set.
        M4AWriter(sourceURL_, outputURL_, timeRange_, std::move(stop)).run();
        status_ = AudioExportStatus::completed;
    } catch (const M4AWriter::Stopped&) {
        status_ = AudioExportStatus::cancelled;
    } catch (const std::exception& error) {
        status_ = AudioExportStatus::failed;
        error_ = error.what();
    }
    return status_;
}

// The error codes are ignored on purpose: an output that does not exist yet yields false from both
// queries, which means no conflict.
ExportOutputConflict exportOutputConflict(const fs::path& source, const fs::path& output)
{
    std::error_code ignored;
    // A path ending in a separator, such as "music/", has an empty file name and counts as a
    // folder even if it does not exist.
    if (output.filename().empty() || fs::is_directory(output, ignored)) return ExportOutputConflict::folder;
    // Compares the files themselves and not the spelling, so a link to the source or a relative
    // path to it is found too.
    if (fs::equivalent(source, output, ignored)) return ExportOutputConflict::source;
    return ExportOutputConflict::none;
}

} // namespace platform
