#pragma once
// The 40-byte header that starts every packet of the device's file service
// (AFC): five 64-bit little-endian fields, the first being the magic.
#include <array>
#include <cstdint>
#include <string_view>

namespace tolvane::quellink::afc {

struct AfcPacketHeader {
    static constexpr std::size_t size = 40;
    // "CFA6LPAA" read as a little-endian number, so that it is written as
    // those eight ASCII bytes in that order.
    static constexpr std::uint64_t magicValue = 0x4141504c36414643;

    std::uint64_t magic = magicValue;
    // 40 + the header payload's length + the payload's length.
    std::uint64_t entireLen = size;
    // 40 + the header payload's length (the operation's fixed arguments).
    std::uint64_t headerPayloadLen = size;
    std::uint64_t packetNum = 0;
    std::uint64_t operation = 0;

    // The header of a packet carrying `headerPayload` bytes of fixed
    // arguments and `payload` bytes after them.
    static AfcPacketHeader forPacket(std::uint64_t operation, std::uint64_t packetNum, std::uint64_t headerPayload,
                                     std::uint64_t payload);

    std::array<std::uint8_t, size> serialize() const;
    bool operator==(const AfcPacketHeader&) const = default;
};

}  // namespace tolvane::quellink::afc
