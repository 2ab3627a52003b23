#include "media/ScreenRecorder.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "media/FFmpegLibraries.h"
#include "media/SavedMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tolvane {

namespace {

// Packet times are in milliseconds; the muxer scales them to its own base.
constexpr AVRational millisecond{1, 1000};
// Frames are expected at about this rate; a still screen sends fewer.
constexpr int nominalRate = 60;
// The most threads one recording encodes on: other devices' mirrors and
// recordings need cores too.
constexpr unsigned maxThreads = 4;

std::string describe(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

struct ScreenRecorder::Encoder {
    explicit Encoder(std::filesystem::path file) : file(std::move(file)) {}
    ~Encoder() { close(); }

    std::filesystem::path file;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    std::optional<double> start;     // seconds of the first picture
    std::int64_t lastPts = -1;       // milliseconds after it
    std::shared_ptr<const RGBAImage> last;
    std::optional<std::string> failure;

    void fail(const std::string& what, int code) {
        if (!failure) failure = "Couldn't write the recording " + file.string() + ": " + what + " (" + describe(code) + ")";
    }

    bool open(const RGBAImage& picture) {
        FFmpegLibraries::initialise();
        int result = avformat_alloc_output_context2(&format, nullptr, nullptr, file.c_str());
        if (result < 0 || !format) return fail("no movie format for its name", result), false;
        const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264) return fail("no H.264 encoder", AVERROR_ENCODER_NOT_FOUND), false;
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(h264);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!stream || !codec || !frame || !packet) return fail("out of memory", AVERROR(ENOMEM)), false;
        // 4:2:0 needs even sides; the odd last row or column is left out.
        codec->width = std::max(2, picture.width & ~1);
        codec->height = std::max(2, picture.height & ~1);
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->time_base = millisecond;
        codec->framerate = AVRational{nominalRate, 1};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Fast enough to keep up with a phone's full-size picture on one or
        // two cores; screens compress well at this quality.
        av_opt_set(codec->priv_data, "preset", "veryfast", 0);
        av_opt_set(codec->priv_data, "crf", "23", 0);
        // Alone, the encoder keeps one core busy and falls behind a phone's
        // full-size picture; a few frames at once on a few threads keep up.
        codec->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, maxThreads));
        if ((result = avcodec_open2(codec, h264, nullptr)) < 0) return fail("the encoder didn't start", result), false;
        if ((result = avcodec_parameters_from_context(stream->codecpar, codec)) < 0)
            return fail("the stream couldn't be described", result), false;
        stream->time_base = millisecond;
        frame->format = codec->pix_fmt;
        frame->width = codec->width;
        frame->height = codec->height;
        if ((result = av_frame_get_buffer(frame, 0)) < 0) return fail("out of memory", result), false;
        if ((result = avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE)) < 0)
            return fail("the file couldn't be created", result), false;
        if ((result = avformat_write_header(format, nullptr)) < 0)
            return fail("the movie's header couldn't be written", result), false;
        headerWritten = true;
        return true;
    }

    void drain() {
        int result = 0;
        while ((result = avcodec_receive_packet(codec, packet)) >= 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (result < 0) return fail("a frame couldn't be written", result);
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) fail("the encoder failed", result);
    }

    void encode(std::shared_ptr<const RGBAImage> picture, double seconds) {
        if (failure || !picture || !picture->isValid()) return;
        if (!start) {
            if (!open(*picture)) return;
            start = seconds;
        }
        std::int64_t pts = std::llround((seconds - *start) * 1000);
        if (pts <= lastPts) pts = lastPts + 1;
        scaler = sws_getCachedContext(scaler, picture->width, picture->height, AV_PIX_FMT_RGBA, codec->width,
                                      codec->height, codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) return fail("the picture couldn't be converted", AVERROR(EINVAL));
        int result = av_frame_make_writable(frame);
        if (result < 0) return fail("out of memory", result);
        const std::uint8_t* source[] = {picture->pixels.data()};
        const int stride[] = {static_cast<int>(picture->bytesPerRow())};
        sws_scale(scaler, source, stride, 0, picture->height, frame->data, frame->linesize);
        frame->pts = pts;
        if ((result = avcodec_send_frame(codec, frame)) < 0) return fail("the encoder refused a frame", result);
        lastPts = pts;
        last = std::move(picture);
        drain();
    }

    // The movie's length in seconds.
    double finish(double seconds) {
        if (!failure && !start) failure = "No picture of the screen arrived while recording, so there is no movie.";
        if (failure) return 0;
        const std::int64_t end = std::llround((seconds - *start) * 1000);
        // The last picture again where the recording ends, so that a still
        // screen keeps its length; one more frame's time shows it.
        if (last && end > lastPts + 1000 / nominalRate) encode(last, seconds);
        if (failure) return 0;
        int result = avcodec_send_frame(codec, nullptr);
        if (result < 0) fail("the encoder couldn't be flushed", result);
        drain();
        if (failure) return 0;
        if ((result = av_write_trailer(format)) < 0) fail("the movie couldn't be finished", result);
        headerWritten = false;
        return static_cast<double>(lastPts) / 1000 + 1.0 / nominalRate;
    }

    void close() {
        if (format && headerWritten) av_write_trailer(format);
        headerWritten = false;
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        scaler = nullptr;
    }
};

ScreenRecorder::ScreenRecorder(std::filesystem::path file)
    : file_(std::move(file)), encoder_(std::make_unique<Encoder>(file_)), thread_([this] { run(); }) {}

ScreenRecorder::~ScreenRecorder() {
    {
        std::lock_guard guard(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ScreenRecorder::append(MirrorFrame frame, double seconds) {
    {
        std::lock_guard guard(mutex_);
        if (finishing_) return;
        pending_ = Pending{std::move(frame), seconds};
    }
    wake_.notify_one();
}

void ScreenRecorder::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return pending_ || finishing_; });
        if (!pending_) return;
        auto next = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        encoder_->encode(next.frame.croppedImage(), next.seconds);
        lock.lock();
        ++encoded_;
    }
}

double ScreenRecorder::finish(double seconds) {
    {
        std::lock_guard guard(mutex_);
        if (finished_) throw TolvaneError("The recording " + file_.string() + " is finished already.");
        finishing_ = true;
        finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();  // it encodes what is waiting first
    const double length = encoder_->finish(seconds);
    const auto failure = encoder_->failure;
    encoder_->close();
    if (failure) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        throw TolvaneError(*failure);
    }
    return length;
}

int ScreenRecorder::framesEncoded() const {
    std::lock_guard guard(mutex_);
    return encoded_;
}

std::filesystem::path ScreenRecorder::defaultURL(const std::string& deviceName, RecordingFormat format,
                                                 std::chrono::system_clock::time_point date) {
    return defaultURL(deviceName, format, date, paths::movies() / "Tolvane");
}

std::filesystem::path ScreenRecorder::defaultURL(const std::string& deviceName, RecordingFormat format,
                                                 std::chrono::system_clock::time_point date,
                                                 const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string base = SavedMedia::fileName(SavedMedia::name(deviceName, date));
    const std::string extension = format == RecordingFormat::mov ? ".mov" : ".mp4";
    auto candidate = folder / (base + extension);
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored)); ++n)
        candidate = folder / (base + " " + std::to_string(n) + extension);
    return candidate;
}

std::optional<double> ScreenRecorder::duration(const std::filesystem::path& file) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<double> seconds;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return seconds;
}

}  // namespace tolvane
