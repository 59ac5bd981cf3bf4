#include "Platform/Media/FFmpegPreviewBackend.hpp"

#include "Platform/Media/FFmpegAudioReader.hpp"
#include "Platform/Media/FFmpegVideoReader.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/MediaStreamDecoder.hpp"
#include "Platform/Media/WaveformReduction.hpp"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Zero peaks stand for silence at this many frames of 48 kHz per buffer.
constexpr double kSilentBufferSeconds = 1024.0 / 48000.0;
// Shorter pieces would spend more on seeking than they save.
constexpr double kMinimumPieceSeconds = 30.0;

template <class Sample>
float peakOf(const Sample* samples, int count, double scale, double centre)
{
    double peak = 0;
    for (int index = 0; index < count; ++index) {
        peak = std::max(peak, std::fabs((static_cast<double>(samples[index]) - centre) * scale));
    }
    return static_cast<float>(peak);
}

float planePeak(const std::uint8_t* data, AVSampleFormat format, int count)
{
    switch (format) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: {
        const auto* samples = reinterpret_cast<const float*>(data);
        float peak = 0;
        for (int index = 0; index < count; ++index) {
            peak = std::max(peak, std::fabs(samples[index]));
        }
        return peak;
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return peakOf(reinterpret_cast<const double*>(data), count, 1.0, 0.0);
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return peakOf(reinterpret_cast<const std::int16_t*>(data), count, 1.0 / 32768.0, 0.0);
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: return peakOf(reinterpret_cast<const std::int32_t*>(data), count, 1.0 / 2147483648.0, 0.0);
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: return peakOf(data, count, 1.0 / 128.0, 128.0);
    default: return 0;
    }
}

// The largest absolute sample of a decoded buffer over all its channels.
float framePeak(const AVFrame* frame)
{
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    if (av_sample_fmt_is_planar(format) != 0) {
        float peak = 0;
        for (int channel = 0; channel < channels; ++channel) {
            peak = std::max(peak, planePeak(frame->extended_data[channel], format, frame->nb_samples));
        }
        return peak;
    }
    return planePeak(frame->data[0], format, frame->nb_samples * channels);
}

// The audio decoders of one waveform worker, each of the files it met last
// kept open: a timeline cuts few files into many clips, mostly one after the
// other, and opening a file (its streams probed, its decoder set up) costs far
// more than a seek in it. Only a few stay open, whatever the count of files
// (each holds a descriptor and the file's index). A file that cannot be opened
// gives its error to its pieces while it is remembered.
class AudioDecoders {
public:
    // The decoder of `url`, opened anew when `fresh` (a decoder that could not
    // seek is past where the next piece starts).
    ffmpeg::MediaStreamDecoder& of(const std::filesystem::path& url, bool fresh = false)
    {
        auto found = std::find_if(opened_.begin(), opened_.end(), [&](const Opened& entry) { return entry.url == url.native(); });
        if (found == opened_.end() || fresh) {
            if (found != opened_.end()) {
                opened_.erase(found);
            } else if (opened_.size() == kOpenFiles) {
                opened_.pop_back();
            }
            Opened entry{url.native(), nullptr, nullptr};
            try {
                entry.decoder = std::make_unique<ffmpeg::MediaStreamDecoder>(url, AVMEDIA_TYPE_AUDIO);
            } catch (...) {
                entry.error = std::current_exception();
            }
            opened_.insert(opened_.begin(), std::move(entry));
        } else {
            std::rotate(opened_.begin(), found, found + 1); // the most recent first
        }
        if (opened_.front().error) {
            std::rethrow_exception(opened_.front().error);
        }
        return *opened_.front().decoder;
    }

    AVFrame* frame()
    {
        if (!frame_) {
            frame_.reset(av_frame_alloc());
            if (!frame_) {
                throw MediaError::fromCode(AVERROR(ENOMEM), "Cannot allocate an audio frame");
            }
        }
        return frame_.get();
    }

private:
    static constexpr std::size_t kOpenFiles = 4;

