#include "livestream/LiveStream.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "media/FFmpegLibraries.h"

namespace tolvane {

namespace {

// MPEG-TS counts time in 90 kHz ticks.
constexpr AVRational liveStreamTicks{1, 90000};
constexpr int liveStreamIOBufferSize = 4096;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int liveStreamWriteBytes(void* opaque, const std::uint8_t* data, int size) {
#else
int liveStreamWriteBytes(void* opaque, std::uint8_t* data, int size) {
#endif
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(opaque);
    bytes->insert(bytes->end(), data, data + size);
    return size;
}

// One segment being written: an MPEG-TS muxer writing into memory.
struct LiveStreamSegmentWriter {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    std::vector<std::uint8_t> bytes;
    bool headerWritten = false;

    bool open(const AVCodecContext* codec) {
        if (avformat_alloc_output_context2(&format, nullptr, "mpegts", nullptr) < 0 || !format) return false;
        stream = avformat_new_stream(format, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) return false;
        stream->time_base = liveStreamTicks;
        auto* buffer = static_cast<unsigned char*>(av_malloc(liveStreamIOBufferSize));
        if (!buffer) return false;
        format->pb = avio_alloc_context(buffer, liveStreamIOBufferSize, 1, &bytes, nullptr, liveStreamWriteBytes,
                                        nullptr);
        if (!format->pb) {
            av_free(buffer);
            return false;
        }
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        headerWritten = avformat_write_header(format, nullptr) >= 0;
        return headerWritten;
    }

    bool write(AVPacket* packet, AVRational from) {
        av_packet_rescale_ts(packet, from, stream->time_base);
        packet->stream_index = stream->index;
        return av_interleaved_write_frame(format, packet) >= 0;
    }

    std::vector<std::uint8_t> close() {
        if (format && headerWritten) av_write_trailer(format);
        headerWritten = false;
        if (format && format->pb) {
            avio_flush(format->pb);
            av_freep(&format->pb->buffer);
            avio_context_free(&format->pb);
        }
        avformat_free_context(format);
        format = nullptr;
        return std::move(bytes);
    }

    ~LiveStreamSegmentWriter() { close(); }
};

}  // namespace

// Runs on the stream's thread only.
struct LiveStream::Encoder {
    Encoder(const Settings& settings, std::function<void(Segment)> emit) : settings(settings), emit(std::move(emit)) {}
    ~Encoder() { closeCodec(); }

    const Settings& settings;
    std::function<void(Segment)> emit;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<LiveStreamSegmentWriter> writer;
    std::optional<double> origin;  // seconds of the first picture ever
    double segmentStart = 0;
    std::int64_t lastPts = -1;
    std::uint64_t nextSequence = 0;
    bool discontinuityNext = false;
    bool failed = false;

    std::pair<int, int> outputSize(const RGBAImage& picture) const {
        const int longSide = std::max(picture.width, picture.height);
        const double scale = longSide > settings.maxLongSide ? double(settings.maxLongSide) / longSide : 1.0;
        // 4:2:0 needs even sides.
        const int width = std::max(2, static_cast<int>(std::lround(picture.width * scale)) & ~1);
        const int height = std::max(2, static_cast<int>(std::lround(picture.height * scale)) & ~1);
        return {width, height};
    }

    bool openCodec(int width, int height) {
        FFmpegLibraries::initialise();
        const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264) return false;
        codec = avcodec_alloc_context3(h264);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!codec || !frame || !packet) return false;
        codec->width = width;
        codec->height = height;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->time_base = liveStreamTicks;
        codec->framerate = AVRational{settings.frameRate, 1};
        codec->max_b_frames = 0;
        // Segments start with a key frame on request; none in between.
        codec->gop_size = 1 << 30;
        codec->thread_count = 2;
        codec->thread_type = FF_THREAD_SLICE;
        av_opt_set(codec->priv_data, "preset", "veryfast", 0);
        av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
        av_opt_set(codec->priv_data, "forced-idr", "1", 0);
        av_opt_set(codec->priv_data, "crf", "23", 0);
        if (avcodec_open2(codec, h264, nullptr) < 0) return false;
        frame->format = codec->pix_fmt;
        frame->width = width;
        frame->height = height;
        return av_frame_get_buffer(frame, 0) >= 0;
    }

