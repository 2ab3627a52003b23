#include "H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>
#include <string>

#include "PhoneScreen.h"

namespace tolvane::androiddevice {

struct H264Encoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int scalerWidth = 0, scalerHeight = 0;

    ~Impl() {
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

H264Encoder::H264Encoder(int width, int height, int bitRate)
    : impl_(std::make_unique<Impl>()), width_(width), height_(height) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("no libx264 encoder");
    auto& s = *impl_;
    s.context = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.context || !s.frame || !s.packet) throw std::runtime_error("out of memory for the encoder");
    s.context->width = width;
    s.context->height = height;
    s.context->pix_fmt = AV_PIX_FMT_YUV420P;
    s.context->time_base = AVRational{1, 1000000};
    // The rate is shared out per frame at the display's rate; without it the
    // microsecond time base would make each frame a few bits.
    s.context->framerate = AVRational{60, 1};
    s.context->bit_rate = bitRate;
    // Key frames only when a new stream begins (start, reset, new size).
    s.context->gop_size = 0x7fffffff;
    s.context->max_b_frames = 0;
    // The parameter sets travel once, as the stream's configuration packet.
    s.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(s.context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(s.context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(s.context->priv_data, "profile", "baseline", 0);
    if (const int status = avcodec_open2(s.context, codec, nullptr); status < 0)
        throw std::runtime_error("libx264 did not open (" + std::to_string(status) + ")");
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = width;
    s.frame->height = height;
    if (av_frame_get_buffer(s.frame, 0) < 0) throw std::runtime_error("out of memory for the encoder");
}

H264Encoder::~H264Encoder() = default;

std::vector<std::uint8_t> H264Encoder::configuration() const {
    const auto* c = impl_->context;
    return std::vector<std::uint8_t>(c->extradata, c->extradata + c->extradata_size);
}

std::vector<EncodedPacket> H264Encoder::encode(const ScreenPicture& picture, std::int64_t microseconds) {
    auto& s = *impl_;
    if (!s.scaler || s.scalerWidth != picture.width || s.scalerHeight != picture.height) {
        sws_freeContext(s.scaler);
        s.scaler = sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, width_, height_, AV_PIX_FMT_YUV420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!s.scaler) throw std::runtime_error("no scaler for the picture");
        s.scalerWidth = picture.width;
        s.scalerHeight = picture.height;
    }
    if (av_frame_make_writable(s.frame) < 0) throw std::runtime_error("out of memory for the encoder");
    // swscale reads four planes' pointers and strides, even for one plane.
    const std::uint8_t* source[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {picture.width * 4, 0, 0, 0};
    sws_scale(s.scaler, source, sourceStride, 0, picture.height, s.frame->data, s.frame->linesize);
    s.frame->pts = microseconds;
    std::vector<EncodedPacket> out;
    if (avcodec_send_frame(s.context, s.frame) < 0) throw std::runtime_error("the encoder refused a picture");
    s.drain(out);
    return out;
}

}  // namespace tolvane::androiddevice
