/*
 * Sound is described as a function of channel and time, which writeMediaFile samples through
 * FFmpeg's encoders and muxers and writePCMWav turns directly into bytes. decodeAudio reads a file
 * back into one vector per channel, ready for measuring with toneAmplitude, channelShares or
 * DecodedAudio's own rms and onset. writeSpokenWav joins both halves: it decodes an external
 * program's output and samples it again as a signal. Writing with FFmpeg and decoding both turn
 * FFmpeg's logging off for the whole process and leave it off.
 */
#pragma once

// Small media files for tests and benchmarks, made with FFmpeg's libraries
// from generated signals, and a decoder that reads a file's audio back as
// float samples. Header-only so that any test suite or benchmark can use it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/Support/PipeWatchdog.hpp"

namespace mediafixtures {

// The value of a channel at a time in seconds, in [-1, 1].
using Signal = std::function<float(int channel, double seconds)>;

inline Signal silence()
{
    return [](int, double) { return 0.0f; };
}

// A sine on every channel between from and to (seconds), silence elsewhere.
inline Signal tone(double frequency, double amplitude = 0.5, double from = 0.0, double to = std::numeric_limits<double>::infinity())
{
    // The end is exclusive, so tones that meet at a boundary do not overlap. The phase counts from
    // time zero, not from `from`: a 1000 Hz tone that begins at 0.00025 s begins at its peak.
    return [=](int, double t) {
        if (t < from || t >= to) {
            return 0.0f;
        }
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t));
    };
}

// A sine on channel `only`, silence on the others: dialogue in a film mix's centre.
inline Signal toneOn(int only, double frequency, double amplitude)
{
    // Channels count from 0 in the encoder's order. In FFmpeg's default 5.1 layout the centre is
    // channel 2.
    return [=](int channel, double t) {
        return channel == only ? static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t)) : 0.0f;
    };
}

// A sine of its own on each channel, channel c at channelFrequency(c), so that a mix shows
// what every channel gives to it (toneAmplitude).
inline double channelFrequency(int channel) { return 200.0 + 50.0 * channel; }

inline Signal channelTones(double amplitude)
{
    return [=](int channel, double t) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * channelFrequency(channel) * t));
    };
}

// The amplitude of the sine at `frequency` in samples [from, to) seconds at `rate`. Over a
// whole number of its periods, and of the other tones' (a tenth of a second for the
// channelFrequency tones), the other sines add nothing.
inline double toneAmplitude(const std::vector<float>& samples, double rate, double frequency, double from, double to)
{
    // Correlates the samples with a sine and a cosine, so the tone's phase, and thus a delay, does
    // not change the result. A sine of amplitude 0.5 over 4800 samples gives a hypot of 0.5 * 4800
    // / 2 = 1200, and 2 * 1200 / 4800 is 0.5 again. A range past the end is cut short, and an
    // empty one gives 0.
    const auto first = static_cast<std::size_t>(std::llround(from * rate));
    const auto last = std::min(samples.size(), static_cast<std::size_t>(std::llround(to * rate)));
    double inPhase = 0;
    double quadrature = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        inPhase += samples[i] * std::sin(phase);
        quadrature += samples[i] * std::cos(phase);
    }
    return last > first ? 2.0 * std::hypot(inPhase, quadrature) / static_cast<double>(last - first) : 0.0;
}

// What a mix of `inputs` channels of channelTones(amplitude) into `outputs` (planes at `rate`)
// holds over [from, to) seconds. perInput: for each input channel, its tone on the output that
// carries it most, in even shares (amplitude / inputs); a mix of them all gives each about 1,
// one that drops a channel gives it 0. perOutput: for each output, all the tones on it together
// as a fraction of `amplitude`.
struct ChannelShares {
    std::vector<double> perInput;
    std::vector<double> perOutput;
};