    void closeCodec() {
        writer.reset();
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        scaler = nullptr;
    }

    bool startSegment(double seconds) {
        writer = std::make_unique<LiveStreamSegmentWriter>();
        segmentStart = seconds;
        return writer->open(codec);
    }

    void endSegment(double seconds) {
        if (!writer) return;
        Segment segment;
        segment.sequence = nextSequence++;
        segment.duration = std::max(seconds - segmentStart, 0.001);
        segment.discontinuity = std::exchange(discontinuityNext, false);
        segment.bytes = std::make_shared<const std::vector<std::uint8_t>>(writer->close());
        writer.reset();
        emit(std::move(segment));
    }

    void drain() {
        while (avcodec_receive_packet(codec, packet) >= 0) {
            if (writer && !writer->write(packet, codec->time_base)) failed = true;
            av_packet_unref(packet);
        }
    }

    void encode(const RGBAImage& picture, double seconds) {
        if (failed || !picture.isValid()) return;
        const auto size = outputSize(picture);
        if (codec && (codec->width != size.first || codec->height != size.second)) {
            // A turned screen: the stream goes on with a new encoder.
            endSegment(seconds);
            closeCodec();
            discontinuityNext = true;
        }
        bool keyFrame = false;
        if (!codec) {
            if (!openCodec(size.first, size.second) || !startSegment(seconds)) {
                failed = true;
                return;
            }
            keyFrame = true;
        } else if (seconds - segmentStart >= settings.segmentDuration) {
            endSegment(seconds);
            if (!startSegment(seconds)) {
                failed = true;
                return;
            }
            keyFrame = true;
        }
        if (!origin) origin = seconds;
        std::int64_t pts = std::llround((seconds - *origin) * liveStreamTicks.den);
        if (pts <= lastPts) pts = lastPts + 1;
        scaler = sws_getCachedContext(scaler, picture.width, picture.height, AV_PIX_FMT_RGBA, codec->width,
                                      codec->height, codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler || av_frame_make_writable(frame) < 0) {
            failed = true;
            return;
        }
        const std::uint8_t* source[] = {picture.pixels.data()};
        const int stride[] = {static_cast<int>(picture.bytesPerRow())};
        sws_scale(scaler, source, stride, 0, picture.height, frame->data, frame->linesize);
        frame->pts = pts;
        frame->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(codec, frame) < 0) {
            failed = true;
            return;
        }
        lastPts = pts;
        drain();
    }
};

LiveStream::LiveStream(Settings settings, std::string id, std::function<double()> clock)
    : settings_(settings), id_(std::move(id)), clock_(std::move(clock)), thread_([this] { run(); }) {}

LiveStream::~LiveStream() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void LiveStream::append(const MirrorFrame& frame) {
    {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        pendingFrame_ = frame;
        hasPending_ = true;
    }
    wake_.notify_one();
}

void LiveStream::stop() {
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
        hasPending_ = false;
        pendingFrame_ = MirrorFrame{};
    }
    wake_.notify_all();
    segments_.notify_all();
}

bool LiveStream::stopped() const {
    std::lock_guard guard(mutex_);
    return stopped_;
}

