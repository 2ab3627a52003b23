#pragma once
// The device protocol library's usbmuxd client: one connection to the
// daemon on the caller's runtime, with strictly alternating requests and
// answers (nothing matches answers to tags, so one request at a time).
#include <cstdint>
#include <string>
#include <vector>

#include "UsbmuxdAddr.h"
#include "UsbmuxdDevice.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/Quellink.h"

namespace tolvane::quellink {

class UsbmuxdConnection {
public:
    UsbmuxdConnection(OwnedStream socket, std::uint32_t tag);
    UsbmuxdConnection(UsbmuxdConnection&&) noexcept;
    UsbmuxdConnection& operator=(UsbmuxdConnection&&) noexcept;
    ~UsbmuxdConnection();

    // The default address with tag 0.
    static Awaitable<UsbmuxdConnection> defaultConnection();

    Awaitable<void> writePlist(PlistDictionary request);
    Awaitable<PlistDictionary> readPlist();

    // Devices in usbmuxd's order; entries that don't convert are left out.
    Awaitable<std::vector<UsbmuxdDevice>> getDevices();
    Awaitable<PairingFile> getPairRecord(std::string udid);
    // The connection becomes the stream to `port` (host byte order) of the
    // device, framed and carrying `label`.
    Awaitable<Quellink> connectToDevice(std::uint32_t deviceId, std::uint16_t port, std::string label) &&;

    std::uint32_t tag() const { return tag_; }

private:
    OwnedStream socket_;
    std::uint32_t tag_;
};

// The two bytes of a port swapped: network order read as a little-endian
// number, which is what usbmuxd's "PortNumber" carries (62078 <-> 32498).
constexpr std::uint16_t swapPortBytes(std::uint16_t port) {
    return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

}  // namespace tolvane::quellink