    struct Opened {
        std::string url;
        std::unique_ptr<ffmpeg::MediaStreamDecoder> decoder;
        std::exception_ptr error;
    };
    std::vector<Opened> opened_; // the most recently used first
    ffmpeg::Frame frame_;
};

// A stretch of one clip's sound: [from, to) of its file, which its clip lays
// `offset` seconds earlier on the timeline.
struct Piece {
    const PreviewSegment* segment = nullptr;
    double from = 0;
    double to = 0;
    bool first = false;
    // Timeline order, for the error a failure reports.
    std::size_t number = 0;
    [[nodiscard]] double offset() const { return segment->sourceStart - segment->timelineStart; }
};

// Cuts the timeline's sounding clips into pieces as the workers ask for them
// (the timeline order; a clip that starts under an earlier one keeps what
// comes after it, long clips in pieces of `pieceSeconds`), so that a timeline
// of millions of clips holds no list of its pieces. Keeps the failure of the
// earliest piece and hands out nothing after it.
class PieceCutter {
public:
    PieceCutter(std::vector<const PreviewSegment*> ordered, double pieceSeconds) : ordered_(std::move(ordered)), pieceSeconds_(pieceSeconds)
    {
    }

    std::optional<Piece> next()
    {
        const std::lock_guard lock(mutex_);
        while (segment_ < ordered_.size()) {
            const PreviewSegment& segment = *ordered_[segment_];
            if (!cutting_) {
                start_ = std::max(segment.timelineStart, covered_);
                covered_ = std::max(covered_, segment.timelineEnd());
                if (!segment.hasAudio || start_ >= segment.timelineEnd()) {
                    ++segment_;
                    continue;
                }
                cutting_ = true;
                from_ = start_;
            }
            if (number_ > failed_) {
                return std::nullopt;
            }
            const double to = std::min(from_ + pieceSeconds_, segment.timelineEnd());
            const double offset = segment.sourceStart - segment.timelineStart;
            Piece piece{&segment, from_ + offset, to + offset, from_ == start_, number_++};
            from_ += pieceSeconds_;
            if (from_ >= segment.timelineEnd()) {
                cutting_ = false;
                ++segment_;
            }
            return piece;
        }
        return std::nullopt;
    }

    void fail(const Piece& piece, std::exception_ptr error)
    {
        const std::lock_guard lock(mutex_);
        if (piece.number < failed_) {
            failed_ = piece.number;
            error_ = std::move(error);
        }
    }

    [[nodiscard]] std::exception_ptr error() const
    {
        const std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<const PreviewSegment*> ordered_;
    double pieceSeconds_;
    std::size_t segment_ = 0;
    double covered_ = 0;
    bool cutting_ = false;
    double start_ = 0;
    double from_ = 0;
    std::size_t number_ = 0;
    std::size_t failed_ = std::numeric_limits<std::size_t>::max();
    std::exception_ptr error_;
};

// Adds the peaks of the buffers of `piece` to the timeline's points; a
// buffer sounds from its time for its samples, within the piece's range.
void addPiecePeaks(AudioDecoders& decoders, const Piece& piece, std::span<float> points, double duration, std::stop_token stop)
{
    ffmpeg::MediaStreamDecoder* decoder = &decoders.of(piece.segment->url);
    if (!decoder->seek(piece.from)) {
        decoder = &decoders.of(piece.segment->url, true);
    }
    AVFrame* frame = decoders.frame();
    const double halfBuffer = 0.5 * kSilentBufferSeconds;
    // Where a buffer without a time begins: after the one before it.
    double position = piece.from;
    while (!stop.stop_requested() && decoder->next(frame)) {
        const double time = decoder->seconds(frame);
        // The first piece keeps a buffer that began a little before the range.
        if (!std::isnan(time) && (time < piece.from - (piece.first ? halfBuffer : 0.0) || (!piece.first && time < piece.from))) {
            continue;
        }
        if (!std::isnan(time) && time >= piece.to) {
            break;
        }
        const double begins = std::isnan(time) ? position : time;
        const double length = frame->sample_rate > 0 ? static_cast<double>(frame->nb_samples) / frame->sample_rate : 0.0;
        position = begins + length;
        const double from = std::max(begins, piece.from);
        const double to = std::clamp(position, from, piece.to);
        WaveformReduction::add(points, duration, from - piece.offset(), to - piece.offset(), framePeak(frame));
    }
}

} // namespace