inline ChannelShares channelShares(const std::vector<std::vector<float>>& outputs, double rate, int inputs, double amplitude, double from,
                                   double to)
{
    // Both vectors start at zero, a sound floor for the maximum because amplitudes are not
    // negative. Six inputs averaged into one output leave 1/6 of the amplitude of each tone:
    // perInput is 1/6 * 6 = 1 for each, and perOutput adds up to 1. `amplitude` is a divisor and
    // must not be 0.
    ChannelShares shares{std::vector<double>(static_cast<std::size_t>(inputs)), std::vector<double>(outputs.size())};
    for (int c = 0; c < inputs; ++c) {
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            const double heard = toneAmplitude(outputs[o], rate, channelFrequency(c), from, to) / amplitude;
            shares.perInput[static_cast<std::size_t>(c)] = std::max(shares.perInput[static_cast<std::size_t>(c)], heard * inputs);
            shares.perOutput[o] += heard;
        }
    }
    return shares;
}

struct AudioTrackSpec {
    // Encoder name: "pcm_s16le", "aac", ...
    std::string codec = "pcm_s16le";
    int sampleRate = 48000;
    int channels = 2;
    double seconds = 1.0;
    Signal signal = silence();
};

struct MediaFileSpec {
    // Muxer name: "wav", "mp4", "ipod", "matroska", ...
    std::string format = "wav";
    std::vector<AudioTrackSpec> audioTracks;
    // Grey mpeg4 frames, 64x48 at 25 frames per second.
    int videoFrames = 0;
    // Handed to the muxer when the header is written. An option it does not recognise is dropped
    // without an error.
    std::vector<std::pair<std::string, std::string>> muxerOptions;
};

inline AudioTrackSpec audioTrack(std::string codec, int sampleRate, int channels, double seconds, Signal signal)
{
    AudioTrackSpec track;
    track.codec = std::move(codec);
    track.sampleRate = sampleRate;
    track.channels = channels;
    track.seconds = seconds;
    track.signal = std::move(signal);
    return track;
}

// For example, mediaFile("mp4", {audioTrack("aac", 48000, 2, 1.0, tone(440))}, 25) describes one
// second of stereo sound beside one second of video. In the written file the audio streams come
// first, in the order given, and the video stream last.
inline MediaFileSpec mediaFile(std::string format, std::vector<AudioTrackSpec> audioTracks, int videoFrames = 0,
                               std::vector<std::pair<std::string, std::string>> muxerOptions = {})
{
    MediaFileSpec spec;
    spec.format = std::move(format);
    spec.audioTracks = std::move(audioTracks);
    spec.videoFrames = videoFrames;
    spec.muxerOptions = std::move(muxerOptions);
    return spec;
}

namespace detail {

// FFmpeg reports failure as a negative number. Zero and positive results pass, so a caller that
// needs the value itself, such as a stream index, keeps it in a variable.
inline void check(int rc, const std::string& what)
{
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        throw std::runtime_error("media fixture: " + what + ": " + text);
    }
}

// The encoding state of one output stream. It owns the codec context and the frame, which is why
// it cannot be copied, while the stream belongs to the muxer context. `next` counts units of
// 1/rate second, the codec's time base, so it serves directly as a timestamp, and nextTime() turns
// it into seconds to compare streams of different rates.
struct StreamWriter {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    // Points into the caller's spec, which must outlive the writer. Null marks the video stream,
    // and both drain and the writing loop branch on that.
    const AudioTrackSpec* audio = nullptr;
    std::int64_t total = 0; // samples or frames
    std::int64_t next = 0;
    double rate = 1.0;

