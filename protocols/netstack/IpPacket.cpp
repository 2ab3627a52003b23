#include "IpPacket.h"

#include <cstring>

namespace tolvane::netstack {

namespace {

std::uint32_t addSum(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
    return sum;
}

std::uint16_t foldSum(std::uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::uint16_t ipv4HeaderChecksum(std::span<const std::uint8_t> header) { return foldSum(addSum(0, header)); }

}  // namespace

AddressPair AddressPair::of(const asio::ip::address& local, const asio::ip::address& peer) {
    AddressPair pair;
    pair.v4 = local.is_v4();
    if (pair.v4) {
        auto l = local.to_v4().to_bytes(), p = peer.to_v4().to_bytes();
        std::memcpy(pair.local.data(), l.data(), 4);
        std::memcpy(pair.peer.data(), p.data(), 4);
    } else {
        pair.local = local.to_v6().to_bytes();
        pair.peer = peer.to_v6().to_bytes();
    }
    return pair;
}

std::uint16_t transportChecksum(const AddressPair& addresses, bool inbound, std::uint8_t protocol,
                                std::span<const std::uint8_t> transport) {
    std::size_t size = addresses.addressSize();
    const auto& source = inbound ? addresses.peer : addresses.local;
    const auto& destination = inbound ? addresses.local : addresses.peer;
    std::uint32_t sum = addSum(0, std::span(source.data(), size));
    sum = addSum(sum, std::span(destination.data(), size));
    sum += protocol;
    sum += static_cast<std::uint32_t>(transport.size() & 0xFFFF) + static_cast<std::uint32_t>(transport.size() >> 16);
    return foldSum(addSum(sum, transport));
}

std::optional<Inbound> parseInbound(const AddressPair& addresses, std::span<const std::uint8_t> packet) {
    Inbound inbound;
    std::size_t size = addresses.addressSize();
    if (addresses.v4) {
        if (packet.size() < 20 || packet[0] >> 4 != 4) return std::nullopt;
        std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        std::size_t total = readBe16(&packet[2]);
        if (headerLength < 20 || total < headerLength || total > packet.size()) return std::nullopt;
        // Fragments are never ours: this side sets "don't fragment" and the
        // tunnel's MTU is known to both ends.
        if ((readBe16(&packet[6]) & 0x3FFF) != 0) return std::nullopt;
        if (ipv4HeaderChecksum(packet.first(headerLength)) != 0) return std::nullopt;
        if (std::memcmp(&packet[12], addresses.peer.data(), size) != 0 ||
            std::memcmp(&packet[16], addresses.local.data(), size) != 0)
            return std::nullopt;
        inbound.protocol = packet[9];
        inbound.transport = packet.subspan(headerLength, total - headerLength);
    } else {
        if (packet.size() < 40 || packet[0] >> 4 != 6) return std::nullopt;
        std::size_t payload = readBe16(&packet[4]);
        if (40 + payload > packet.size()) return std::nullopt;
        if (std::memcmp(&packet[8], addresses.peer.data(), size) != 0 ||
            std::memcmp(&packet[24], addresses.local.data(), size) != 0)
            return std::nullopt;
        // Extension headers are not followed: nothing the device's stack
        // sends on a TCP or UDP socket carries them.
        inbound.protocol = packet[6];
        inbound.transport = packet.subspan(40, payload);
    }
    if (inbound.protocol != protocolTcp && inbound.protocol != protocolUdp) return std::nullopt;
    std::size_t minimum = inbound.protocol == protocolTcp ? 20 : 8;
    if (inbound.transport.size() < minimum) return std::nullopt;
    if (inbound.protocol == protocolUdp) {
        std::size_t length = readBe16(&inbound.transport[4]);
        if (length < 8 || length > inbound.transport.size()) return std::nullopt;
        inbound.transport = inbound.transport.first(length);
        // An IPv4 sender may leave the UDP checksum out.
        if (addresses.v4 && readBe16(&inbound.transport[6]) == 0) return inbound;
    }
    if (transportChecksum(addresses, true, inbound.protocol, inbound.transport) != 0) return std::nullopt;
    return inbound;
}

std::size_t appendIpHeader(std::vector<std::uint8_t>& out, const AddressPair& addresses, std::uint8_t protocol,
                           std::size_t transportLength, std::uint16_t identification) {
    std::size_t start = out.size();
    std::size_t size = addresses.addressSize();
    out.resize(start + addresses.ipHeaderSize() + transportLength);
    std::uint8_t* h = out.data() + start;
    if (addresses.v4) {
        h[0] = 0x45;
        h[1] = 0;
        writeBe16(h + 2, static_cast<std::uint16_t>(20 + transportLength));
        writeBe16(h + 4, identification);
        writeBe16(h + 6, 0x4000);  // don't fragment
        h[8] = 64;
        h[9] = protocol;
        writeBe16(h + 10, 0);
        std::memcpy(h + 12, addresses.local.data(), size);
        std::memcpy(h + 16, addresses.peer.data(), size);
        writeBe16(h + 10, ipv4HeaderChecksum(std::span<const std::uint8_t>(h, 20)));
    } else {
        h[0] = 0x60;
        h[1] = h[2] = h[3] = 0;
        writeBe16(h + 4, static_cast<std::uint16_t>(transportLength));
        h[6] = protocol;
        h[7] = 64;
        std::memcpy(h + 8, addresses.local.data(), size);
        std::memcpy(h + 24, addresses.peer.data(), size);
    }
    return start + addresses.ipHeaderSize();
}

std::optional<TcpSegment> parseTcpSegment(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 20) return std::nullopt;
    TcpSegment segment;
    std::size_t offset = static_cast<std::size_t>(bytes[12] >> 4) * 4;
    if (offset < 20 || offset > bytes.size()) return std::nullopt;
    segment.sourcePort = readBe16(&bytes[0]);
    segment.destinationPort = readBe16(&bytes[2]);
    segment.seq = readBe32(&bytes[4]);
    segment.ack = readBe32(&bytes[8]);
    segment.flags = bytes[13];
    segment.window = readBe16(&bytes[14]);
    for (std::size_t i = 20; i < offset;) {
        std::uint8_t kind = bytes[i];
        if (kind == 0) break;
        if (kind == 1) {
            ++i;
            continue;
        }
        if (i + 1 >= offset) break;
        std::size_t length = bytes[i + 1];
        if (length < 2 || i + length > offset) break;
        if (kind == 2 && length == 4) segment.mss = readBe16(&bytes[i + 2]);
        if (kind == 3 && length == 3) segment.windowScale = std::min<std::uint8_t>(bytes[i + 2], 14);
        i += length;
    }
    segment.payload = bytes.subspan(offset);
    return segment;
}

}  // namespace tolvane::netstack
