#pragma once
// One decoder session of a VideoDecoder: FFmpeg's H.264 or HEVC decoder,
// opened from a format description (its "avcC" or "hvcC" record), that
// decodes samples of 4-byte length-prefixed units on the decoder's queue
// with low delay and hands each picture on as a 'BGRA' PixelBuffer with
// the timestamp of the sample it came from. Pictures are converted, and
// every outcome is told, in order on the output queue, while the next
// sample decodes.
//
//   VideoDecodeQueue queue("tolvane.video.decode");
//   auto made = VideoDecodeSession::create(format, pixelFormat, queue, outputQueue);
//   if (made.status == 0) made.session->decode(sample, 1.5, keyFrame, handler);
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/PixelBuffer.h"
#include "media/VideoFormatDescription.h"

extern "C" {
struct AVFrame;
}

namespace tolvane {

class DispatchQueue;

// The samples waiting for one decoding thread, shared by every session that
// decodes there (a session let go for a new one still decodes what it was
// given). A device may send faster than this machine decodes, so at most
// `limit` samples wait: one more drops those waiting and every later sample
// up to the next key frame, as pictures after a dropped one have lost the
// picture they are drawn from. A drop that leaves the stream waiting for a
// key frame is told once, as a failed picture, so the engine asks the
// device for one.
class VideoDecodeQueue {
public:
    static constexpr std::size_t defaultLimit = 16;
    explicit VideoDecodeQueue(std::string label, std::size_t limit = defaultLimit);
    // Drops what waits and waits for the sample decoding now.
    ~VideoDecodeQueue();
    VideoDecodeQueue(const VideoDecodeQueue&) = delete;
    VideoDecodeQueue& operator=(const VideoDecodeQueue&) = delete;

private:
    friend class VideoDecodeSession;
    struct Item {
        std::function<void()> decode;
        std::function<void()> dropped;  // tells the sample's receiver it was dropped; may be empty
        bool keyFrame = false;
    };
    void push(Item item);
    void drain();

    const std::size_t limit_;
    std::mutex mutex_;
    std::deque<Item> items_;         // guarded by mutex_
    bool draining_ = false;          // guarded by mutex_
    bool awaitingKeyFrame_ = false;  // guarded by mutex_
    std::unique_ptr<DispatchQueue> thread_;
};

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
    static Made create(const VideoFormatDescription& format, std::uint32_t pixelFormat, VideoDecodeQueue& queue,
                       DispatchQueue& outputQueue);
    ~VideoDecodeSession();
    VideoDecodeSession(const VideoDecodeSession&) = delete;
    VideoDecodeSession& operator=(const VideoDecodeSession&) = delete;

    // Queues a sample and returns at once: 0, or an error number when the
    // session no longer decodes. `keyFrame` says the sample decodes without
    // any earlier one. When the queue is full the sample may be dropped
    // (see VideoDecodeQueue); its handler then hears nothing of it.
    int decode(std::vector<std::uint8_t> sample, std::optional<double> timestamp, bool keyFrame,
               OutputHandler handler);
    // Ends the session: samples not yet decoded are dropped without a word.
    void invalidate();

    // Whether a status means the session cannot decode any more and must be
    // made again.
    static bool isUnusable(int status);
    // Whether FFmpeg's decoder opens `format` and gives 4:4:4 pictures.
    static bool opensWith444Pictures(const VideoFormatDescription& format);

private:
    struct Decoder;
    VideoDecodeSession(std::unique_ptr<Decoder> decoder, VideoDecodeQueue& queue, DispatchQueue& outputQueue);
    void decodeNow(const std::vector<std::uint8_t>& sample, std::optional<double> timestamp,
                   const OutputHandler& handler);
    // Hands an outcome (a decoded frame, taken over, or none) to the output
    // queue; waits while too many pictures wait there.
    void deliver(int status, AVFrame* frame, std::optional<double> timestamp, const OutputHandler& handler);

    // Decoding state is used on the queue only, conversion state on the
    // output queue only.
    std::unique_ptr<Decoder> decoder_;
    VideoDecodeQueue& queue_;
    DispatchQueue& outputQueue_;
    std::atomic<bool> invalidated_{false};
    std::mutex outputMutex_;
    std::condition_variable outputTaken_;
    int outputsPending_ = 0;  // guarded by outputMutex_
};

}  // namespace tolvane
