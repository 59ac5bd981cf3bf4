/*
 * Encodes short clips with FFmpeg and reads the frame number back out of a decoded picture.
 * writeClip opens the tracks a ClipSpec asks for, writes the header, passes the pictures and then
 * the sound through drain, and ends with the trailer; a negative FFmpeg code given to check
 * becomes an exception. The block constants tie writeClip to frameNumber: both count bits from the
 * left edge of the upright picture, so a change of layout must reach both.
 */
#pragma once

// Small clips for the preview's tests: each picture carries its own frame
// number as a row of black and white blocks (robust to compression), the
// sound is a tone or silence, and the picture may carry a display rotation.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/Media/VideoFrame.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace previewfixtures {

// Eight blocks tell 256 pictures apart; picture 256 looks like picture 0 again.
constexpr int kBits = 8;
// The side of an MPEG-4 macroblock, so black and white meet at macroblock borders and not inside
// one.
constexpr int kBlock = 16;
constexpr int kWidth = kBits * kBlock;
constexpr int kHeight = 32;

struct ClipSpec {
    int frames = 50;
    int fps = 25;
    // A key frame every gop pictures.
    int gop = 12;
    // Counter-clockwise degrees written into the display matrix (0: none).
    int displayRotation = 0;
    bool video = true;
    bool audio = true;
    // A fraction of full scale, from 0 (silence) to 1; 0.5 peaks near 16383. Above 1 the samples
    // would no longer fit 16 bits.
    double toneAmplitude = 0.5;
    // Independent of the pictures: the defaults agree (50 frames at 25 a second are 2 s), but
    // changing `frames` or `fps` leaves the sound as long as it was.
    double audioSeconds = 2.0;
    // Every fifth picture stands twice as long (variable frame rate).
    bool variableRate = false;
    // Packets left out at the start, so that the file begins without a key frame.
    int droppedLeadingPackets = 0;
};

// Presentation time of picture `index` in ticks of 1/fps.
inline std::int64_t pictureTicks(const ClipSpec& spec, int index) { return spec.variableRate ? index + index / 5 : index; }

// FFmpeg reports failure with negative codes; zero and positive results pass, as
// avformat_write_header may return 1 on success.
inline void check(int rc, const std::string& what)
{
    if (rc < 0) {
        throw std::runtime_error(what + " failed: " + std::to_string(rc));
    }
}

// Sends one frame, or a null frame to flush the encoder, and writes every packet that is ready. An
// encoder may hold packets back, so each track ends with a flush. `skip` counts down across calls,
// so the caller keeps it for the whole track.
inline void drain(AVFormatContext* muxer, AVCodecContext* codec, AVStream* stream, const AVFrame* frame, int* skip = nullptr)
{
    check(avcodec_send_frame(codec, frame), "send frame");
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(codec, packet) == 0) {
        if (skip != nullptr && *skip > 0) {
            --*skip;
            av_packet_unref(packet);
            continue;
        }
        // The codec stamps packets in its own time base, while avformat_write_header may have
        // replaced the stream's. With a stream base of 1/12800, tick 1 of 1/25 becomes 512.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank for the next receive. It also
        // orders packets by time across tracks, which lets writeClip encode all pictures before
        // any sound.
        check(av_interleaved_write_frame(muxer, packet), "write packet");
    }
    av_packet_free(&packet);
}

