/*
 * Probes a media file once and copies out its audio streams and duration. The demuxer context
 * lives only inside open(), so the result holds no library handle.
 */
#include "Platform/Media/MediaFile.hpp"

#include <limits>

#include "Platform/Media/FFmpegHandles.hpp"
#include "Platform/Media/MediaError.hpp"

namespace platform {

MediaFile MediaFile::open(const std::filesystem::path& url)
{
    const ffmpeg::InputFormatContext input = ffmpeg::openInput(url);
    if (const int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0) {
        throw MediaError::fromCode(rc, "Cannot read the streams of " + url.string());
    }

    MediaFile file;
    file.url_ = url;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* parameters = input->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        // The index counts all streams: with video at 0 and audio at 1 and 2, the list holds 1 and
        // 2.
        file.audioTracks_.push_back(MediaAudioTrack{
            .streamIndex = static_cast<int>(i),
            .channelCount = parameters->ch_layout.nb_channels,
            .sampleRate = parameters->sample_rate,
        });
    }
    // Converts from AV_TIME_BASE units, which are microseconds: 2500000 gives 2.5 s.
    file.duration_ =
        input->duration == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(input->duration) / AV_TIME_BASE;
    return file;
}

} // namespace platform
