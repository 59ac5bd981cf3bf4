#include "Platform/Media/FFmpegHandles.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <vector>

#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace platform::ffmpeg {
namespace {

// What a path that is not a regular file names, for the refusal's message.
const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

// Whether libswresample's standard mix of `input` into `output` gives a weight to every
// channel speech may be on. It leaves out the low-frequency channels by design (no dialogue is
// mixed there) and the channels it has no rule for (the top and wide ones: half of a
// 16-channel file), and cannot mix a count without a standard layout or a custom order at
// all. `lowFrequencyKnown` is false for a file of unspecified order read in its count's
// layout: its fourth channel may be a sixth microphone's, not a 5.1 file's low frequencies.
bool hearsEveryVoice(const AVChannelLayout& input, const AVChannelLayout& output, bool lowFrequencyKnown)
{
    if (input.order == AV_CHANNEL_ORDER_UNSPEC) {
        return false;
    }
    const auto inputs = static_cast<std::size_t>(input.nb_channels);
    std::vector<double> matrix(inputs * static_cast<std::size_t>(output.nb_channels));
    // libswresample's own levels; only which weights are zero matters here.
    if (swr_build_matrix2(&input, &output, M_SQRT1_2, M_SQRT1_2, 0.0, INT_MAX, 1.0, matrix.data(), static_cast<std::ptrdiff_t>(inputs),
                          AV_MATRIX_ENCODING_NONE, nullptr) < 0) {
        return false;
    }
    for (std::size_t channel = 0; channel < inputs; ++channel) {
        const AVChannel name = av_channel_layout_channel_from_index(&input, static_cast<unsigned>(channel));
        if (lowFrequencyKnown && (name == AV_CHAN_LOW_FREQUENCY || name == AV_CHAN_LOW_FREQUENCY_2)) {
            continue;
        }
        bool heard = false;
        for (std::size_t out = 0; out < static_cast<std::size_t>(output.nb_channels); ++out) {
            heard = heard || matrix[out * inputs + channel] != 0;
        }
        if (!heard) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) {
        return "FFmpeg error " + std::to_string(code);
    }
    return buffer;
}

std::string fileURL(const std::filesystem::path& path) { return "file:" + path.string(); }

InputFormatContext openInput(const std::filesystem::path& path)
{
    const std::string context = "Cannot open " + path.string();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // The system's text, as FFmpeg would give it: a missing file (the media of a
        // timeline made elsewhere) does not load FFmpeg and its hundred libraries.
        const int error = errno;
        throw MediaError(context + ": " + std::generic_category().message(error), AVERROR(error));
    }
    if (!S_ISREG(status.st_mode)) {
        const int code = S_ISDIR(status.st_mode) ? AVERROR(EISDIR) : AVERROR(EINVAL);
        throw MediaError(context + ": " + kindOf(status.st_mode) + " is not a media file", code);
    }
    AVFormatContext* raw = nullptr;
    if (const int rc = avformat_open_input(&raw, fileURL(path).c_str(), nullptr, nullptr); rc < 0) {
        throw MediaError::fromCode(rc, context);
    }
    return InputFormatContext(raw);
}

namespace {

template <class Sample>
void widen(const std::uint8_t* first, std::size_t stride, int frames, double centre, double scale, float* output)
{
    for (int frame = 0; frame < frames; ++frame) {
        Sample sample;
        std::memcpy(&sample, first + static_cast<std::size_t>(frame) * stride, sizeof sample);
        output[frame] = static_cast<float>((static_cast<double>(sample) - centre) * scale);
    }
}

} // namespace

void channelAsFloat(const std::uint8_t* const* data, AVSampleFormat format, int channels, int channel, int frames, float* output)
{
    const auto bytes = static_cast<std::size_t>(av_get_bytes_per_sample(format));
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const std::uint8_t* first = planar ? data[channel] : data[0] + static_cast<std::size_t>(channel) * bytes;
    const std::size_t stride = planar ? bytes : bytes * static_cast<std::size_t>(channels);
    switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: widen<std::uint8_t>(first, stride, frames, 128.0, 1.0 / 128.0, output); break;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: widen<std::int16_t>(first, stride, frames, 0.0, 1.0 / 32768.0, output); break;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: widen<std::int32_t>(first, stride, frames, 0.0, 1.0 / 2147483648.0, output); break;
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P: widen<std::int64_t>(first, stride, frames, 0.0, 1.0 / 9223372036854775808.0, output); break;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: widen<float>(first, stride, frames, 0.0, 1.0, output); break;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: widen<double>(first, stride, frames, 0.0, 1.0, output); break;
    default: std::fill_n(output, frames, 0.0f); break;
    }
}

