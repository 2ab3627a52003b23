// FFmpeg's functions as this program calls them, each one forwarding to the
// library's own, which is loaded at its first call rather than when the
// program starts. Left to the dynamic loader, FFmpeg's libraries and the
// eighty codec libraries they bring in cost every process that links the
// framework some 25 ms of its start, and most (the command-line tool, the
// stand-ins, the tests) never encode or decode a picture.
//
// The definitions are the libraries' own declarations, so the compiler holds
// each to its header. FFmpeg's own calls from one of its libraries into
// another come here too, and go on to the same function.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdarg>

#include "foundation/LoadedLibrary.h"

namespace {

// The libraries by the names of the versions these headers describe, opened
// once: libavformat, and through it libavcodec and libavutil; libswscale.
void* ffmpegEntryPoint(const char* name) {
    static void* const formats = tolvane::openLoadedLibrary(
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "FFmpeg's libavformat");
    static void* const scaling = tolvane::openLoadedLibrary(
        "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), "FFmpeg's libswscale");
    if (void* entry = tolvane::loadedLibraryFunction(formats, name)) return entry;
    return tolvane::requiredLibraryFunction(scaling, name, "FFmpeg's libraries");
}

}  // namespace

// The function of the library by this name, found at the first call.
#define TOLVANE_FFMPEG_CALL(name, ...)                                                        \
    static const auto library = reinterpret_cast<decltype(&::name)>(ffmpegEntryPoint(#name)); \
    return library(__VA_ARGS__)

extern "C" {

AVBufferRef* av_buffer_create(uint8_t* data, size_t size, void (*free)(void* opaque, uint8_t* data),
                              void* opaque, int flags) {
    TOLVANE_FFMPEG_CALL(av_buffer_create, data, size, free, opaque, flags);
}
AVRational av_d2q(double d, int max) {
    TOLVANE_FFMPEG_CALL(av_d2q, d, max);
}
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
    TOLVANE_FFMPEG_CALL(av_rescale_q, a, bq, cq);
}
void av_dict_free(AVDictionary** m) {
    TOLVANE_FFMPEG_CALL(av_dict_free, m);
}
int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags) {
    TOLVANE_FFMPEG_CALL(av_dict_set, pm, key, value, flags);
}
int av_dict_set_int(AVDictionary** pm, const char* key, int64_t value, int flags) {
    TOLVANE_FFMPEG_CALL(av_dict_set_int, pm, key, value, flags);
}
const AVInputFormat* av_find_input_format(const char* short_name) {
    TOLVANE_FFMPEG_CALL(av_find_input_format, short_name);
}
int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                        const AVCodec** decoder_ret, int flags) {
    TOLVANE_FFMPEG_CALL(av_find_best_stream, ic, type, wanted_stream_nb, related_stream, decoder_ret, flags);
}
AVFrame* av_frame_alloc(void) {
    TOLVANE_FFMPEG_CALL(av_frame_alloc);
}
void av_frame_free(AVFrame** frame) {
    TOLVANE_FFMPEG_CALL(av_frame_free, frame);
}
int av_frame_get_buffer(AVFrame* frame, int align) {
    TOLVANE_FFMPEG_CALL(av_frame_get_buffer, frame, align);
}
int av_frame_make_writable(AVFrame* frame) {
    TOLVANE_FFMPEG_CALL(av_frame_make_writable, frame);
}
void av_frame_move_ref(AVFrame* dst, AVFrame* src) {
    TOLVANE_FFMPEG_CALL(av_frame_move_ref, dst, src);
}
void av_frame_unref(AVFrame* frame) {
    TOLVANE_FFMPEG_CALL(av_frame_unref, frame);
}
void av_free(void* ptr) {
    TOLVANE_FFMPEG_CALL(av_free, ptr);
}
void av_freep(void* ptr) {
    TOLVANE_FFMPEG_CALL(av_freep, ptr);
}
int av_image_fill_black(uint8_t* dst_data[4], const ptrdiff_t dst_linesize[4], enum AVPixelFormat pix_fmt,
                        enum AVColorRange range, int width, int height) {
    TOLVANE_FFMPEG_CALL(av_image_fill_black, dst_data, dst_linesize, pix_fmt, range, width, height);
}
int av_interleaved_write_frame(AVFormatContext* s, AVPacket* pkt) {
    TOLVANE_FFMPEG_CALL(av_interleaved_write_frame, s, pkt);
}
int av_log_format_line2(void* ptr, int level, const char* fmt, va_list vl, char* line, int line_size,
                        int* print_prefix) {
    TOLVANE_FFMPEG_CALL(av_log_format_line2, ptr, level, fmt, vl, line, line_size, print_prefix);
}
int av_log_get_level(void) {
    TOLVANE_FFMPEG_CALL(av_log_get_level);
}
void av_log_set_callback(void (*callback)(void*, int, const char*, va_list)) {
    TOLVANE_FFMPEG_CALL(av_log_set_callback, callback);
}
void av_log_set_level(int level) {
    TOLVANE_FFMPEG_CALL(av_log_set_level, level);
}
void* av_malloc(size_t size) {
    TOLVANE_FFMPEG_CALL(av_malloc, size);
}
void* av_mallocz(size_t size) {
    TOLVANE_FFMPEG_CALL(av_mallocz, size);
}
int av_new_packet(AVPacket* pkt, int size) {
    TOLVANE_FFMPEG_CALL(av_new_packet, pkt, size);
}
int av_opt_set(void* obj, const char* name, const char* val, int search_flags) {
    TOLVANE_FFMPEG_CALL(av_opt_set, obj, name, val, search_flags);
}
int av_opt_set_int(void* obj, const char* name, int64_t val, int search_flags) {
    TOLVANE_FFMPEG_CALL(av_opt_set_int, obj, name, val, search_flags);
}
AVPacket* av_packet_alloc(void) {
    TOLVANE_FFMPEG_CALL(av_packet_alloc);
}
void av_packet_free(AVPacket** pkt) {
    TOLVANE_FFMPEG_CALL(av_packet_free, pkt);
}
void av_packet_move_ref(AVPacket* dst, AVPacket* src) {
    TOLVANE_FFMPEG_CALL(av_packet_move_ref, dst, src);
}
void av_packet_rescale_ts(AVPacket* pkt, AVRational tb_src, AVRational tb_dst) {
    TOLVANE_FFMPEG_CALL(av_packet_rescale_ts, pkt, tb_src, tb_dst);
}
void av_packet_unref(AVPacket* pkt) {
    TOLVANE_FFMPEG_CALL(av_packet_unref, pkt);
}
const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat pix_fmt) {
    TOLVANE_FFMPEG_CALL(av_pix_fmt_desc_get, pix_fmt);
}
int av_read_frame(AVFormatContext* s, AVPacket* pkt) {
    TOLVANE_FFMPEG_CALL(av_read_frame, s, pkt);
}
int av_seek_frame(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
    TOLVANE_FFMPEG_CALL(av_seek_frame, s, stream_index, timestamp, flags);
}
int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
    TOLVANE_FFMPEG_CALL(av_strerror, errnum, errbuf, errbuf_size);
}
int av_write_frame(AVFormatContext* s, AVPacket* pkt) {
    TOLVANE_FFMPEG_CALL(av_write_frame, s, pkt);
}
int av_write_trailer(AVFormatContext* s) {
    TOLVANE_FFMPEG_CALL(av_write_trailer, s);
}
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    TOLVANE_FFMPEG_CALL(avcodec_alloc_context3, codec);
}
void avcodec_flush_buffers(AVCodecContext* avctx) {
    TOLVANE_FFMPEG_CALL(avcodec_flush_buffers, avctx);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
    TOLVANE_FFMPEG_CALL(avcodec_find_decoder, id);
}
const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
    TOLVANE_FFMPEG_CALL(avcodec_find_encoder, id);
}
const AVCodec* avcodec_find_encoder_by_name(const char* name) {
    TOLVANE_FFMPEG_CALL(avcodec_find_encoder_by_name, name);
}
void avcodec_free_context(AVCodecContext** avctx) {
    TOLVANE_FFMPEG_CALL(avcodec_free_context, avctx);
}
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
    TOLVANE_FFMPEG_CALL(avcodec_open2, avctx, codec, options);
}
int avcodec_parameters_copy(AVCodecParameters* dst, const AVCodecParameters* src) {
    TOLVANE_FFMPEG_CALL(avcodec_parameters_copy, dst, src);
}
int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
    TOLVANE_FFMPEG_CALL(avcodec_parameters_to_context, codec, par);
}
int avcodec_parameters_from_context(AVCodecParameters* par, const AVCodecContext* codec) {
    TOLVANE_FFMPEG_CALL(avcodec_parameters_from_context, par, codec);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
    TOLVANE_FFMPEG_CALL(avcodec_receive_frame, avctx, frame);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
    TOLVANE_FFMPEG_CALL(avcodec_receive_packet, avctx, avpkt);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
    TOLVANE_FFMPEG_CALL(avcodec_send_frame, avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
    TOLVANE_FFMPEG_CALL(avcodec_send_packet, avctx, avpkt);
}
int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat,
                                   const char* format_name, const char* filename) {
    TOLVANE_FFMPEG_CALL(avformat_alloc_output_context2, ctx, oformat, format_name, filename);
}
void avformat_close_input(AVFormatContext** s) {
    TOLVANE_FFMPEG_CALL(avformat_close_input, s);
}
int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
    TOLVANE_FFMPEG_CALL(avformat_find_stream_info, ic, options);
}
void avformat_free_context(AVFormatContext* s) {
    TOLVANE_FFMPEG_CALL(avformat_free_context, s);
}
AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c) {
    TOLVANE_FFMPEG_CALL(avformat_new_stream, s, c);
}
int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt,
                        AVDictionary** options) {
    TOLVANE_FFMPEG_CALL(avformat_open_input, ps, url, fmt, options);
}
int avformat_write_header(AVFormatContext* s, AVDictionary** options) {
    TOLVANE_FFMPEG_CALL(avformat_write_header, s, options);
}
AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
    TOLVANE_FFMPEG_CALL(avio_alloc_context, buffer, buffer_size, write_flag, opaque, read_packet,
                        write_packet, seek);
}
int avio_closep(AVIOContext** s) {
    TOLVANE_FFMPEG_CALL(avio_closep, s);
}
void avio_context_free(AVIOContext** s) {
    TOLVANE_FFMPEG_CALL(avio_context_free, s);
}
void avio_flush(AVIOContext* s) {
    TOLVANE_FFMPEG_CALL(avio_flush, s);
}
int avio_open(AVIOContext** s, const char* url, int flags) {
    TOLVANE_FFMPEG_CALL(avio_open, s, url, flags);
}
struct SwsContext* sws_alloc_context(void) {
    TOLVANE_FFMPEG_CALL(sws_alloc_context);
}
void sws_freeContext(struct SwsContext* swsContext) {
    TOLVANE_FFMPEG_CALL(sws_freeContext, swsContext);
}
struct SwsContext* sws_getCachedContext(struct SwsContext* context, int srcW, int srcH,
                                        enum AVPixelFormat srcFormat, int dstW, int dstH,
                                        enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                                        SwsFilter* dstFilter, const double* param) {
    TOLVANE_FFMPEG_CALL(sws_getCachedContext, context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags,
                        srcFilter, dstFilter, param);
}
const int* sws_getCoefficients(int colorspace) {
    TOLVANE_FFMPEG_CALL(sws_getCoefficients, colorspace);
}
struct SwsContext* sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                                  SwsFilter* dstFilter, const double* param) {
    TOLVANE_FFMPEG_CALL(sws_getContext, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter,
                        dstFilter, param);
}
int sws_init_context(struct SwsContext* sws_context, SwsFilter* srcFilter, SwsFilter* dstFilter) {
    TOLVANE_FFMPEG_CALL(sws_init_context, sws_context, srcFilter, dstFilter);
}
int sws_scale(struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t* const dst[], const int dstStride[]) {
    TOLVANE_FFMPEG_CALL(sws_scale, c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}
int sws_scale_frame(struct SwsContext* c, AVFrame* dst, const AVFrame* src) {
    TOLVANE_FFMPEG_CALL(sws_scale_frame, c, dst, src);
}
int sws_setColorspaceDetails(struct SwsContext* c, const int inv_table[4], int srcRange, const int table[4],
                             int dstRange, int brightness, int contrast, int saturation) {
    TOLVANE_FFMPEG_CALL(sws_setColorspaceDetails, c, inv_table, srcRange, table, dstRange, brightness,
                        contrast, saturation);
}

void av_log(void* avcl, int level, const char* fmt, ...) {
    static const auto library = reinterpret_cast<decltype(&::av_vlog)>(ffmpegEntryPoint("av_vlog"));
    va_list arguments;
    va_start(arguments, fmt);
    library(avcl, level, fmt, arguments);
    va_end(arguments);
}

}  // extern "C"
