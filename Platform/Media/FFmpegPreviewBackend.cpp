#include "Platform/Media/FFmpegPreviewBackend.hpp"

#include "Platform/Media/FFmpegAudioReader.hpp"
#include "Platform/Media/FFmpegVideoReader.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/MediaStreamDecoder.hpp"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <thread>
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

// Peaks of the buffers whose media time lies in [from, to).
std::vector<float> piecePeaks(AudioDecoders& decoders, const std::filesystem::path& url, double from, double to, bool first,
                              std::stop_token stop)
{
    ffmpeg::MediaStreamDecoder* decoder = &decoders.of(url);
    if (!decoder->seek(from)) {
        decoder = &decoders.of(url, true);
    }
    AVFrame* frame = decoders.frame();
    std::vector<float> peaks;
    const double halfBuffer = 0.5 * kSilentBufferSeconds;
    while (!stop.stop_requested() && decoder->next(frame)) {
        const double time = decoder->seconds(frame);
        // The first piece keeps a buffer that began a little before the range.
        if (!std::isnan(time) && (time < from - (first ? halfBuffer : 0.0) || (!first && time < from))) {
            continue;
        }
        if (!std::isnan(time) && time >= to) {
            break;
        }
        peaks.push_back(framePeak(frame));
    }
    return peaks;
}

struct Piece {
    const PreviewSegment* segment = nullptr; // null: silence
    double from = 0;
    double to = 0;
    bool first = false;
    std::vector<float> peaks;
    std::exception_ptr error;
};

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

std::vector<float> FFmpegPreviewBackend::bufferPeaks(const PreviewComposition& composition, std::stop_token stop)
{
    // Timeline order, gaps and silent clips as zero peaks, long clips in pieces.
    std::vector<const PreviewSegment*> ordered;
    for (const auto& segment : composition.segments) {
        ordered.push_back(&segment);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->timelineStart < b->timelineStart; });
    if (std::none_of(ordered.begin(), ordered.end(), [](const auto* segment) { return segment->hasAudio; })) {
        return {};
    }
    const double pieceSeconds = std::max(kMinimumPieceSeconds, composition.duration() / static_cast<double>(waveformThreads_ * 2));
    std::vector<Piece> pieces;
    const auto add = [&pieces](const PreviewSegment* segment, double from, double to, bool first) {
        Piece piece;
        piece.segment = segment;
        piece.from = from;
        piece.to = to;
        piece.first = first;
        pieces.push_back(std::move(piece));
    };
    double covered = 0;
    for (const auto* segment : ordered) {
        const double start = std::max(segment->timelineStart, covered);
        if (start >= segment->timelineEnd()) {
            continue;
        }
        if (start > covered) {
            add(nullptr, covered, start, false);
        }
        if (!segment->hasAudio) {
            add(nullptr, start, segment->timelineEnd(), false);
        } else {
            const double offset = segment->sourceStart - segment->timelineStart;
            for (double from = start; from < segment->timelineEnd(); from += pieceSeconds) {
                const double to = std::min(from + pieceSeconds, segment->timelineEnd());
                add(segment, from + offset, to + offset, from == start);
            }
        }
        covered = segment->timelineEnd();
    }

    std::atomic<std::size_t> nextPiece{0};
    const auto work = [&] {
        AudioDecoders decoders;
        for (std::size_t index = nextPiece++; index < pieces.size() && !stop.stop_requested(); index = nextPiece++) {
            Piece& piece = pieces[index];
            try {
                if (piece.segment == nullptr) {
                    piece.peaks.assign(static_cast<std::size_t>(std::lround((piece.to - piece.from) / kSilentBufferSeconds)), 0.0f);
                } else {
                    piece.peaks = piecePeaks(decoders, piece.segment->url, piece.from, piece.to, piece.first, stop);
                }
            } catch (...) {
                piece.error = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        const std::size_t helpers = std::min<std::size_t>(waveformThreads_, pieces.size()) - 1;
        for (std::size_t count = 0; count < helpers; ++count) {
            workers.emplace_back(work);
        }
        work();
    }
    if (stop.stop_requested()) {
        return {};
    }
    std::vector<float> peaks;
    for (auto& piece : pieces) {
        if (piece.error) {
            std::rethrow_exception(piece.error);
        }
        peaks.insert(peaks.end(), piece.peaks.begin(), piece.peaks.end());
    }
    return peaks;
}

} // namespace platform