void LiveStream::run() {
    using Steady = std::chrono::steady_clock;
    const auto frameGap = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
        1.0 / std::max(1, settings_.frameRate)));
    const auto repeatGap = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(std::max(settings_.repeatInterval, 0.001)));
    Encoder encoder(settings_, [this](Segment segment) { addSegment(std::move(segment)); });
    std::shared_ptr<const RGBAImage> last;
    bool lastEncoded = false;
    Steady::time_point encodedAt{};

    std::unique_lock lock(mutex_);
    while (true) {
        if (!hasPending_ && !stopped_) {
            if (!last)
                wake_.wait(lock, [&] { return hasPending_ || stopped_; });
            else
                wake_.wait_until(lock, encodedAt + (lastEncoded ? repeatGap : frameGap),
                                 [&] { return hasPending_ || stopped_; });
        }
        if (stopped_) return;
        std::optional<MirrorFrame> frame;
        if (hasPending_) {
            frame = std::move(pendingFrame_);
            pendingFrame_ = MirrorFrame{};
            hasPending_ = false;
        }
        lock.unlock();
        if (frame) {
            if (auto picture = frame->croppedImage(); picture && picture->isValid()) {
                last = std::move(picture);
                lastEncoded = false;
            }
        }
        const auto now = Steady::now();
        if (last && now >= encodedAt + frameGap && (!lastEncoded || now >= encodedAt + repeatGap)) {
            encoder.encode(*last, clock_());
            lastEncoded = true;
            encodedAt = now;
        }
        lock.lock();
    }
}

void LiveStream::addSegment(Segment segment) {
    {
        std::lock_guard guard(mutex_);
        if (segment.discontinuity) ++discontinuities_;
        window_.push_back(std::move(segment));
        ++made_;
        // A player that read the previous playlist may still fetch a segment
        // that just left it.
        while (window_.size() > static_cast<std::size_t>(std::max(settings_.window, 1)) + 2) window_.pop_front();
    }
    segments_.notify_all();
}

std::optional<std::string> LiveStream::playlist() const {
    std::lock_guard guard(mutex_);
    if (window_.empty() || made_ < static_cast<std::uint64_t>(std::max(settings_.minimumSegments, 1)))
        return std::nullopt;
    const std::size_t listed = std::min(window_.size(), static_cast<std::size_t>(std::max(settings_.window, 1)));
    const auto first = window_.end() - static_cast<std::ptrdiff_t>(listed);
    double longest = 0;
    std::uint64_t listedDiscontinuities = 0;
    for (auto it = first; it != window_.end(); ++it) {
        longest = std::max(longest, it->duration);
        if (it->discontinuity) ++listedDiscontinuities;
    }
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n";
    text += fmt::format("#EXT-X-TARGETDURATION:{}\n", std::max<long>(1, std::lround(std::ceil(longest))));
    text += fmt::format("#EXT-X-MEDIA-SEQUENCE:{}\n", first->sequence);
    if (discontinuities_ > listedDiscontinuities)
        text += fmt::format("#EXT-X-DISCONTINUITY-SEQUENCE:{}\n", discontinuities_ - listedDiscontinuities);
    for (auto it = first; it != window_.end(); ++it) {
        if (it->discontinuity) text += "#EXT-X-DISCONTINUITY\n";
        text += fmt::format("#EXTINF:{:.3f},\n{}\n", it->duration, segmentName(it->sequence));
    }
    return text;
}

std::optional<std::string> LiveStream::waitForPlaylist(std::chrono::milliseconds timeout) const {
    {
        std::unique_lock lock(mutex_);
        const auto ready = [&] {
            return stopped_ || made_ >= static_cast<std::uint64_t>(std::max(settings_.minimumSegments, 1));
        };
        segments_.wait_for(lock, timeout, ready);
        if (stopped_) return std::nullopt;
    }
    return playlist();
}

std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> LiveStream::segment(std::uint64_t sequence) const {
    std::lock_guard guard(mutex_);
    for (const auto& kept : window_)
        if (kept.sequence == sequence) return kept.bytes;
    return std::nullopt;
}

std::string LiveStream::segmentName(std::uint64_t sequence) { return std::to_string(sequence) + ".ts"; }

std::optional<std::uint64_t> LiveStream::segmentSequence(const std::string& name) {
    constexpr std::string_view suffix = ".ts";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const char* begin = name.data();
    const char* end = name.data() + name.size() - suffix.size();
    std::uint64_t value = 0;
    auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end || (*begin == '0' && end - begin > 1)) return std::nullopt;
    return value;
}

std::uint64_t LiveStream::segmentsMade() const {
    std::lock_guard guard(mutex_);
    return made_;
}

}  // namespace tolvane