    StreamWriter() = default;
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;
    ~StreamWriter()
    {
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
    [[nodiscard]] double nextTime() const { return static_cast<double>(next) / rate; }
};

// Sends one frame to the encoder and moves all packets that are ready into the muxer. One frame
// may yield none or several: EAGAIN means the encoder wants more input, EOF that it is empty. A
// null frame starts the final flush, after which the encoder takes no more frames.
inline void drain(AVFormatContext* muxer, StreamWriter& writer, const AVFrame* frame)
{
    check(avcodec_send_frame(writer.codec, frame), "send frame");
    AVPacket* packet = av_packet_alloc();
    while (true) {
        const int rc = avcodec_receive_packet(writer.codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            break;
        }
        check(rc, "receive packet");
        if (packet->duration == 0 && writer.audio == nullptr) {
            packet->duration = 1; // one frame, so the file's duration counts the last one
        }
        // The encoder counts in its own time base, but writing the header may have given the
        // stream another. With a stream base of 1/1000 s, video frame 3 in units of 1/25 s becomes
        // 120.
        av_packet_rescale_ts(packet, writer.codec->time_base, writer.stream->time_base);
        packet->stream_index = writer.stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the loop can
        // reuse it without an unref.
        const int written = av_interleaved_write_frame(muxer, packet);
        if (written < 0) {
            av_packet_free(&packet);
            check(written, "write packet");
        }
    }
    av_packet_free(&packet);
}

inline void fillAudio(StreamWriter& writer, int count)
{
    AVFrame* frame = writer.frame;
    // The encoder may still hold a reference to the buffer sent last time. This gives the frame a
    // buffer of its own before the samples are overwritten.
    check(av_frame_make_writable(frame), "frame writable");
    frame->nb_samples = count;
    const int channels = writer.audio->channels;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    for (int i = 0; i < count; ++i) {
        // Time comes from the sample's position in the whole track, not in this frame, so the
        // signal runs on without a jump between frames.
        const double t = static_cast<double>(writer.next + i) / writer.rate;
        for (int c = 0; c < channels; ++c) {
            const float value = std::clamp(writer.audio->signal(c, t), -1.0f, 1.0f);
            switch (format) {
            case AV_SAMPLE_FMT_S16:
                // Packed formats keep all channels in one plane: in stereo, sample 3 of channel 1
                // is at index 3 * 2 + 1 = 7. The planar formats below have one plane per channel,
                // reached through extended_data because data holds just eight pointers.
                reinterpret_cast<std::int16_t*>(frame->data[0])[i * channels + c] =
                    static_cast<std::int16_t>(std::lround(value * 32767.0f));
                break;
            case AV_SAMPLE_FMT_S16P:
                reinterpret_cast<std::int16_t*>(frame->extended_data[c])[i] = static_cast<std::int16_t>(std::lround(value * 32767.0f));
                break;
            case AV_SAMPLE_FMT_S32P:
                // The double factor matters: as a float, 2147483647 would round up to 2147483648,
                // and a full-scale sample would no longer fit in 32 bits.
                reinterpret_cast<std::int32_t*>(frame->extended_data[c])[i] = static_cast<std::int32_t>(std::lround(value * 2147483647.0));
                break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(frame->data[0])[i * channels + c] = value; break;
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->extended_data[c])[i] = value; break;
            default: throw std::runtime_error("media fixture: unsupported sample format");
            }
        }
    }
    frame->pts = writer.next;
    writer.next += count;
}

} // namespace detail