int Resampler::outputFrames(int inputFrames) const noexcept { return swr_get_out_samples(context_.get(), inputFrames); }

int Resampler::convert(std::uint8_t** output, int capacity, const std::uint8_t** input, int inputFrames)
{
    if (summedChannels_ == 0 || input == nullptr) {
        return swr_convert(context_.get(), output, capacity, input, inputFrames);
    }
    const auto frames = static_cast<std::size_t>(std::max(inputFrames, 0));
    mono_.assign(frames, 0.0f);
    channel_.resize(frames);
    float loudest = 0.0f;
    for (int c = 0; c < summedChannels_; ++c) {
        channelAsFloat(input, summedFormat_, summedChannels_, c, inputFrames, channel_.data());
        for (std::size_t frame = 0; frame < frames; ++frame) {
            mono_[frame] += channel_[frame];
            loudest = std::max(loudest, std::fabs(channel_[frame]));
        }
    }
    rescaleSum(loudest);
    const auto* plane = reinterpret_cast<const std::uint8_t*>(mono_.data());
    return swr_convert(context_.get(), output, capacity, &plane, inputFrames);
}

void Resampler::rescaleSum(float loudest)
{
    if (loudest == 0.0f) {
        return; // silence, whatever the scale
    }
    float summedPeak = 0.0f;
    for (const float sample : mono_) {
        summedPeak = std::max(summedPeak, std::fabs(sample));
    }
    const float target = loudest / std::max(0.0001f, summedPeak);
    // A smaller scale at once, so that no frame exceeds the loudest channel; a larger
    // one only gradually, so that the level does not pump from block to block (which
    // smears each channel's sound into its neighbours') and a voice alone after loud
    // passages comes back to its level within a second or so.
    float scale = scale_ < 0.0f || target < scale_ ? target : scale_;
    const float step = (target - scale) / static_cast<float>(rampFrames_);
    for (float& sample : mono_) {
        scale = std::min(target, scale + step);
        sample *= scale;
    }
    scale_ = scale;
}

Resampler makeResampler(const AVChannelLayout& output, AVSampleFormat outputFormat, int outputRate, const AVChannelLayout& input,
                        AVSampleFormat inputFormat, int inputRate, const std::string& failure)
{
    const auto check = [&](int rc) {
        if (rc < 0) {
            throw MediaError::fromCode(rc, failure);
        }
    };
    Resampler resampler;
    AVChannelLayout inputLayout{};
    const auto release = std::unique_ptr<AVChannelLayout, decltype(&av_channel_layout_uninit)>(&inputLayout, av_channel_layout_uninit);
    const bool wide = input.nb_channels > resamplerChannelLimit;
    if (!wide && input.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&inputLayout, input.nb_channels);
    } else if (!wide) {
        check(av_channel_layout_copy(&inputLayout, &input));
    }
    SwrContext* raw = nullptr;
    if (wide || (av_channel_layout_compare(&inputLayout, &output) != 0 &&
                 !hearsEveryVoice(inputLayout, output, input.order != AV_CHANNEL_ORDER_UNSPEC))) {
        // Summed first, as floats, to the one channel every output channel takes.
        AVChannelLayout mono{};
        av_channel_layout_default(&mono, 1);
        check(swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&output), outputFormat, outputRate, &mono, AV_SAMPLE_FMT_FLTP,
                                  inputRate, 0, nullptr));
        resampler.context_.reset(raw);
        const std::vector<double> matrix(static_cast<std::size_t>(std::max(output.nb_channels, 0)), 1.0);
        check(swr_set_matrix(raw, matrix.data(), 1));
        resampler.summedChannels_ = input.nb_channels;
        resampler.summedFormat_ = inputFormat;
        resampler.rampFrames_ = std::max(inputRate / 2, 1);
    } else {
        // Older libswresample declares the layouts non-const; it only reads them.
        check(swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&output), outputFormat, outputRate, &inputLayout, inputFormat,
                                  inputRate, 0, nullptr));
        resampler.context_.reset(raw);
    }
    check(swr_init(raw));
    return resampler;
}

} // namespace platform::ffmpeg
