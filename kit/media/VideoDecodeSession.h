#pragma once
// One decoder session of a VideoDecoder: FFmpeg's H.264 or HEVC decoder,
// opened from a format description (its "avcC" or "hvcC" record), that
// decodes samples of 4-byte length-prefixed units on the decoder's queue
// with low delay and hands each picture on as a 'BGRA' PixelBuffer with
// the timestamp of the sample it came from. Pictures are converted, and
// every outcome is told, in order on the output queue, while the next
// sample decodes.
//
//   auto made = VideoDecodeSession::create(format, pixelFormat, queue, outputQueue);
//   if (made.status == 0) made.session->decode(sample, 1.5, handler);
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media/PixelBuffer.h"
#include "media/VideoFormatDescription.h"

extern "C" {
struct AVFrame;
}

namespace tolvane {

class DispatchQueue;

class VideoDecodeSession : public std::enable_shared_from_this<VideoDecodeSession> {
public:
    // Called on the output queue for each decoded sample: status 0 with the
    // picture, or a negative error number without one; with the timestamp
    // given with the sample.
    using OutputHandler =
        std::function<void(int status, std::shared_ptr<const PixelBuffer> picture, std::optional<double> timestamp)>;

    struct Made {
        std::shared_ptr<VideoDecodeSession> session;
        int status = 0;  // 0, else a negative error number
    };
    // A session for `format`. Pictures whose stream says nothing of their
    // range or matrix are read as `pixelFormat` and the format's colour
    // tags say. Both queues outlive the session's work, and `queue` ends
    // its work before `outputQueue`.
    static Made create(const VideoFormatDescription& format, std::uint32_t pixelFormat, DispatchQueue& queue,
                       DispatchQueue& outputQueue);
    ~VideoDecodeSession();
    VideoDecodeSession(const VideoDecodeSession&) = delete;
    VideoDecodeSession& operator=(const VideoDecodeSession&) = delete;

    // Queues a sample and returns at once: 0, or an error number when the
    // session no longer decodes.
    int decode(std::vector<std::uint8_t> sample, std::optional<double> timestamp, OutputHandler handler);
    // Ends the session: samples not yet decoded are dropped without a word.
    void invalidate();

    // Whether a status means the session cannot decode any more and must be
    // made again.
    static bool isUnusable(int status);
    // Whether FFmpeg's decoder opens `format` and gives 4:4:4 pictures.
    static bool opensWith444Pictures(const VideoFormatDescription& format);

private:
    struct Decoder;
    VideoDecodeSession(std::unique_ptr<Decoder> decoder, DispatchQueue& queue, DispatchQueue& outputQueue);
    void decodeNow(const std::vector<std::uint8_t>& sample, std::optional<double> timestamp,
                   const OutputHandler& handler);
    // Hands an outcome (a decoded frame, taken over, or none) to the output
    // queue; waits while too many pictures wait there.
    void deliver(int status, AVFrame* frame, std::optional<double> timestamp, const OutputHandler& handler);

    // Decoding state is used on the queue only, conversion state on the
    // output queue only.
    std::unique_ptr<Decoder> decoder_;
    DispatchQueue& queue_;
    DispatchQueue& outputQueue_;
    std::atomic<bool> invalidated_{false};
    std::mutex outputMutex_;
    std::condition_variable outputTaken_;
    int outputsPending_ = 0;  // guarded by outputMutex_
};

}  // namespace tolvane