// Writes the file; throws std::runtime_error when FFmpeg refuses.
inline void writeMediaFile(const std::filesystem::path& path, const MediaFileSpec& spec)
{
    using namespace detail;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* muxer = nullptr;
    check(avformat_alloc_output_context2(&muxer, nullptr, spec.format.c_str(), path.c_str()), "muxer " + spec.format);
    // Closes the output file and frees the context on return and on an exception alike. The
    // writers are declared later and so are destroyed first, while their streams still exist.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> muxerOwner(muxer, [](AVFormatContext* m) {
        if (m->pb != nullptr) {
            avio_closep(&m->pb);
        }
        avformat_free_context(m);
    });

    std::vector<std::unique_ptr<StreamWriter>> writers;
    auto openWriter = [&](StreamWriter& writer, const AVCodec* codec) {
        // Containers such as MP4 keep the codec's setup data in the file header instead of the
        // packets. The flag must be set before the encoder opens, and the parameters copied
        // afterwards, when that data exists.
        if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            writer.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        check(avcodec_open2(writer.codec, codec, nullptr), std::string("open encoder ") + codec->name);
        writer.stream = avformat_new_stream(muxer, nullptr);
        check(avcodec_parameters_from_context(writer.stream->codecpar, writer.codec), "stream parameters");
        writer.stream->time_base = writer.codec->time_base;
        writer.frame = av_frame_alloc();
    };

    for (const auto& track : spec.audioTracks) {
        const AVCodec* codec = avcodec_find_encoder_by_name(track.codec.c_str());
        if (codec == nullptr) {
            throw std::runtime_error("media fixture: no encoder " + track.codec);
        }
        auto writer = std::make_unique<StreamWriter>();
        writer->audio = &track;
        writer->rate = track.sampleRate;
        writer->total = std::llround(track.seconds * track.sampleRate);
        writer->codec = avcodec_alloc_context3(codec);
        // Takes the first sample format the encoder lists, or 16-bit packed when it lists none.
        // fillAudio must know the format, otherwise it throws.
        writer->codec->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        writer->codec->sample_rate = track.sampleRate;
        av_channel_layout_default(&writer->codec->ch_layout, track.channels);
        writer->codec->time_base = AVRational{1, track.sampleRate};
        if (track.codec == "aac") {
            writer->codec->bit_rate = 64000 * track.channels;
        }
        openWriter(*writer, codec);
        writer->frame->format = writer->codec->sample_fmt;
        writer->frame->sample_rate = track.sampleRate;
        av_channel_layout_copy(&writer->frame->ch_layout, &writer->codec->ch_layout);
        // A frame size of 0 means the encoder accepts any length, as PCM does. The fallback of
        // 1024 must match the one in the writing loop, or fillAudio could write past this buffer.
        writer->frame->nb_samples = writer->codec->frame_size > 0 ? writer->codec->frame_size : 1024;
        check(av_frame_get_buffer(writer->frame, 0), "audio frame");
        writers.push_back(std::move(writer));
    }
    if (spec.videoFrames > 0) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (codec == nullptr) {
            throw std::runtime_error("media fixture: no mpeg4 encoder");
        }
        auto writer = std::make_unique<StreamWriter>();
        writer->rate = 25;
        writer->total = spec.videoFrames;
        writer->codec = avcodec_alloc_context3(codec);
        writer->codec->width = 64;
        writer->codec->height = 48;
        writer->codec->pix_fmt = AV_PIX_FMT_YUV420P;
        writer->codec->time_base = AVRational{1, 25};
        writer->codec->framerate = AVRational{25, 1};
        openWriter(*writer, codec);
        writer->frame->format = AV_PIX_FMT_YUV420P;
        writer->frame->width = 64;
        writer->frame->height = 48;
        check(av_frame_get_buffer(writer->frame, 0), "video frame");
        writers.push_back(std::move(writer));
    }

    check(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), "open " + path.string());
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : spec.muxerOptions) {
        av_dict_set(&options, key.c_str(), value.c_str(), 0);
    }
    const int header = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    check(header, "write header");

    // Frames in time order across the streams, as a real file interleaves them.
    while (true) {
        // Picks the unfinished stream that is furthest behind, and the one listed first on a tie.
        // With 48 kHz audio in blocks of 1024 and video: audio at 0, video at 0, audio at 0.021,
        // then video at 0.040, because the next audio block starts at 0.043. No stream is left
        // once all have reached their totals, and a spec without streams ends the loop at once.
        StreamWriter* earliest = nullptr;
        for (auto& writer : writers) {
            if (writer->next < writer->total && (earliest == nullptr || writer->nextTime() < earliest->nextTime())) {
                earliest = writer.get();
            }
        }
        if (earliest == nullptr) {
            break;
        }
        if (earliest->audio != nullptr) {
            const auto capacity = earliest->codec->frame_size > 0 ? earliest->codec->frame_size : 1024;
            // The last block may be short: 48000 samples make 46 blocks of 1024 and one of 896.
            fillAudio(*earliest, static_cast<int>(std::min<std::int64_t>(capacity, earliest->total - earliest->next)));
        } else {
            check(av_frame_make_writable(earliest->frame), "frame writable");
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? 48 : 24;
                // Fills whole rows, padding included. Chroma planes have half the rows and stay at
                // the neutral 128, while luma climbs from 16 to 136 in steps of 8 and starts over
                // after 16 frames.
                std::fill_n(earliest->frame->data[plane], earliest->frame->linesize[plane] * rows,
                            static_cast<std::uint8_t>(plane == 0 ? 16 + 8 * (earliest->next % 16) : 128));
            }
            earliest->frame->pts = earliest->next++;
        }
        drain(muxer, *earliest, earliest->frame);
    }
    // Encoders may hold frames back, so each one is flushed before the trailer closes the file.
    // Without this the end of a track could be missing.
    for (auto& writer : writers) {
        drain(muxer, *writer, nullptr);
    }
    check(av_write_trailer(muxer), "write trailer");
}