FFmpegPreviewBackend::FFmpegPreviewBackend(int decoderThreads, unsigned waveformThreads)
    : decoderThreads_(std::max(decoderThreads, 1)),
      waveformThreads_(waveformThreads > 0 ? waveformThreads : std::clamp(std::thread::hardware_concurrency(), 1U, 4U))
{
}

PreviewMediaInfo FFmpegPreviewBackend::probe(const std::filesystem::path& url)
{
    auto format = ffmpeg::openInput(url);
    if (const int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
        throw MediaError::fromCode(rc, "Cannot read " + url.string());
    }
    PreviewMediaInfo info;
    info.hasAudio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    if (format->duration != AV_NOPTS_VALUE) {
        info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && (format->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
        info.hasVideo = true;
        const auto* matrix =
            reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(format->streams[video], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        if (matrix != nullptr) {
            // The matrix turns counter-clockwise; the picture needs the opposite.
            const double angle = -av_display_rotation_get(matrix);
            if (std::isfinite(angle)) {
                const long quarter = std::lround(angle / 90.0);
                info.rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
            }
        }
    }
    return info;
}

std::unique_ptr<PreviewVideoReader> FFmpegPreviewBackend::openVideo(const PreviewComposition& composition, int maxWidth, int maxHeight)
{
    return std::make_unique<FFmpegVideoReader>(composition, maxWidth, maxHeight, decoderThreads_);
}

std::unique_ptr<PreviewAudioReader> FFmpegPreviewBackend::openAudio(const PreviewComposition& composition, int sampleRate, int channels)
{
    return std::make_unique<FFmpegAudioReader>(composition, sampleRate, channels);
}

std::vector<float> FFmpegPreviewBackend::waveform(const PreviewComposition& composition, std::size_t points, std::stop_token stop)
{
    std::vector<const PreviewSegment*> ordered;
    ordered.reserve(composition.segments.size());
    for (const auto& segment : composition.segments) {
        ordered.push_back(&segment);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->timelineStart < b->timelineStart; });
    const double duration = composition.duration();
    if (points == 0 || !(duration > 0) ||
        std::none_of(ordered.begin(), ordered.end(), [](const auto* segment) { return segment->hasAudio; })) {
        return {};
    }
    const double pieceSeconds = std::max(kMinimumPieceSeconds, duration / static_cast<double>(waveformThreads_ * 2));
    PieceCutter cutter(std::move(ordered), pieceSeconds);

    // Each worker reduces into points of its own; gaps and silent clips stay 0.
    std::vector<std::vector<float>> reduced(waveformThreads_, std::vector<float>(points, 0.0f));
    const auto work = [&](std::vector<float>& mine) {
        AudioDecoders decoders;
        while (!stop.stop_requested()) {
            const auto piece = cutter.next();
            if (!piece) {
                break;
            }
            try {
                addPiecePeaks(decoders, *piece, mine, duration, stop);
            } catch (...) {
                cutter.fail(*piece, std::current_exception());
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t helper = 1; helper < reduced.size(); ++helper) {
            workers.emplace_back(work, std::ref(reduced[helper]));
        }
        work(reduced.front());
    }
    if (stop.stop_requested()) {
        return {};
    }
    if (const auto error = cutter.error()) {
        std::rethrow_exception(error);
    }
    for (std::size_t helper = 1; helper < reduced.size(); ++helper) {
        WaveformReduction::merge(reduced.front(), reduced[helper]);
    }
    return std::move(reduced.front());
}

} // namespace platform
