#include "media/MovieFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include "media/FFmpegLibraries.h"

namespace tolvane {

namespace {

// The frame scaled, keeping its shape, to the smallest size that covers
// the box; a frame smaller than the box keeps its size.
std::pair<int, int> coveringSize(int width, int height, int boxWidth, int boxHeight) {
    const double scale = std::max(double(boxWidth) / width, double(boxHeight) / height);
    if (scale >= 1) return {width, height};
    return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

std::shared_ptr<RGBAImage> toPicture(const AVFrame& frame, int boxWidth, int boxHeight) {
    const auto [width, height] = coveringSize(frame.width, frame.height, boxWidth, boxHeight);
    SwsContext* scaler = sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), width, height,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return nullptr;
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * std::size_t(height));
    std::uint8_t* planes[4] = {picture->pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {int(picture->bytesPerRow()), 0, 0, 0};
    const int rows = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    return rows == height ? picture : nullptr;
}

}  // namespace

std::shared_ptr<RGBAImage> firstMovieFrame(const std::filesystem::path& file, int coverWidth,
                                           int coverHeight) {
    FFmpegLibraries::initialise();
    // Read only as the movie container the app's recordings are, from this
    // one file: left to guess, FFmpeg would take a playlist named .mp4 and
    // open what it lists, other files or addresses on the network.
    const AVInputFormat* container = av_find_input_format("mov");
    if (!container) return nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* format = nullptr;
    const int opened = avformat_open_input(&format, file.c_str(), container, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    std::shared_ptr<RGBAImage> picture;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    do {
        if (avformat_find_stream_info(format, nullptr) < 0) break;
        const AVCodec* codec = nullptr;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) break;
        decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0) break;
        if (avcodec_open2(decoder, codec, nullptr) < 0) break;
        // Packets until the decoder gives its first picture; at the end of
        // the file it is drained of what it holds.
        bool ended = false;
        while (!picture) {
            if (!ended) {
                if (av_read_frame(format, packet) < 0) {
                    ended = true;
                    avcodec_send_packet(decoder, nullptr);
                } else {
                    const bool ours = packet->stream_index == stream;
                    if (ours) avcodec_send_packet(decoder, packet);
                    av_packet_unref(packet);
                    if (!ours) continue;
                }
            }
            const int got = avcodec_receive_frame(decoder, frame);
            if (got == 0) {
                if (frame->width > 0 && frame->height > 0)
                    picture = toPicture(*frame, coverWidth, coverHeight);
                break;
            }
            if (got != AVERROR(EAGAIN) || ended) break;
        }
    } while (false);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return picture;
}

}  // namespace tolvane
