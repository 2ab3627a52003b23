#include "livestream/LiveStreamEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include "media/FFmpegLibraries.h"
#include "media/RGBAImage.h"

namespace tolvane {

namespace {

constexpr int liveStreamEncoderIOBufferSize = 64 * 1024;
// No key frames but those that start segments.
constexpr int liveStreamEncoderEndlessGOP = 1 << 30;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int liveStreamEncoderWrite(void* opaque, const std::uint8_t* data, int size) {
#else
int liveStreamEncoderWrite(void* opaque, std::uint8_t* data, int size) {
#endif
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(opaque);
    bytes->insert(bytes->end(), data, data + size);
    return size;
}

std::string liveStreamEncoderErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) return fmt::format("status {}", code);
    return text;
}

}  // namespace

std::int64_t LiveStreamEncoder::bitRate(int width, int height) {
    return std::max<std::int64_t>(std::int64_t(width) * height * 2, 1'500'000);
}

LiveStreamEncoder::LiveStreamEncoder(int width, int height, Options options, Receiver receiver)
    : width_(width),
      height_(height),
      segmentTicks_(std::max<std::int64_t>(1, std::llround(options.segmentDuration * timescale))),
      receiver_(std::move(receiver)) {}

std::unique_ptr<LiveStreamEncoder> LiveStreamEncoder::make(int width, int height, Options options,
                                                           Receiver receiver, std::string& failure) {
    FFmpegLibraries::initialise();
    std::unique_ptr<LiveStreamEncoder> encoder(new LiveStreamEncoder(width, height, options, std::move(receiver)));
    if (!encoder->openCodec(options)) {
        failure = fmt::format("live stream: no H.264 encoder for {}x{}", width, height);
        return nullptr;
    }
    if (const int result = encoder->openMuxer(); result < 0) {
        failure = "live stream: the encoder didn't start: " + liveStreamEncoderErrorText(result);
        return nullptr;
    }
    return encoder;
}

LiveStreamEncoder::~LiveStreamEncoder() {
    // No trailer: what the muxer holds is dropped with it.
    if (format_) {
        AVIOContext* pb = format_->pb;
        avformat_free_context(format_);
        if (pb) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
    }
    avcodec_free_context(&codec_);
    av_packet_free(&packet_);
    av_packet_free(&held_);
    sws_freeContext(scaler_);
}

bool LiveStreamEncoder::openCodec(const Options& options) {
    const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264) return false;
    codec_ = avcodec_alloc_context3(h264);
    packet_ = av_packet_alloc();
    held_ = av_packet_alloc();
    if (!codec_ || !packet_ || !held_) return false;
    codec_->width = width_;
    codec_->height = height_;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = AVRational{1, timescale};
    codec_->framerate = av_d2q(options.frameRate > 0 ? options.frameRate : 30, 1000);
    codec_->bit_rate = bitRate(width_, height_);
    codec_->max_b_frames = 0;
    codec_->gop_size = liveStreamEncoderEndlessGOP;
    codec_->profile = FF_PROFILE_H264_HIGH;
    // The parameter sets go into the initialisation segment.
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    FFmpegLibraries::describeAsBT709(*codec_);
    codec_->thread_count = 2;
    codec_->thread_type = FF_THREAD_SLICE;
    av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
    av_opt_set(codec_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(codec_->priv_data, "profile", "high", 0);
    av_opt_set(codec_->priv_data, "forced-idr", "1", 0);
    return avcodec_open2(codec_, h264, nullptr) >= 0;
}

int LiveStreamEncoder::openMuxer() {
    int result = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr);
    if (result < 0) return result;
    if (!format_) return AVERROR(ENOMEM);
    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) return AVERROR(ENOMEM);
    if ((result = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0) return result;
    stream_->time_base = codec_->time_base;
    auto* buffer = static_cast<unsigned char*>(av_malloc(liveStreamEncoderIOBufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    format_->pb = avio_alloc_context(buffer, liveStreamEncoderIOBufferSize, 1, &output_, nullptr,
                                     liveStreamEncoderWrite, nullptr);
    if (!format_->pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // The header is the initialisation segment; each flush writes one fragment.
    AVDictionary* muxerOptions = nullptr;
    av_dict_set(&muxerOptions, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    av_dict_set_int(&muxerOptions, "video_track_timescale", timescale, 0);
    result = avformat_write_header(format_, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (result < 0) return result;
    avio_flush(format_->pb);
    receiver_(std::exchange(output_, {}), LiveStreamOutput::initialization, std::nullopt);
    return 0;
}

std::shared_ptr<AVFrame> LiveStreamEncoder::picture(const RGBAImage& image) {
    if (!image.isValid()) return nullptr;
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* owned) { av_frame_free(&owned); });
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width_;
    frame->height = height_;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // The cached context keeps the colour details set on it for as long as
    // it serves the same source size.
    const bool sameSource = scaler_ && scalerSource_ == std::pair{image.width, image.height};
    scaler_ = sws_getCachedContext(scaler_, image.width, image.height, AV_PIX_FMT_RGBA, width_, height_,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) return nullptr;
    if (!sameSource) {
        if (!FFmpegLibraries::convertToBT709(*scaler_)) return nullptr;
        scalerSource_ = {image.width, image.height};
    }
    const std::uint8_t* const source[] = {image.pixels.data()};
    const int stride[] = {static_cast<int>(image.bytesPerRow())};
    if (sws_scale(scaler_, source, stride, 0, image.height, frame->data, frame->linesize) <= 0) return nullptr;
    return frame;
}

bool LiveStreamEncoder::append(AVFrame& picture, std::int64_t ticks) {
    // The first picture, and the first one a segment's length after the
    // open segment's start, begin segments: key frames.
    const bool startsSegment = segmentStart_ < 0 || ticks - segmentStart_ >= segmentTicks_;
    picture.pts = ticks;
    picture.pict_type = startsSegment ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int result = avcodec_send_frame(codec_, &picture);
    if (result < 0) return fail(result);
    while ((result = avcodec_receive_packet(codec_, packet_)) >= 0)
        if ((result = take(packet_)) < 0) return fail(result);
    if (result != AVERROR(EAGAIN)) return fail(result);
    return true;
}

int LiveStreamEncoder::take(AVPacket* packet) {
    av_packet_rescale_ts(packet, codec_->time_base, stream_->time_base);
    packet->stream_index = stream_->index;
    const bool cuts = (packet->flags & AV_PKT_FLAG_KEY) &&
                      (segmentStart_ < 0 || packet->pts - segmentStart_ >= segmentTicks_);
    if (holding_) {
        held_->duration = packet->pts - held_->pts;
        const int result = av_write_frame(format_, held_);
        av_packet_unref(held_);
        holding_ = false;
        if (result < 0) return result;
    }
    if (cuts) {
        if (segmentStart_ >= 0) {
            if (const int result = av_write_frame(format_, nullptr); result < 0) return result;
            avio_flush(format_->pb);
            const double seconds = double(packet->pts - segmentStart_) * av_q2d(stream_->time_base);
            receiver_(std::exchange(output_, {}), LiveStreamOutput::separable, seconds);
        }
        segmentStart_ = packet->pts;
    }
    av_packet_move_ref(held_, packet);
    holding_ = true;
    return 0;
}

bool LiveStreamEncoder::fail(int code) {
    failure_ = liveStreamEncoderErrorText(code);
    return false;
}

}  // namespace tolvane
