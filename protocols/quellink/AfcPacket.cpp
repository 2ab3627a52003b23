#include "AfcPacket.h"

namespace tolvane::quellink::afc {

AfcPacketHeader AfcPacketHeader::forPacket(std::uint64_t operation, std::uint64_t packetNum,
                                           std::uint64_t headerPayload, std::uint64_t payload) {
    AfcPacketHeader header;
    header.headerPayloadLen = size + headerPayload;
    header.entireLen = header.headerPayloadLen + payload;
    header.packetNum = packetNum;
    header.operation = operation;
    return header;
}

std::array<std::uint8_t, AfcPacketHeader::size> AfcPacketHeader::serialize() const {
    std::array<std::uint8_t, size> out{};
    const std::uint64_t fields[] = {magic, entireLen, headerPayloadLen, packetNum, operation};
    for (std::size_t f = 0; f < 5; ++f)
        for (std::size_t b = 0; b < 8; ++b) out[f * 8 + b] = static_cast<std::uint8_t>(fields[f] >> (8 * b));
    return out;
}

}  // namespace tolvane::quellink::afc
