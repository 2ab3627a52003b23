#pragma once
// The RTCP the host sends back on the screen stream's flow and the sender
// reports it reads: receiver reports, source descriptions and compounds
// (RFC 3550), picture loss indications (RFC 4585), full intra requests
// (RFC 5104) and the device's own application-defined receiver-control
// report and frame acknowledgement (packet type 204). Builders never fail.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::quellink::displaystream::rtcp {

using Packet = std::vector<std::uint8_t>;

// One RFC 3550 report block.
struct ReportBlock {
    std::uint32_t ssrc = 0;
    std::uint8_t fractionLost = 0;
    std::uint32_t cumulativeLost = 0;  // only the low 24 bits are sent
    std::uint32_t extendedHighestSequence = 0;
    std::uint32_t jitter = 0;
    std::uint32_t lastSenderReport = 0;       // middle 32 bits of its NTP time
    std::uint32_t delaySinceSenderReport = 0;  // units of 1/65536 s

    bool operator==(const ReportBlock&) const = default;
};

// What a sender report tells the receiver.
struct SenderReport {
    std::uint32_t ssrc = 0;
    std::uint32_t ntpSeconds = 0;
    std::uint32_t ntpFraction = 0;
    // The seconds' low 16 bits above the fraction's high 16 bits.
    std::uint32_t ntpMiddle = 0;
    std::optional<std::uint32_t> rtpTimestamp;

    bool operator==(const SenderReport&) const = default;

    // The first sender report of a (compound) datagram; nothing when none
    // comes before the data run out or a packet claims more than is left.
    static std::optional<SenderReport> parseFirst(std::span<const std::uint8_t> datagram);
};

inline constexpr std::size_t maxReportBlocks = 31;
inline constexpr std::uint8_t senderReportType = 200;
inline constexpr std::uint8_t receiverReportType = 201;
inline constexpr std::uint8_t sourceDescriptionType = 202;
inline constexpr std::uint8_t applicationType = 204;
inline constexpr std::uint8_t payloadFeedbackType = 206;

// At most 31 blocks are written; later ones are left out.
Packet buildReceiverReport(std::uint32_t ssrc, std::span<const ReportBlock> blocks);
// One chunk with one CNAME item (at most its first 255 bytes).
Packet buildSdes(std::uint32_t ssrc, std::span<const std::uint8_t> cname);
// Receiver report and source description in one datagram.
Packet buildLiveness(std::uint32_t ssrc, std::span<const std::uint8_t> cname, std::span<const ReportBlock> blocks);
Packet buildPli(std::uint32_t senderSsrc, std::uint32_t mediaSsrc);
Packet buildFir(std::uint32_t senderSsrc, std::uint32_t mediaSsrc, std::uint8_t sequence);
// The liveness report followed by a picture loss indication and a full
// intra request for the media source.
Packet buildKeyframeRequest(std::uint32_t ssrc, std::span<const std::uint8_t> cname, std::uint32_t mediaSsrc,
                            std::span<const ReportBlock> blocks, std::uint8_t sequence);
// Each value is cut to its low 16 bits.
Packet buildRctl(std::uint32_t ssrc, std::uint32_t elapsedMilliseconds, std::uint32_t frames, std::uint32_t span);
Packet buildFrameAck(std::uint32_t ssrc, std::uint32_t rtpTimestamp);

// At least two bytes and byte 1 from 200 (SR) to 206 (PSFB).
bool isRtcp(std::span<const std::uint8_t> datagram);

}  // namespace tolvane::quellink::displaystream::rtcp
