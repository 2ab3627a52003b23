#include "Rtp.h"

namespace tolvane::quellink::displaystream::rtp {

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<RtpPacket> RtpPacket::parse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 12) return std::nullopt;
    const std::uint8_t* d = datagram.data();
    if ((d[0] >> 6) != 2) return std::nullopt;
    RtpPacket packet;
    packet.version = 2;
    packet.padding = (d[0] & 0x20) != 0;
    packet.extension = (d[0] & 0x10) != 0;
    packet.marker = (d[1] & 0x80) != 0;
    packet.payloadType = d[1] & 0x7F;
    packet.sequenceNumber = be16(d + 2);
    packet.timestamp = be32(d + 4);
    packet.ssrc = be32(d + 8);
    std::size_t count = d[0] & 0x0F;
    std::size_t offset = 12;
    if ((datagram.size() - offset) / 4 < count) return std::nullopt;
    packet.csrcs.reserve(count);
    for (std::size_t i = 0; i < count; ++i, offset += 4) packet.csrcs.push_back(be32(d + offset));
    if (packet.extension) {
        if (datagram.size() - offset < 4) return std::nullopt;
        packet.extensionProfile = be16(d + offset);
        std::size_t length = std::size_t{be16(d + offset + 2)} * 4;
        offset += 4;
        if (datagram.size() - offset < length) return std::nullopt;
        packet.extensionData = datagram.subspan(offset, length);
        offset += length;
    }
    std::size_t end = datagram.size();
    if (packet.padding) {
        std::size_t padding = d[end - 1];
        if (padding == 0 || padding > end - offset) return std::nullopt;
        end -= padding;
    }
    packet.payload = datagram.subspan(offset, end - offset);
    return packet;
}

}  // namespace tolvane::quellink::displaystream::rtp