// A PCM WAV file written byte by byte, for the headers FFmpeg's muxer would
// not write: any sample rate (1 Hz included) and any block size up to 65535
// bytes, which is the size of the packets FFmpeg's demuxer reads. Samples are
// 16-bit signed, or 8-bit unsigned when bitsPerSample is 8; blockAlign 0
// means one sample per channel.
inline void writePCMWav(const std::filesystem::path& path, std::uint32_t sampleRate, int channels, double seconds, const Signal& signal,
                        int bitsPerSample = 16, int blockAlign = 0)
{
    const int bytesPerSample = bitsPerSample / 8;
    if (blockAlign == 0) {
        blockAlign = bytesPerSample * channels;
    }
    const auto frames = static_cast<std::uint64_t>(std::llround(seconds * sampleRate));
    std::string data;
    data.reserve(frames * static_cast<std::uint64_t>(bytesPerSample * channels));
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        for (int c = 0; c < channels; ++c) {
            const float value = std::clamp(signal(c, t), -1.0f, 1.0f);
            if (bitsPerSample == 8) {
                // 8-bit WAV samples are unsigned around 128: -1 becomes 1, 0 becomes 128 and 1
                // becomes 255.
                data.push_back(static_cast<char>(128 + std::lround(value * 127.0f)));
            } else {
                // Low byte first, as WAV requires. The unsigned copy keeps the bit pattern for the
                // shift: -0.5 rounds to -16384, which is 0xC000 and is stored as 00 C0.
                const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767.0f)));
                data.push_back(static_cast<char>(sample & 0xff));
                data.push_back(static_cast<char>(sample >> 8));
            }
        }
    }
    std::string file;
    // Appends the low `bytes` bytes of a value in little-endian order: 44100 (0xAC44) in four
    // bytes is 44 AC 00 00.
    auto put = [&file](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    file += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // samples. The field has 32 bits, so the file must stay below 4 GiB.
    put(static_cast<std::uint32_t>(36 + data.size()), 4);
    file += "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(static_cast<std::uint32_t>(channels), 2);
    put(sampleRate, 4);
    put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sampleRate) * bytesPerSample * channels), 4);
    // A custom block size changes this header field alone. The samples and the byte rate above
    // still follow the real sample size.
    put(static_cast<std::uint32_t>(blockAlign), 2);
    put(static_cast<std::uint32_t>(bitsPerSample), 2);
    file += "data";
    put(static_cast<std::uint32_t>(data.size()), 4);
    file += data;
    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) {
        throw std::runtime_error("media fixture: cannot write " + path.string());
    }
}

// The first audio track of a file as float samples, one vector per channel,
// at the file's own rate.
struct DecodedAudio {
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;

    [[nodiscard]] std::size_t frameCount() const { return channels.empty() ? 0 : channels[0].size(); }
    [[nodiscard]] double seconds() const { return sampleRate == 0 ? 0.0 : static_cast<double>(frameCount()) / sampleRate; }

    // Root mean square over all channels between two times (seconds).
    [[nodiscard]] double rms(double from, double to) const
    {
        // Times outside the file are clamped to its ends, and a range without samples gives 0. All
        // channels share one mean: a 0.5 sine has an RMS of about 0.354 alone, but 0.25 beside a
        // silent second channel.
        const auto first = static_cast<std::size_t>(std::clamp(from * sampleRate, 0.0, double(frameCount())));
        const auto last = static_cast<std::size_t>(std::clamp(to * sampleRate, 0.0, double(frameCount())));
        double sum = 0;
        std::size_t count = 0;
        for (const auto& channel : channels) {
            for (std::size_t i = first; i < last; ++i) {
                sum += double(channel[i]) * channel[i];
                ++count;
            }
        }
        return count == 0 ? 0.0 : std::sqrt(sum / double(count));
    }

    // Start of the first window (of the given length) whose RMS exceeds the
    // threshold.
    [[nodiscard]] std::optional<double> onset(double threshold, double window = 0.002) const
    {
        // Windows follow each other without overlap, so the answer is a multiple of the window
        // length: a loud tone that starts at 0.005 s is reported at 0.004. A remainder shorter
        // than a window is not examined.
        for (double t = 0; t + window <= seconds(); t += window) {
            if (rms(t, t + window) > threshold) {
                return t;
            }
        }
        return std::nullopt;
    }
};

