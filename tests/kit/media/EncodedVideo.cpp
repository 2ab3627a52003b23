/*
 * Turns a recipe into encoded pictures by driving FFmpeg's send and receive calls: set the context
 * up, open it, then paint, send and collect picture by picture, and drain at the end. One frame
 * and one packet are reused throughout, and each packet's bytes are copied out before the next is
 * received. A step that is checked and fails gives no video at all rather than a shorter one.
 */
#include "EncodedVideo.h"

#include <memory>

#include "media/FFmpegLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace tolvane::testing {

namespace {

// Owns the three FFmpeg objects, so that each early return in encodeVideo releases them. The free
// functions accept null, which covers an allocation that failed.
struct EncoderParts {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~EncoderParts() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

void paintTestPicture(AVFrame& frame, const VideoRecipe& recipe, int index) {
    // 4:2:0 halves the chroma planes in both directions, so 128x96 has 64x48 chroma samples; 4:4:4
    // keeps them at full size.
    const int chromaShift = recipe.chroma444 ? 0 : 1;
    for (int y = 0; y < recipe.height; ++y) {
        for (int x = 0; x < recipe.width; ++x) {
            // At index 5 the square spans columns 20 to 35 and rows 8 to 23. It is drawn in luma
            // alone, so it keeps the chroma of the half it is over.
            const bool square = x >= 4 * index && x < 4 * index + 16 && y >= 8 && y < 24;
            // Rows are stepped by linesize, not by width, because FFmpeg may pad them.
            frame.data[0][y * frame.linesize[0] + x] = square ? 235 : (x < recipe.width / 2 ? 128 : 82);
        }
    }
    for (int y = 0; y < recipe.height >> chromaShift; ++y) {
        for (int x = 0; x < recipe.width >> chromaShift; ++x) {
            const bool right = (x << chromaShift) >= recipe.width / 2;
            const bool blue = recipe.chroma444 && right && x % 2 == 1;
            // Grey; red (U 90, V 240); blue (U 240, V 110).
            frame.data[1][y * frame.linesize[1] + x] = !right ? 128 : blue ? 240 : 90;
            frame.data[2][y * frame.linesize[2] + x] = !right ? 128 : blue ? 110 : 240;
        }
    }
}

void collectPackets(EncoderParts& parts, EncodedVideo& video) {
    // Any nonzero answer ends the loop, be it that the encoder wants another frame or that it is
    // drained.
    while (avcodec_receive_packet(parts.context, parts.packet) == 0) {
        video.accessUnits.emplace_back(parts.packet->data, parts.packet->data + parts.packet->size);
        av_packet_unref(parts.packet);
    }
}

}  // namespace

bool hasEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

std::optional<EncodedVideo> encodeVideo(const VideoRecipe& recipe) {
    FFmpegLibraries::initialise();
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.encoder.c_str());
    if (!codec) return std::nullopt;
    EncoderParts parts;
    parts.context = avcodec_alloc_context3(codec);
    parts.frame = av_frame_alloc();
    parts.packet = av_packet_alloc();
    if (!parts.context || !parts.frame || !parts.packet) return std::nullopt;
    auto* context = parts.context;
    context->width = recipe.width;
    context->height = recipe.height;
    context->pix_fmt = recipe.chroma444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 30};
    context->gop_size = recipe.keyFrameInterval;
    // Without B-frames the packets leave in the order of the pictures, so access unit i is picture
    // i.
    context->max_b_frames = 0;
    context->thread_count = 1;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    // x265 takes its settings as one colon-separated string. Equal keyint and min-keyint with
    // scene cuts off put key frames at the recipe's interval only.
    if (recipe.encoder == "libx265") {
        std::string params = "log-level=none:keyint=" + std::to_string(recipe.keyFrameInterval) +
                             ":min-keyint=" + std::to_string(recipe.keyFrameInterval) + ":scenecut=0";
        if (recipe.lossless) params += ":lossless=1";
        av_opt_set(context->priv_data, "x265-params", params.c_str(), 0);
    } else {
        av_opt_set(context->priv_data, "x264-params", "scenecut=0", 0);
        if (recipe.lossless) av_opt_set(context->priv_data, "qp", "0", 0);
    }
    // The options above have to be set before this call, which is where the encoder reads them.
    if (avcodec_open2(context, codec, nullptr) < 0) return std::nullopt;
    parts.frame->format = context->pix_fmt;
    parts.frame->width = recipe.width;
    parts.frame->height = recipe.height;
    if (av_frame_get_buffer(parts.frame, 0) < 0) return std::nullopt;

    EncodedVideo video{recipe.width, recipe.height, {}};
    for (int i = 0; i < recipe.frames; ++i) {
        // The encoder may still hold a reference to the last picture's buffer; painting into it
        // without this call could change a picture not yet encoded.
        if (av_frame_make_writable(parts.frame) < 0) return std::nullopt;
        paintTestPicture(*parts.frame, recipe, i);
        parts.frame->pts = i;
        if (avcodec_send_frame(context, parts.frame) < 0) return std::nullopt;
        collectPackets(parts, video);
    }
    // A null frame starts the drain, after which the encoder hands over what it still holds.
    avcodec_send_frame(context, nullptr);
    collectPackets(parts, video);
    // The tests count on one access unit a picture, so a lost or extra packet makes the whole
    // result void.
    if (static_cast<int>(video.accessUnits.size()) != recipe.frames) return std::nullopt;
    return video;
}

}  // namespace tolvane::testing
