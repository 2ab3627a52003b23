#pragma once
// Raw IP packets on a byte stream, as a CDTunnel carries them: one after the
// other with no framing of their own, each packet's header giving its
// length. The reader takes whole packets off the stream, refusing any whose
// header is not IPv4 or IPv6 or that claims more than the MTU, before
// anything is allocated for it.
#include <cstdint>
#include <span>
#include <vector>

#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::netstack {

// The whole length of the IP packet that `header` begins (at least its first
// 6 bytes), or 0 when they are no IPv4 or IPv6 header.
std::size_t ipPacketLength(std::span<const std::uint8_t> header) noexcept;

class PacketReader {
public:
    // Reads from `stream`, which must outlive the reader.
    PacketReader(quellink::ReadWrite& stream, std::size_t mtu);

    // The next packet, valid until the next call; empty at a clean end of
    // the stream. A stream that ends inside a packet fails with
    // UnexpectedEof; a packet that is not IP or is longer than the MTU fails
    // with InvalidData (the stream cannot be resynchronised after it).
    quellink::Awaitable<std::span<const std::uint8_t>> next();
    // Whether a whole packet is already read and waits in the buffer: next()
    // then returns without reading from the stream.
    bool packetBuffered() const noexcept;

private:
    quellink::ReadWrite& stream_;
    std::size_t mtu_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace tolvane::netstack
