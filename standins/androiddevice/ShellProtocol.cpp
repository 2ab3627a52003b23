/*
 * Builds packets to send and takes received ones off the front of a buffer, one per call, so
 * next() is repeated until it returns nothing.
 */
#include "ShellProtocol.h"

#include "foundation/LittleEndian.h"

namespace tolvane::androiddevice {

std::vector<std::uint8_t> shellPacket(ShellPacket id, std::string_view bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(5 + bytes.size());
    out.push_back(static_cast<std::uint8_t>(id));
    appendLittleEndian(out, std::uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::optional<ShellPacketReader::Packet> ShellPacketReader::next() {
    if (pending_.size() < 5) return std::nullopt;
    const auto length = loadLittleEndian<std::uint32_t>(pending_.data() + 1);
    // Subtracting 5, already known to fit, avoids a sum that a huge length could wrap.
    if (pending_.size() - 5 < length) return std::nullopt;
    Packet packet{static_cast<ShellPacket>(pending_[0]), {pending_.begin() + 5, pending_.begin() + 5 + std::ptrdiff_t(length)}};
    // With 12 bytes pending and length 4, 9 go and 3 stay.
    pending_.erase(pending_.begin(), pending_.begin() + 5 + std::ptrdiff_t(length));
    return packet;
}

}  // namespace tolvane::androiddevice
