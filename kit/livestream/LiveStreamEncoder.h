#pragma once
// One encoder of a live stream: pictures of one size encoded as H.264 High
// without B-frames, BT.709 in video range and tagged so, at a bit rate that
// follows the size, written as
// fragmented MP4 by libavformat's MP4 muxer into memory. It hands out its
// initialisation segment as soon as it starts, then media segments that
// each begin with a key frame: a segment ends at the first picture
// `segmentDuration` or more after its start, which the encoder makes a key
// frame and the first picture of the next segment. Times are ticks of
// 1/600 s. Used from one thread at a time; what it has not handed out when
// it goes is dropped.
//
//   std::string failure;
//   auto encoder = LiveStreamEncoder::make(1920, 886, {1.0, 30}, receiver, failure);
//   if (auto picture = encoder->picture(image)) encoder->append(*picture, 300);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace tolvane {

struct RGBAImage;

// What a piece of an encoder's output is.
enum class LiveStreamOutput { initialization = 1, separable = 2 };

class LiveStreamEncoder {
public:
    static constexpr int timescale = 600;

    struct Options {
        double segmentDuration = 1.0;  // seconds; also the longest stretch without a key frame
        double frameRate = 30;         // the rate pictures are expected at
    };
    // Receives each piece of output with its duration in seconds (media segments only).
    using Receiver = std::function<void(std::vector<std::uint8_t> bytes, LiveStreamOutput type,
                                        std::optional<double> duration)>;

    // An encoder for pictures of width x height (even, at least 2), its
    // initialisation segment already handed to `receiver`; nullptr with
    // `failure` set to the log line when none could be made.
    static std::unique_ptr<LiveStreamEncoder> make(int width, int height, Options options, Receiver receiver,
                                                   std::string& failure);
    ~LiveStreamEncoder();
    LiveStreamEncoder(const LiveStreamEncoder&) = delete;
    LiveStreamEncoder& operator=(const LiveStreamEncoder&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Bits per second for pictures of this size: two per pixel, at least 1.5 million.
    static std::int64_t bitRate(int width, int height);

    // The image scaled (each side on its own) to the encoder's size, ready
    // to append; null when it could not be made.
    std::shared_ptr<AVFrame> picture(const RGBAImage& image);
    // Encodes the picture at `ticks` (later than the last one) and passes on
    // what it completes. False when the encoder or the muxer refused it: the
    // encoder is then of no further use, and failure() says why.
    bool append(AVFrame& picture, std::int64_t ticks);
    const std::string& failure() const { return failure_; }

private:
    LiveStreamEncoder(int width, int height, Options options, Receiver receiver);
    bool openCodec(const Options& options);
    int openMuxer();
    int take(AVPacket* packet);
    bool fail(int code);

    const int width_;
    const int height_;
    const std::int64_t segmentTicks_;
    const Receiver receiver_;
    AVCodecContext* codec_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::pair<int, int> scalerSource_{0, 0};  // the picture size scaler_ was set up for
    AVPacket* packet_ = nullptr;
    // The last packet, written once the next one tells how long it lasts.
    AVPacket* held_ = nullptr;
    bool holding_ = false;
    std::int64_t segmentStart_ = -1;  // ticks of the open segment's first picture; -1 before the first
    std::vector<std::uint8_t> output_;  // what the muxer wrote since the last piece went out
    std::string failure_;
};

}  // namespace tolvane
