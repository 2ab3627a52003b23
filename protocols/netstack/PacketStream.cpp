#include "PacketStream.h"

#include <algorithm>
#include <cstring>

#include "protocols/quellink/IoError.h"

namespace tolvane::netstack {

using quellink::IoError;

std::size_t ipPacketLength(std::span<const std::uint8_t> header) noexcept {
    if (header.size() < 6) return 0;
    switch (header[0] >> 4) {
        case 4: {
            std::size_t total = static_cast<std::size_t>(header[2]) << 8 | header[3];
            std::size_t headerLength = static_cast<std::size_t>(header[0] & 0x0F) * 4;
            return headerLength >= 20 && total >= headerLength ? total : 0;
        }
        case 6: return 40 + (static_cast<std::size_t>(header[4]) << 8 | header[5]);
        default: return 0;
    }
}

PacketReader::PacketReader(quellink::ReadWrite& stream, std::size_t mtu)
    : stream_(stream), mtu_(std::max<std::size_t>(mtu, 40)), buffer_(std::max<std::size_t>(4 * mtu_, 65536)) {}

bool PacketReader::packetBuffered() const noexcept {
    std::span<const std::uint8_t> rest(buffer_.data() + start_, end_ - start_);
    std::size_t length = ipPacketLength(rest);
    return length != 0 && length <= rest.size();
}

quellink::Awaitable<std::span<const std::uint8_t>> PacketReader::next() {
    std::size_t needed = 6;
    for (;;) {
        std::size_t have = end_ - start_;
        if (have >= 6) {
            needed = ipPacketLength(std::span(buffer_).subspan(start_, have));
            if (needed == 0) throw IoError(IoError::Kind::InvalidData, "not an IP packet in the tunnel stream");
            if (needed > mtu_) throw IoError(IoError::Kind::InvalidData, "IP packet longer than the tunnel MTU");
            if (have >= needed) {
                std::span<const std::uint8_t> packet(buffer_.data() + start_, needed);
                start_ += needed;
                co_return packet;
            }
        }
        // Room for the rest of this packet at least: move what is left to
        // the front when the tail is too short.
        if (have == 0) start_ = end_ = 0;
        if (buffer_.size() - start_ < needed) {
            std::memmove(buffer_.data(), buffer_.data() + start_, have);
            start_ = 0;
            end_ = have;
        }
        std::size_t n = co_await stream_.read(std::span(buffer_).subspan(end_));
        if (n == 0) {
            if (end_ == start_) co_return std::span<const std::uint8_t>{};
            throw IoError(IoError::Kind::UnexpectedEof);
        }
        end_ += n;
    }
}

}  // namespace tolvane::netstack
