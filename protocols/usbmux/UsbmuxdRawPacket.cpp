#include "UsbmuxdRawPacket.h"

namespace tolvane::quellink {

RawPacket RawPacket::make(PlistDictionary plist, std::uint32_t version, std::uint32_t message, std::uint32_t tag) {
    return RawPacket{std::move(plist), 16, version, message, tag};
}
std::vector<std::uint8_t> RawPacket::bytes() const { return {}; }
std::optional<RawPacket> RawPacket::fromBytes(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace tolvane::quellink
