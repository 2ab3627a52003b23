#pragma once
// One usbmuxd packet as the asynchronous client sees it: the 16-byte header
// (size, version, message, tag: little-endian 32-bit numbers) and the
// property-list dictionary after it. The bytes are the framework's own
// usbmuxd framing (UsbmuxFrame).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

struct RawPacket {
    PlistDictionary plist;
    std::uint32_t size = 0;
    std::uint32_t version = 0;
    std::uint32_t message = 0;
    std::uint32_t tag = 0;

    // size is 16 plus the length of the dictionary's XML form.
    static RawPacket make(PlistDictionary plist, std::uint32_t version, std::uint32_t message, std::uint32_t tag);
    // Header, then the XML body.
    std::vector<std::uint8_t> bytes() const;
    // Nothing (and a warning line) for short or inconsistent bytes or a body
    // that is no dictionary; bytes after size are ignored.
    static std::optional<RawPacket> fromBytes(std::span<const std::uint8_t> bytes);
};

}  // namespace tolvane::quellink
