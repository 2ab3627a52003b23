#pragma once
// The HLS stream of one device's screen: the pictures its mirror shows,
// encoded as H.264 into fragmented MP4 (one initialisation segment per
// encoder, then media segments of about `segmentDuration` that each begin
// with a key frame), the newest of which make up a live playlist.
//
// Pictures are handed over without waiting: append() leaves only the newest
// one in a one-picture inbox for the stream's own thread, which encodes at
// most `frameRate` pictures a second and, while the screen is still, the
// last picture again every `repeatInterval`, so segments keep coming. A
// picture of another size (a turned device) starts a new encoder; the
// playlist marks the change as a discontinuity with the new encoder's own
// initialisation segment. The newest few segments are kept and read by
// file name.
//
//   auto stream = std::make_shared<LiveStream>(LiveStream::Settings{}, "5f3a09c2", [] { return hostMediaTime(); });
//   surface->addFrameSink(stream);
//   auto playlist = stream->waitForPlaylist(std::chrono::seconds(10));  // "#EXTM3U\n…"
//   auto init = stream->media("5f3a09c2-init-0.mp4");
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "livestream/LiveStreamEncoder.h"
#include "media/MirrorSurface.h"

namespace tolvane {

// One stored media segment of a live stream.
struct LiveStreamSegment {
    std::int64_t sequence = 0;       // 0 for the stream's first media segment, then one more for each
    int generation = 0;              // the encoder that made it
    std::int64_t discontinuity = 0;  // the discontinuity sequence number in force for it
    double duration = 0;             // seconds
    std::vector<std::uint8_t> data;  // the fragmented-MP4 media segment as the encoder wrote it

    bool operator==(const LiveStreamSegment&) const = default;
};

class LiveStream : public FrameSink {
public:
    struct Settings {
        double segmentDuration = 1.0;  // seconds a media segment should last; also the longest key-frame interval
        double frameRate = 30;         // most pictures encoded per second
        int maxLongSide = 1920;        // the longer side is scaled down to this many pixels at most, never up
        int window = 6;                // segments listed in the playlist
        int minimumSegments = 3;       // segments stored before a playlist is given out
        double repeatInterval = 0.25;  // seconds between repeats of a still picture
    };

    // `id` prefixes every file name and holds no "-"; `clock` gives seconds
    // on a steady scale (the host's media time).
    LiveStream(Settings settings, std::string id, std::function<double()> clock);
    // Ends encoding; what the encoder had not handed out is dropped.
    ~LiveStream() override;
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    const Settings& settings() const { return settings_; }
    const std::string& id() const { return id_; }

    // Any thread; never waits for the encoder. Pictures after stop() are dropped.
    void append(const MirrorFrame& frame) override;
    // Ends encoding and answers every wait for the playlist with nothing;
    // stored segments stay readable. Any thread.
    void stop();
    bool stopped() const;

    // The live playlist once `minimumSegments` media segments are stored.
    std::optional<std::string> playlist() const;
    // The playlist as soon as there is one; nothing when `timeout` (real
    // time; a negative one counts as none) passes first or the stream stops.
    // A cancelled task stops waiting with CancellationError.
    std::optional<std::string> waitForPlaylist(std::chrono::duration<double> timeout) const;
    // A stored media segment by its sequence number, an initialisation
    // segment by its encoder's generation, or either by its file name.
    std::optional<std::vector<std::uint8_t>> segment(std::int64_t sequence) const;
    std::optional<std::vector<std::uint8_t>> initSegment(int generation) const;
    std::optional<std::vector<std::uint8_t>> media(std::string_view name) const;

    // "<id>-init-<generation>.mp4" and "<id>-<sequence>.m4s".
    std::string initSegmentName(int generation) const;
    std::string segmentName(std::int64_t sequence) const;

    // Media segments stored so far, those dropped since included.
    std::int64_t segmentsMade() const;

private:
    friend struct LiveStreamTestAccess;
    struct State;

    // Stores one piece of an encoder's output (the encoders' receiver).
    void collect(int generation, std::vector<std::uint8_t> bytes, LiveStreamOutput type,
                 std::optional<double> duration);
    std::vector<LiveStreamSegment> storedSegments() const;
    std::size_t waiting() const;
    // Media segments the playlist needs: `minimumSegments`, and one at least.
    std::size_t readyCount() const;
    // The newest segments a playlist lists.
    std::size_t listedCount() const;

    const Settings settings_;
    const std::string id_;
    const std::function<double()> clock_;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
