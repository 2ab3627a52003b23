#include "media/MovieReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "media/FFmpegLibraries.h"

namespace tolvane {

namespace {

// The frame scaled, keeping its shape, to the smallest size that covers
// the box; a frame smaller than the box keeps its size.
std::pair<int, int> coveringSize(int width, int height, int boxWidth, int boxHeight) {
    const double scale = std::max(double(boxWidth) / width, double(boxHeight) / height);
    if (scale >= 1 || scale <= 0) return {width, height};
    return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

// What the scaler's widest vector code wants of its rows' starts and lengths.
constexpr std::size_t scalerAlignment = 64;

std::shared_ptr<RGBAImage> toPicture(const AVFrame& frame, int boxWidth, int boxHeight) {
    const auto [width, height] = coveringSize(frame.width, frame.height, boxWidth, boxHeight);
    SwsContext* scaler = sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), width, height,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return nullptr;
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    const std::size_t row = picture->bytesPerRow();
    // The scaler's vector code writes whole blocks: past a row's end, and
    // past the last row, unless its rows are aligned and padded. It writes
    // into such rows, which are then packed into the picture.
    const std::size_t stride = (row + scalerAlignment - 1) / scalerAlignment * scalerAlignment;
    std::vector<std::uint8_t> scaled(stride * (std::size_t(height) + 1) + scalerAlignment);
    auto* first = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(scaled.data()) + scalerAlignment - 1) / scalerAlignment * scalerAlignment);
    std::uint8_t* planes[4] = {first, nullptr, nullptr, nullptr};
    int strides[4] = {int(stride), 0, 0, 0};
    const int rows = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    if (rows != height) return nullptr;
    picture->pixels.resize(row * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::copy_n(first + stride * std::size_t(y), row, picture->pixels.data() + row * std::size_t(y));
    return picture;
}

}  // namespace

struct MovieReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int stream = -1;
    bool ended = false;  // the file is read to its end; the decoder gives what it holds

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

std::unique_ptr<MovieReader> MovieReader::open(const std::filesystem::path& file) {
    FFmpegLibraries::initialise();
    // Read only as the movie container the app's recordings are, from this
    // one file: left to guess, FFmpeg would take a playlist named .mp4 and
    // open what it lists, other files or addresses on the network.
    const AVInputFormat* container = av_find_input_format("mov");
    if (!container) return nullptr;
    auto state = std::make_unique<State>();
    if (!state->packet || !state->frame) return nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&state->format, file.c_str(), container, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    if (avformat_find_stream_info(state->format, nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    state->stream = av_find_best_stream(state->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (state->stream < 0 || !codec) return nullptr;
    state->decoder = avcodec_alloc_context3(codec);
    if (!state->decoder ||
        avcodec_parameters_to_context(state->decoder, state->format->streams[state->stream]->codecpar) < 0)
        return nullptr;
    if (avcodec_open2(state->decoder, codec, nullptr) < 0) return nullptr;
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(state)));
}

MovieReader::MovieReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MovieReader::~MovieReader() = default;

std::optional<MovieReader::Picture> MovieReader::next(int coverWidth, int coverHeight) {
    auto& s = *state_;
    // Packets until the decoder gives a picture; at the end of the file it
    // is drained of what it holds.
    while (true) {
        const int got = avcodec_receive_frame(s.decoder, s.frame);
        if (got == 0) {
            std::optional<Picture> picture;
            if (s.frame->width > 0 && s.frame->height > 0) {
                if (auto image = toPicture(*s.frame, coverWidth, coverHeight)) {
                    const auto* stream = s.format->streams[s.stream];
                    const std::int64_t pts = s.frame->best_effort_timestamp;
                    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
                    picture = Picture{std::move(image),
                                      pts == AV_NOPTS_VALUE ? 0 : double(pts - start) * av_q2d(stream->time_base)};
                }
            }
            av_frame_unref(s.frame);
            return picture;
        }
        if (got != AVERROR(EAGAIN) || s.ended) return std::nullopt;
        if (av_read_frame(s.format, s.packet) < 0) {
            s.ended = true;
            avcodec_send_packet(s.decoder, nullptr);
            continue;
        }
        const bool ours = s.packet->stream_index == s.stream;
        // A damaged packet the decoder refuses is passed over: it takes up
        // again at a later picture it can decode.
        if (ours) avcodec_send_packet(s.decoder, s.packet);
        av_packet_unref(s.packet);
    }
}

bool MovieReader::rewind() {
    auto& s = *state_;
    if (av_seek_frame(s.format, s.stream, s.format->streams[s.stream]->start_time == AV_NOPTS_VALUE
                                              ? 0
                                              : s.format->streams[s.stream]->start_time,
                      AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(s.decoder);
    s.ended = false;
    return true;
}

double MovieReader::pictureDuration() const {
    const AVRational rate = state_->format->streams[state_->stream]->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) return av_q2d(av_inv_q(rate));
    return 1.0 / 30;
}

}  // namespace tolvane
