#pragma once
// The virtual iPhone's screen stream sender: it encodes the screen's
// picture with FFmpeg (libx264 or libx265, tuned for no delay) whenever what
// the screen shows changes (a still screen sends nothing but a keep-alive
// of the same picture every 20 seconds, as a real device's stream goes
// quiet), packetizes each
// access unit as RTP (H.264: single NAL units, STAP-A, FU-A; HEVC: single
// units, aggregation packets, fragmentation units), sends it over UDP to the
// host, sends RTCP sender reports every second, and reads the host's RTCP:
// a picture loss indication or full intra request makes the next picture a
// key frame; frame acknowledgements and receiver-control reports are
// counted.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tolvane::appledevice {

class DeviceScreen;

enum class VideoCodec { H264, Hevc };

struct RtpSenderSettings {
    VideoCodec codec = VideoCodec::H264;
    // The encoded picture's size (the screen is scaled to it; even numbers).
    int width = 0;
    int height = 0;
    int frameRate = 60;
    // 123 for H.264 and 100 for HEVC, as the host expects them.
    std::uint8_t payloadType = 123;
    std::uint32_t ssrc = 0;
    std::uint32_t clockRate = 90000;
    // Where the video goes: the host's address and UDP port.
    std::string hostAddress;
    std::uint16_t hostPort = 0;
    // A UDP socket bound on the device's address (ServiceNetwork::bindUdp),
    // owned by the sender from now on; RTCP from the host arrives on it.
    int socket = -1;
    // Largest RTP payload; bigger NAL units travel in fragments.
    std::size_t maxPayload = 1200;
};

// One RTP payload of an access unit; the last one carries the marker.
struct RtpPayload {
    std::vector<std::uint8_t> bytes;
    bool marker = false;
};

// Splits an Annex B access unit into RTP payloads: small units next to each
// other share an aggregation packet (STAP-A, AP), a unit too big for one
// packet is fragmented (FU-A, FU), any other goes alone.
std::vector<RtpPayload> packetize(VideoCodec codec, std::span<const std::uint8_t> accessUnit, std::size_t maxPayload);
// The RTP header and payload of one packet.
std::vector<std::uint8_t> rtpPacket(std::uint8_t payloadType, bool marker, std::uint16_t sequence,
                                    std::uint32_t timestamp, std::uint32_t ssrc, std::span<const std::uint8_t> payload);

class RtpSender {
public:
    struct Counters {
        std::uint64_t frames = 0;
        std::uint64_t keyFrames = 0;
        std::uint64_t packets = 0;
        std::uint64_t keyFrameRequests = 0;
        std::uint64_t frameAcknowledgements = 0;
        std::uint64_t receiverControls = 0;
        std::uint64_t receiverReports = 0;
    };

    // Throws std::runtime_error when the encoder cannot be opened or the
    // host's address cannot be read.
    RtpSender(DeviceScreen& screen, RtpSenderSettings settings);
    ~RtpSender();
    RtpSender(const RtpSender&) = delete;
    RtpSender& operator=(const RtpSender&) = delete;

    // Starts sending (the first picture at once, as a key frame); once: a
    // stopped sender stays stopped.
    void start();
    // Stops sending and reading; idempotent.
    void stop();
    // The next picture is a key frame, sent at once.
    void requestKeyFrame();
    // At most one picture every `pace` (zero: each change at once), as a
    // device on a slow link sends; a change meanwhile waits for its turn.
    void setPace(std::chrono::milliseconds pace);

    Counters counters() const;
    std::uint16_t localPort() const;
    const RtpSenderSettings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::appledevice
