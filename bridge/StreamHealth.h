#pragma once
// What the video receive loop knows about the screen stream: the health
// record the session reads, the device's RTP clock and each frame's
// lateness, and the feedback it answers the device's sender with (frame
// acknowledgements, key-frame requests), all on the session's thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "protocols/displaystream/Rtcp.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge {

class Udp;

namespace stream {

using Clock = std::chrono::steady_clock;

// The name every RTCP source description of ours carries.
inline constexpr char cname[] = "tolvane@mac";
// Key-frame requests closer together than this are dropped.
inline constexpr Clock::duration keyframeInterval = std::chrono::milliseconds(500);

// The stream's condition, written by its receive loop and read by the
// session between the loop's waits.
struct Health {
    // When the last datagram of any kind came (the creation time until then).
    Clock::time_point lastPacket = Clock::now();
    // The worst frame lateness since the session last reset it.
    Clock::duration late{};
    // Access units delivered since the stream started.
    std::uint64_t frames = 0;
    // Packets missing by the sequence numbers, less those that came late;
    // access units dropped for their size count here too.
    std::int64_t lost = 0;
    // RTP packets accepted.
    std::uint64_t packets = 0;
    // The receive loop stopped on a socket error.
    bool closed = false;

    void frame(Clock::duration lateness) {
        ++frames;
        if (lateness > late) late = lateness;
    }
};

// The device's RTP clock from its sender reports, and from then on how late
// each frame arrives against the best arrival seen for its media time.
class Lateness {
public:
    explicit Lateness(Clock::time_point start = Clock::now()) : start_(start) {}

    // The clock rate in Hz the first time it can be worked out.
    std::optional<double> senderReport(std::uint32_t rtpTimestamp, double ntpSeconds);
    // Zero until the rate is known.
    Clock::duration frame(std::uint32_t rtpTimestamp, Clock::time_point now);

    std::optional<double> rate() const { return rate_; }
    std::size_t pendingFrames() const { return pending_.size(); }

    static constexpr std::size_t pendingLimit = 1200;

private:
    std::optional<double> rate_;
    std::optional<std::pair<double, std::uint32_t>> firstReport_;
    std::optional<double> base_;
    std::vector<std::pair<std::int64_t, double>> pending_;
    std::optional<std::uint32_t> previous_;
    Clock::time_point start_;
    std::int64_t mediaTicks_ = 0;
    double lastArrival_ = 0;
};

// What the receiver needs for its RTCP answers.
struct Feedback {
    std::optional<std::uint32_t> remoteSsrc;
    std::optional<Clock::time_point> lastKeyframeRequest;
    // Middle 32 bits of the last sender report's NTP time and its arrival.
    std::optional<std::pair<std::uint32_t, Clock::time_point>> lastSenderReport;
    std::optional<std::uint16_t> peerPort;
    std::optional<std::uint16_t> firstSequence;
    std::uint32_t cycles = 0;
    std::uint16_t highestSequence = 0;
    std::uint32_t ownSsrc = 0;
    std::uint8_t keyframeRequests = 0;

    // Tracks one accepted RTP packet's number into the health counters.
    void track(std::uint16_t sequence, Health& health);
    // Zero or one block (none before an RTP packet was accepted).
    std::vector<quellink::displaystream::rtcp::ReportBlock> reportBlock(Clock::time_point now = Clock::now()) const;
};

// One RTCP packet to the peer port; dropped without one, and a failed send
// is dropped too.
quellink::Awaitable<void> send(std::span<const std::uint8_t> packet, Udp& socket, std::optional<std::uint16_t> peerPort);
// A frame acknowledgement per completed frame (when RTCP is enabled), then a
// key-frame request when a loss was reported.
quellink::Awaitable<void> acknowledge(std::span<const std::uint32_t> frames, Udp& socket, Feedback& feedback,
                                      bool rtcpEnabled, bool lost, Clock::time_point now = Clock::now());
// A picture loss indication and full intra request, at most one per
// keyframeInterval, once the stream's SSRC is known.
quellink::Awaitable<void> requestKeyframe(Udp& socket, Feedback& feedback, Clock::time_point now = Clock::now());

}  // namespace stream
}  // namespace tolvane::bridge
