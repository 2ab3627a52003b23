#pragma once
// IPv4 and IPv6 packets carrying TCP or UDP, as the user-space stack reads
// and writes them: header parsing with every length checked against the
// packet, and writing straight into an output buffer with the checksums.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/ip/address.hpp>

namespace tolvane::netstack {

constexpr std::uint8_t protocolTcp = 6;
constexpr std::uint8_t protocolUdp = 17;

// The two ends of a tunnel, as raw bytes: 4 for IPv4, 16 for IPv6.
struct AddressPair {
    bool v4 = false;
    std::array<std::uint8_t, 16> local{};
    std::array<std::uint8_t, 16> peer{};

    static AddressPair of(const asio::ip::address& local, const asio::ip::address& peer);
    std::size_t addressSize() const noexcept { return v4 ? 4 : 16; }
    std::size_t ipHeaderSize() const noexcept { return v4 ? 20 : 40; }
};

// One received packet's transport part: its protocol and payload (the TCP
// or UDP header and what follows), already checked to come from the peer to
// us with a right checksum.
struct Inbound {
    std::uint8_t protocol = 0;
    std::span<const std::uint8_t> transport;
};

// The packet's transport part, or nothing for a packet that is not ours: of
// another family or addresses, a fragment, another protocol, a bad length
// or checksum.
std::optional<Inbound> parseInbound(const AddressPair& addresses, std::span<const std::uint8_t> packet);

// Appends an IP header for `transportLength` bytes of `protocol` to `out`
// and returns the offset where the transport part goes.
std::size_t appendIpHeader(std::vector<std::uint8_t>& out, const AddressPair& addresses, std::uint8_t protocol,
                           std::size_t transportLength, std::uint16_t identification);

// The transport checksum over the pseudo-header and `transport`, with the
// checksum field taken as it stands (zero it first when computing one).
std::uint16_t transportChecksum(const AddressPair& addresses, bool inbound, std::uint8_t protocol,
                                std::span<const std::uint8_t> transport);

// A TCP segment's fields, with the options this side uses (MSS, window
// scale); the payload points into the packet.
struct TcpSegment {
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t seq = 0;
    std::uint32_t ack = 0;
    std::uint8_t flags = 0;
    std::uint16_t window = 0;
    std::optional<std::uint16_t> mss;
    std::optional<std::uint8_t> windowScale;
    std::span<const std::uint8_t> payload;
};

// The segment in a TCP header and what follows (at least 20 bytes), or
// nothing when its data offset lies outside them.
std::optional<TcpSegment> parseTcpSegment(std::span<const std::uint8_t> bytes);

inline std::uint16_t readBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t readBe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void writeBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void writeBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace tolvane::netstack