inline DecodedAudio decodeAudio(const std::filesystem::path& path)
{
    using detail::check;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* input = nullptr;
    check(avformat_open_input(&input, path.c_str(), nullptr, nullptr), "open " + path.string());
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> inputOwner(input, [](AVFormatContext* c) { avformat_close_input(&c); });
    check(avformat_find_stream_info(input, nullptr), "stream info");
    const AVCodec* codec = nullptr;
    // The result is either the stream's index or a negative error, and the call also fills in the
    // matching decoder.
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    check(index, "audio stream");
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoderOwner(decoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
    check(avcodec_parameters_to_context(decoder, input->streams[index]->codecpar), "decoder parameters");
    // The codec parameters do not carry the unit of the packets' timestamps, so the decoder is
    // told here.
    decoder->pkt_timebase = input->streams[index]->time_base;
    check(avcodec_open2(decoder, codec, nullptr), "open decoder");

    DecodedAudio audio;
    audio.sampleRate = decoder->sample_rate;
    const int channels = decoder->ch_layout.nb_channels;
    audio.channels.resize(static_cast<std::size_t>(channels));

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Collects the frames the decoder has ready, until it wants more input, is finished or reports
    // an error. Running it after each packet keeps room for the next one.
    auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            for (int c = 0; c < channels; ++c) {
                auto& out = audio.channels[static_cast<std::size_t>(c)];
                for (int i = 0; i < frame->nb_samples; ++i) {
                    switch (frame->format) {
                    case AV_SAMPLE_FMT_FLTP: out.push_back(reinterpret_cast<const float*>(frame->extended_data[c])[i]); break;
                    case AV_SAMPLE_FMT_S16:
                        // Divides by 32768 so that the lowest value, -32768, maps to exactly -1.
                        // The fixtures scale by 32767, so a sample written as 1 reads back as
                        // about 0.99997.
                        out.push_back(reinterpret_cast<const std::int16_t*>(frame->data[0])[i * channels + c] / 32768.0f);
                        break;
                    default: throw std::runtime_error("media fixture: unexpected decoded format");
                    }
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder, packet);
            take();
        }
        av_packet_unref(packet);
    }
    // A null packet makes the decoder release the frames it still holds, which the last take()
    // collects.
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return audio;
}

// English speech: espeak-ng reading `text` (no single quotes), repeated to fill `seconds`,
// written as a 16 kHz mono WAV. False, and nothing written, when espeak-ng is not there.
inline bool writeSpokenWav(const std::filesystem::path& path, const std::string& text, double seconds)
{
    // The raw speech goes into a neighbour of the target, a.wav by way of a-espeak.wav, and is
    // deleted once its samples are in memory.
    const auto voice = path.parent_path() / (path.stem().string() + "-espeak.wav");
    const std::string command = "espeak-ng -v en -s 150 -w '" + voice.string() + "' '" + text + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(voice)) return false;
    const auto decoded = decodeAudio(voice);
    std::filesystem::remove(voice);
    const auto& samples = decoded.channels.at(0);
    if (samples.empty()) return false;
    const double rate = decoded.sampleRate;
    // Resamples by taking the sample at or just before each moment, and wraps around to repeat the
    // speech. With 30000 samples at 22050 Hz, t = 2 s gives index 44100 % 30000 = 14100. The check
    // for empty samples above keeps the modulo from dividing by zero.
    writePCMWav(path, 16000, 1, seconds,
                [&samples, rate](int, double t) { return samples[static_cast<std::size_t>(t * rate) % samples.size()]; });
    return true;
}

using testsupport::callReleasingPipe;

// Sets the working folder for its lifetime.
class WorkingFolder {
public:
    // The working folder belongs to the whole process, so other threads see the change too. If the
    // new folder cannot be entered, the constructor throws and the old one stays in force.
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder()
    {
        // The overload with an error code does not throw on a failed change, which would end the
        // program from a destructor. If the old folder has gone, the process stays where it is.
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// A fresh folder under the system's temporary folder.
inline std::filesystem::path makeTemporaryFolder(const std::string& prefix)
{
    // mkdtemp creates the folder and replaces the six X in this string with its unique ending, so
    // the string must be writable and is the result. Removing the folder is left to the caller.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("media fixture: cannot make a temporary folder");
    }
    return pattern;
}

} // namespace mediafixtures
