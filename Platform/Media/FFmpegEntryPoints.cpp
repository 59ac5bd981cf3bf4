// FFmpeg is loaded on its first use, not with the program: its libraries and
// theirs are some 130 shared objects, whose loading and relocation were most of
// the application's start. This file defines every FFmpeg function the media
// layer calls; the first call loads the libraries and looks all of them up at
// once (and quiets FFmpeg's logging), so a missing library or symbol fails
// that call with a MediaError and no later call can.

#include "FFmpegHandles.hpp"
#include "MediaError.hpp"
#include "Platform/Foundation/SharedLibraries.hpp"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <string>

// X(result, name, (parameters), (arguments)) for each function used, as the headers declare it.
// clang-format off
#define VELMORA_FFMPEG_FUNCTIONS(X) \
    X(AVAudioFifo*, av_audio_fifo_alloc, (enum AVSampleFormat sample_fmt, int channels, int nb_samples), (sample_fmt, channels, nb_samples)) \
    X(void, av_audio_fifo_free, (AVAudioFifo *af), (af)) \
    X(int, av_audio_fifo_read, (AVAudioFifo *af, void **data, int nb_samples), (af, data, nb_samples)) \
    X(int, av_audio_fifo_size, (AVAudioFifo *af), (af)) \
    X(int, av_audio_fifo_write, (AVAudioFifo *af, void **data, int nb_samples), (af, data, nb_samples)) \
    X(enum AVChannel, av_channel_layout_channel_from_index, (const AVChannelLayout *channel_layout, unsigned int idx), (channel_layout, idx)) \
    X(int, av_channel_layout_compare, (const AVChannelLayout *chl, const AVChannelLayout *chl1), (chl, chl1)) \
    X(int, av_channel_layout_copy, (AVChannelLayout *dst, const AVChannelLayout *src), (dst, src)) \
    X(void, av_channel_layout_default, (AVChannelLayout *ch_layout, int nb_channels), (ch_layout, nb_channels)) \
    X(void, av_channel_layout_uninit, (AVChannelLayout *channel_layout), (channel_layout)) \
    X(void, av_dict_free, (AVDictionary **m), (m)) \
    X(int, av_dict_set, (AVDictionary **pm, const char *key, const char *value, int flags), (pm, key, value, flags)) \
    X(double, av_display_rotation_get, (const int32_t matrix[9]), (matrix)) \
    X(int, av_find_best_stream, (AVFormatContext *ic, enum AVMediaType type, int wanted_stream_nb, int related_stream, const AVCodec **decoder_ret, int flags), (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags)) \
    X(AVFrame*, av_frame_alloc, (void), ()) \
    X(void, av_frame_free, (AVFrame **frame), (frame)) \
    X(int, av_frame_get_buffer, (AVFrame *frame, int align), (frame, align)) \
    X(int, av_frame_make_writable, (AVFrame *frame), (frame)) \
    X(void, av_frame_move_ref, (AVFrame *dst, AVFrame *src), (dst, src)) \
    X(void, av_frame_unref, (AVFrame *frame), (frame)) \
    X(int, av_get_bytes_per_sample, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
    X(int, av_get_exact_bits_per_sample, (enum AVCodecID codec_id), (codec_id)) \
    X(const AVOutputFormat*, av_guess_format, (const char *short_name, const char *filename, const char *mime_type), (short_name, filename, mime_type)) \
    X(int, av_interleaved_write_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt)) \
    X(void, av_log_set_level, (int level), (level)) \
    X(AVPacket*, av_packet_alloc, (void), ()) \
    X(void, av_packet_free, (AVPacket **pkt), (pkt)) \
    X(void, av_packet_rescale_ts, (AVPacket *pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst)) \
    X(void, av_packet_unref, (AVPacket *pkt), (pkt)) \
    X(int, av_read_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt)) \
    X(int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq)) \
    X(int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
    X(int, av_seek_frame, (AVFormatContext *s, int stream_index, int64_t timestamp, int flags), (s, stream_index, timestamp, flags)) \
    X(uint8_t*, av_stream_get_side_data, (const AVStream *stream, enum AVPacketSideDataType type, size_t *size), (stream, type, size)) \
    X(int, av_strerror, (int errnum, char *errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size)) \
    X(int, av_write_trailer, (AVFormatContext *s), (s)) \
    X(AVCodecContext*, avcodec_alloc_context3, (const AVCodec *codec), (codec)) \
    X(const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id)) \
    X(const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id)) \
    X(void, avcodec_flush_buffers, (AVCodecContext *avctx), (avctx)) \
    X(void, avcodec_free_context, (AVCodecContext **avctx), (avctx)) \
    X(const char*, avcodec_get_name, (enum AVCodecID id), (id)) \
    X(int, avcodec_open2, (AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options), (avctx, codec, options)) \
    X(int, avcodec_parameters_from_context, (AVCodecParameters *par, const AVCodecContext *codec), (par, codec)) \
    X(int, avcodec_parameters_to_context, (AVCodecContext *codec, const AVCodecParameters *par), (codec, par)) \
    X(int, avcodec_receive_frame, (AVCodecContext *avctx, AVFrame *frame), (avctx, frame)) \
    X(int, avcodec_receive_packet, (AVCodecContext *avctx, AVPacket *avpkt), (avctx, avpkt)) \
    X(int, avcodec_send_frame, (AVCodecContext *avctx, const AVFrame *frame), (avctx, frame)) \
    X(int, avcodec_send_packet, (AVCodecContext *avctx, const AVPacket *avpkt), (avctx, avpkt)) \
    X(int, avformat_alloc_output_context2, (AVFormatContext **ctx, const AVOutputFormat *oformat, const char *format_name, const char *filename), (ctx, oformat, format_name, filename)) \
    X(void, avformat_close_input, (AVFormatContext **s), (s)) \
    X(int, avformat_find_stream_info, (AVFormatContext *ic, AVDictionary **options), (ic, options)) \
    X(void, avformat_free_context, (AVFormatContext *s), (s)) \
    X(AVStream*, avformat_new_stream, (AVFormatContext *s, const AVCodec *c), (s, c)) \
    X(int, avformat_open_input, (AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options), (ps, url, fmt, options)) \
    X(int, avformat_seek_file, (AVFormatContext *s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags), (s, stream_index, min_ts, ts, max_ts, flags)) \
    X(int, avformat_write_header, (AVFormatContext *s, AVDictionary **options), (s, options)) \
    X(int, avio_closep, (AVIOContext **s), (s)) \
    X(int, avio_open, (AVIOContext **s, const char *url, int flags), (s, url, flags)) \
    X(int, swr_alloc_set_opts2, (struct SwrContext **ps, AVChannelLayout *out_ch_layout, enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout *in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void *log_ctx), (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset, log_ctx)) \
    X(int, swr_build_matrix2, (const AVChannelLayout *in_layout, const AVChannelLayout *out_layout, double center_mix_level, double surround_mix_level, double lfe_mix_level, double maxval, double rematrix_volume, double *matrix, ptrdiff_t stride, enum AVMatrixEncoding matrix_encoding, void *log_context), (in_layout, out_layout, center_mix_level, surround_mix_level, lfe_mix_level, maxval, rematrix_volume, matrix, stride, matrix_encoding, log_context)) \
    X(int, swr_convert, (struct SwrContext *s, uint8_t **out, int out_count, const uint8_t **in, int in_count), (s, out, out_count, in, in_count)) \
    X(void, swr_free, (struct SwrContext **s), (s)) \
    X(int, swr_get_out_samples, (struct SwrContext *s, int in_samples), (s, in_samples)) \
    X(int, swr_init, (struct SwrContext *s), (s)) \
    X(int, swr_set_matrix, (struct SwrContext *s, const double *matrix, int stride), (s, matrix, stride)) \
    X(void, sws_freeContext, (struct SwsContext *swsContext), (swsContext)) \
    X(struct SwsContext*, sws_getCachedContext, (struct SwsContext *context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter, const double *param), (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param)) \
    X(int, sws_scale, (struct SwsContext *c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH, uint8_t *const dst[], const int dstStride[]), (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
// clang-format on

namespace {

// The table of loaded functions, with a member named after each one, as the call to
// av_log_set_level in load() shows. The same list produces the members, their lookup and the
// definitions at the end of the file, so the three cannot fall out of step. To use another FFmpeg
// function in the media layer, add one row to the list; without it the function has no definition
// here and is not looked up.
struct EntryPoints {
    // Parameters and arguments stand in parentheses in each row so that their commas do not split
    // them: `(dst, src)` reaches the macro as one argument. An empty argument list is still
    // written `()`, as for av_frame_alloc.
    VELMORA_FFMPEG_FUNCTIONS(VELMORA_ENTRY_POINT_MEMBER)
};

// Gives back a full table or throws. The table is a local until the return, so a failure halfway
// leaves no partly filled one for a later call to find.
EntryPoints load()
{
    // Covers both the opening of the libraries and the lookups. The major version is joined to
    // each name at compile time: a major of 60 gives "libavformat.so.60". It has to match the
    // headers, because the media layer reads fields of structs such as AVFrame directly and their
    // layout may change between majors. The library object is static so that it outlives this
    // call, as the looked-up functions need. If its construction throws, the next call constructs
    // it again; if only a later step throws, the opened libraries are kept for the next try.
    try {
        // The sonames of the major versions the headers describe.
        static const platform::SharedLibraries libraries({
            "libavformat.so." VELMORA_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
            "libavcodec.so." VELMORA_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
            "libswresample.so." VELMORA_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
            "libswscale.so." VELMORA_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
            "libavutil.so." VELMORA_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        });
        EntryPoints entryPoints;
        // Goes through the whole list, whichever function the caller wanted. Nothing may be called
        // through the table before this has filled it.
        VELMORA_FFMPEG_FUNCTIONS(VELMORA_ENTRY_POINT_LOOKUP)
        // FFmpeg logs to stderr by default; the media layer reports its failures itself.
        entryPoints.av_log_set_level(AV_LOG_QUIET);
        return entryPoints;
    } catch (const platform::SharedLibraryError& e) {
        // The text comes from the exception, not from errorText(), which calls av_strerror and so
        // would need the very libraries that failed to load. AVERROR_EXTERNAL is a constant of the
        // headers and needs none. Callers thus meet the same exception type as for other media
        // failures.
        throw platform::MediaError(std::string("Cannot load FFmpeg: ") + e.what(), AVERROR_EXTERNAL);
    }
}

// A failed load is not kept: the next call tries again.
const EntryPoints& loadedEntryPoints()
{
    // Initialised when first reached, so the order in which the program's global objects are
    // constructed does not matter. If several threads make the first call together, one runs
    // load() and the others wait for it; after a success, later calls only check that the table is
    // there.
    static const EntryPoints loaded = load();
    return loaded;
}

} // namespace

extern "C" {
// Defines the functions under the C names the FFmpeg headers declare, so ordinary calls elsewhere,
// such as swr_convert in Resampler::convert, arrive here without knowing of the loading. A row
// whose types disagree with the header's declaration does not compile. Any of these may throw
// MediaError while the table is not yet loaded, which matters to noexcept callers:
// Resampler::outputFrames relies on makeResampler having already called into FFmpeg to create its
// context.
VELMORA_FFMPEG_FUNCTIONS(VELMORA_ENTRY_POINT_FORWARD)
}
