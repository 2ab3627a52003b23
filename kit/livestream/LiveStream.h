#pragma once
// The HLS stream of one device's screen: the pictures its mirror shows,
// encoded as H.264 into short MPEG-TS segments, the newest few of which make
// up a live playlist. Pictures are handed over without waiting: only the
// newest one is kept until the encoder's thread takes it, at most at the
// stream's frame rate; when the screen stays still the last picture is shown
// again, so a still screen keeps the stream going.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/MirrorSurface.h"

namespace tolvane {

class LiveStream {
public:
    struct Settings {
        double segmentDuration = 1.0;  // seconds of picture in one segment
        int frameRate = 30;            // most frames encoded per second
        int maxLongSide = 1920;        // pictures are scaled down to this many pixels at most
        int window = 6;                // segments listed in the playlist
        int minimumSegments = 3;       // segments made before the playlist is offered
        double repeatInterval = 0.25;  // seconds after which the last picture is shown again
    };

    // `clock` gives seconds on a steady scale (the host's media time).
    LiveStream(Settings settings, std::string id, std::function<double()> clock);
    // Stops the encoder.
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    const Settings& settings() const { return settings_; }
    const std::string& id() const { return id_; }

    // Any thread; never blocks on the encoder. Pictures after stop() are dropped.
    void append(const MirrorFrame& frame);
    // Ends encoding and wakes everyone waiting for the playlist.
    void stop();
    bool stopped() const;

    // The live playlist once `minimumSegments` segments exist; nothing before.
    std::optional<std::string> playlist() const;
    // Waits (real time, at most `timeout`) for the playlist; nothing when it
    // didn't come in time or the stream stopped.
    std::optional<std::string> waitForPlaylist(std::chrono::milliseconds timeout) const;
    // A segment still in the window by its sequence number, as MPEG-TS bytes.
    std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> segment(std::uint64_t sequence) const;
    // The file name of a segment in playlists, and the sequence number of such a name.
    static std::string segmentName(std::uint64_t sequence);
    static std::optional<std::uint64_t> segmentSequence(const std::string& name);

    // Segments made so far.
    std::uint64_t segmentsMade() const;

private:
    struct Encoder;
    struct Segment {
        std::uint64_t sequence = 0;
        double duration = 0;
        bool discontinuity = false;  // the picture size changed: a new encoder starts here
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    };

    void run();
    void addSegment(Segment segment);

    const Settings settings_;
    const std::string id_;
    const std::function<double()> clock_;

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;      // the encoder's thread: a picture came, or stop
    mutable std::condition_variable segments_;  // playlist waiters
    MirrorFrame pendingFrame_;
    bool hasPending_ = false;
    bool stopped_ = false;
    std::deque<Segment> window_;
    std::uint64_t made_ = 0;
    std::uint64_t discontinuities_ = 0;  // segments made with a discontinuity
    std::thread thread_;
};

}  // namespace tolvane
