#include "UsbmuxdRawPacket.h"

#include "UsbmuxFrame.h"
#include "protocols/quellink/Log.h"

namespace tolvane::quellink {

RawPacket RawPacket::make(PlistDictionary plist, std::uint32_t version, std::uint32_t message, std::uint32_t tag) {
    const auto size = static_cast<std::uint32_t>(Usbmux::headerSize + PropertyList(plist).xml().size());
    return RawPacket{std::move(plist), size, version, message, tag};
}

std::vector<std::uint8_t> RawPacket::bytes() const { return Usbmux::encodeMessage(plist, tag, version, message); }

std::optional<RawPacket> RawPacket::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < Usbmux::headerSize) {
        log::warning("Not enough data to parse a raw packet header");
        return std::nullopt;
    }
    const auto header = Usbmux::decodeHeader(bytes.data());
    if (header.length > bytes.size() || header.length < Usbmux::headerSize) {
        log::warning("Not enough data to parse a raw packet body");
        return std::nullopt;
    }
    try {
        PropertyList value = PropertyList::read(bytes.subspan(Usbmux::headerSize, header.length - Usbmux::headerSize));
        if (PlistDictionary* dict = value.dictionary())
            return RawPacket{std::move(*dict), header.length, header.version, header.messageType, header.tag};
    } catch (const std::exception&) {
    }
    log::warning("Failed to parse packet plist");
    return std::nullopt;
}

}  // namespace tolvane::quellink