// A QuickTime file with an MPEG-4 picture track and a 16-bit PCM sound track.
inline void writeClip(const std::filesystem::path& path, const ClipSpec& spec)
{
    AVFormatContext* muxer = nullptr;
    // The format is given by name, so the extension of `path` does not matter.
    check(avformat_alloc_output_context2(&muxer, nullptr, "mov", path.c_str()), "muxer");
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    if (spec.video) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        videoStream = avformat_new_stream(muxer, nullptr);
        video = avcodec_alloc_context3(codec);
        video->width = kWidth;
        video->height = kHeight;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = AVRational{1, spec.fps};
        videoStream->time_base = video->time_base;
        video->gop_size = spec.gop;
        // Without B-frames the packets leave in picture order, so droppedLeadingPackets removes
        // exactly the first pictures.
        video->max_b_frames = 0;
        video->bit_rate = 400000;
        // QuickTime keeps the codec's setup data in the track description. The flag must be set
        // before avcodec_open2, which then fills the extradata that is copied to the stream below.
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(video, codec, nullptr), "open mpeg4");
        check(avcodec_parameters_from_context(videoStream->codecpar, video), "video parameters");
        if (spec.displayRotation != 0) {
            auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, 36));
            av_display_rotation_set(matrix, spec.displayRotation);
        }
    }
    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    if (spec.audio) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        audioStream = avformat_new_stream(muxer, nullptr);
        audio = avcodec_alloc_context3(codec);
        audio->sample_rate = 48000;
        audio->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&audio->ch_layout, 1);
        audio->time_base = AVRational{1, 48000};
        audioStream->time_base = audio->time_base;
        check(avcodec_open2(audio, codec, nullptr), "open pcm");
        check(avcodec_parameters_from_context(audioStream->codecpar, audio), "audio parameters");
    }
    check(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(muxer, nullptr), "header");

    if (video != nullptr) {
        AVFrame* frame = av_frame_alloc();
        frame->format = video->pix_fmt;
        frame->width = kWidth;
        frame->height = kHeight;
        check(av_frame_get_buffer(frame, 0), "video buffer");
        int skip = spec.droppedLeadingPackets;
        for (int index = 0; index < spec.frames; ++index) {
            // The encoder may still refer to the last picture's buffer; this gives the frame its
            // own copy before it is painted over.
            check(av_frame_make_writable(frame), "writable");
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // Column block 0 holds the lowest bit: picture 5 (binary 101) is white in
                    // columns 0 to 15 and 32 to 47.
                    const bool on = ((index >> (x / kBlock)) & 1) != 0;
                    frame->data[0][y * frame->linesize[0] + x] = on ? 235 : 16;
                }
            }
            // The colour planes are half as wide and high in 4:2:0, and 128 is neutral, so the
            // picture stays grey.
            for (int plane = 1; plane < 3; ++plane) {
                for (int y = 0; y < kHeight / 2; ++y) {
                    for (int x = 0; x < kWidth / 2; ++x) {
                        frame->data[plane][y * frame->linesize[plane] + x] = 128;
                    }
                }
            }
            // With variableRate pictures 4 and 5 get ticks 4 and 6, so picture 4 stands for two
            // ticks.
            frame->pts = pictureTicks(spec, index);
            drain(muxer, video, videoStream, frame, &skip);
        }
        drain(muxer, video, videoStream, nullptr, &skip);
        av_frame_free(&frame);
    }
    if (audio != nullptr) {
        const int total = static_cast<int>(spec.audioSeconds * 48000);
        AVFrame* frame = av_frame_alloc();
        for (int done = 0; done < total;) {
            // The last block is shorter: 2 s are 96000 samples, 93 blocks of 1024 and one of 768.
            const int count = std::min(1024, total - done);
            // av_frame_unref below resets these fields along with the buffer, so each round sets
            // them again.
            frame->format = AV_SAMPLE_FMT_S16;
            frame->sample_rate = 48000;
            frame->nb_samples = count;
            av_channel_layout_default(&frame->ch_layout, 1);
            check(av_frame_get_buffer(frame, 0), "audio buffer");
            auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
            for (int i = 0; i < count; ++i) {
                const double t = static_cast<double>(done + i) / 48000.0;
                samples[i] = static_cast<std::int16_t>(spec.toneAmplitude * 32767.0 * std::sin(2.0 * 3.141592653589793 * 440.0 * t));
            }
            frame->pts = done;
            drain(muxer, audio, audioStream, frame);
            av_frame_unref(frame);
            done += count;
        }
        drain(muxer, audio, audioStream, nullptr);
        av_frame_free(&frame);
    }
    // Completes the file's index, so it comes after the last packet and before the file is closed.
    check(av_write_trailer(muxer), "trailer");
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avio_closep(&muxer->pb);
    avformat_free_context(muxer);
}

// The frame number a picture carries, read along its upright row of blocks;
// `rotation` is how the picture was turned clockwise for display.
inline int frameNumber(const platform::VideoFrame& frame, int rotation = 0)
{
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // Centre of the block in the unturned picture, as fractions.
        double u = (bit * kBlock + kBlock / 2.0) / kWidth;
        double v = 0.5;
        double x = u;
        double y = v;
        // Turns the point with the picture: at 90 degrees the centre of bit 0, (0.0625, 0.5),
        // moves to (0.5, 0.0625). Any value not listed reads the picture as upright.
        if (rotation == 90) {
            x = 1.0 - v;
            y = u;
        } else if (rotation == 180) {
            x = 1.0 - u;
            y = 1.0 - v;
        } else if (rotation == 270) {
            x = v;
            y = 1.0 - u;
        }
        // Fractions make the reading independent of the decoded size; the limit keeps the index
        // inside the last column.
        const int px = std::min(frame.width - 1, static_cast<int>(x * frame.width));
        const int py = std::min(frame.height - 1, static_cast<int>(y * frame.height));
        const std::uint32_t pixel = (*frame.pixels)[static_cast<std::size_t>(py * frame.width + px)];
        if (((pixel >> 8) & 0xff) > 128) {
            number |= 1 << bit;
        }
    }
    return number;
}

} // namespace previewfixtures
