#include "screens/VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tolvane::screens {

struct VideoEncoder::Impl {
    int scalerThreads = 0;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int scalerWidth = 0, scalerHeight = 0;
    AVFrame* source = av_frame_alloc();

    ~Impl() {
        av_frame_free(&source);
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    void drain(std::vector<EncodedPacket>& out) {
        while (avcodec_receive_packet(context, packet) == 0) {
            out.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet);
        }
    }
};

VideoEncoder::VideoEncoder(const Options& options)
    : impl_(std::make_unique<Impl>()), width_(options.width), height_(options.height) {
    const bool hevc = options.codec == Codec::Hevc;
    const char* name = hevc ? "libx265" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw std::runtime_error(std::string("no ") + name + " encoder");
    auto& s = *impl_;
    s.context = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.context || !s.frame || !s.packet || !s.source) throw std::runtime_error("out of memory for the encoder");
    s.context->width = width_;
    s.context->height = height_;
    s.context->pix_fmt = AV_PIX_FMT_YUV420P;
    s.context->time_base = AVRational{1, 1000000};
    // The rate is shared out per frame at the display's rate; without it the
    // microsecond time base would make each frame a few bits.
    s.context->framerate = AVRational{options.frameRate, 1};
    s.context->bit_rate = options.bitRate;
    // Key frames only when a new stream begins or one is asked for.
    s.context->gop_size = 0x7fffffff;
    s.context->max_b_frames = 0;
    if (options.globalHeader) s.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Half the share for the conversion and for x264, at least one each
    // (0: as many as each picks for this machine).
    const int half = options.threads > 0 ? std::max(1, options.threads / 2) : 0;
    s.scalerThreads = half;
    if (half > 0 && !hevc) s.context->thread_count = half;
    av_opt_set(s.context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(s.context->priv_data, "tune", "zerolatency", 0);
    // A key frame asked for is an IDR picture, which a decoder can start at.
    av_opt_set_int(s.context->priv_data, "forced-idr", 1, 0);
    if (hevc) {
        // libx265 takes no thread count from FFmpeg: its own pool would
        // have a thread for every core. It gets the whole share: a phone's
        // whole screen changed took 38 ms a picture on two threads, 22 on
        // four, against x264's 2 on two.
        std::string params = options.globalHeader ? "log-level=error" : "log-level=error:repeat-headers=1";
        // Its psycho-visual choices keep the energy of grain and texture,
        // which a drawn screen has none of: a screen's pictures come out as
        // sharp without them, for some 5% less of its time.
        params += ":psy-rd=0:psy-rdoq=0";
        if (options.threads > 0) params += ":pools=" + std::to_string(options.threads) + ":frame-threads=1";
        av_opt_set(s.context->priv_data, "x265-params", params.c_str(), 0);
    } else if (options.baseline) {
        av_opt_set(s.context->priv_data, "profile", "baseline", 0);
    }
    if (const int status = avcodec_open2(s.context, codec, nullptr); status < 0)
        throw std::runtime_error(std::string(name) + " did not open (" + std::to_string(status) + ")");
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = width_;
    s.frame->height = height_;
    if (av_frame_get_buffer(s.frame, 0) < 0) throw std::runtime_error("out of memory for the encoder");
}

VideoEncoder::~VideoEncoder() = default;

std::vector<std::uint8_t> VideoEncoder::configuration() const {
    const auto* c = impl_->context;
    if (!c->extradata) return {};
    return std::vector<std::uint8_t>(c->extradata, c->extradata + c->extradata_size);
}

std::vector<EncodedPacket> VideoEncoder::encode(int width, int height, std::span<const std::uint8_t> pixels,
                                                std::int64_t microseconds, bool key) {
    auto& s = *impl_;
    if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::runtime_error("a picture with fewer pixels than its size");
    if (!s.scaler || s.scalerWidth != width || s.scalerHeight != height) {
        sws_freeContext(s.scaler);
        // The conversion runs on slices of the picture at once: alone it
        // took a phone-sized picture longer than a sixtieth of a second.
        s.scaler = sws_alloc_context();
        if (!s.scaler) throw std::runtime_error("no scaler for the picture");
        av_opt_set_int(s.scaler, "srcw", width, 0);
        av_opt_set_int(s.scaler, "srch", height, 0);
        av_opt_set_int(s.scaler, "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(s.scaler, "dstw", width_, 0);
        av_opt_set_int(s.scaler, "dsth", height_, 0);
        av_opt_set_int(s.scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(s.scaler, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(s.scaler, "threads", s.scalerThreads, 0);
        if (sws_init_context(s.scaler, nullptr, nullptr) < 0) {
            sws_freeContext(std::exchange(s.scaler, nullptr));
            throw std::runtime_error("no scaler for the picture");
        }
        s.scalerWidth = width;
        s.scalerHeight = height;
    }
    if (av_frame_make_writable(s.frame) < 0) throw std::runtime_error("out of memory for the encoder");
    // The picture as a frame that borrows its pixels: a buffer that frees
    // nothing, so that the scaler takes a reference rather than a copy.
    AVFrame* source = s.source;
    source->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(pixels.data()), pixels.size(),
                                      [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!source->buf[0]) throw std::runtime_error("out of memory for the encoder");
    source->format = AV_PIX_FMT_BGR0;
    source->width = width;
    source->height = height;
    source->data[0] = source->buf[0]->data;
    source->linesize[0] = width * 4;
    const int scaled = sws_scale_frame(s.scaler, s.frame, source);
    av_frame_unref(source);
    if (scaled < 0) throw std::runtime_error("the picture could not be converted");
    s.frame->pts = microseconds;
    s.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    std::vector<EncodedPacket> out;
    if (avcodec_send_frame(s.context, s.frame) < 0) throw std::runtime_error("the encoder refused a picture");
    s.drain(out);
    return out;
}

}  // namespace tolvane::screens
