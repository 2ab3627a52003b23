#pragma once
// The RTP fixed header (RFC 3550) of the screen stream's datagrams, read
// without copying: the payload and the header extension are views into the
// datagram, which must outlive the packet.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::quellink::displaystream::rtp {

struct RtpPacket {
    std::uint8_t version = 2;
    bool padding = false;
    bool extension = false;
    bool marker = false;
    std::uint8_t payloadType = 0;
    std::uint16_t sequenceNumber = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::uint32_t> csrcs;
    std::uint16_t extensionProfile = 0;
    std::span<const std::uint8_t> extensionData;
    std::span<const std::uint8_t> payload;

    // Nothing when the datagram is not a well-formed version 2 packet
    // (too short, CSRC list or extension past the end, bad padding count).
    static std::optional<RtpPacket> parse(std::span<const std::uint8_t> datagram);
};

}  // namespace tolvane::quellink::displaystream::rtp
