#pragma once
// The links usbmuxd knows to one device (USB, Wi-Fi), kept by the session's
// transport setting and ordered USB first, and the search through them for
// one that carries a whole tunnel: lockdown, CoreDeviceProxy, the CDTunnel
// with the user-space TCP/IP stack on it, and the RSD handshake.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Link.h"
#include "StepFailure.h"
#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink {
class UsbmuxdAddr;
}

namespace tolvane::bridge {
class Callbacks;
}

namespace tolvane::bridge::session {

// What usbmuxd's entry says about the way to the device.
enum class LinkKind { Usb, Network, Other };

struct LinkCandidate {
    std::string_view udid;
    LinkKind kind;
};

// Which entries reach `udid` (byte for byte) under the transport setting (1
// USB only, 2 Wi-Fi only, anything else all), in the order they are tried:
// USB first, usbmuxd's order otherwise. Gives the entries' positions.
std::vector<std::size_t> chooseLinks(std::span<const LinkCandidate> entries, std::string_view udid,
                                     std::uint32_t transport);

// "USB" for a USB link, "Wi-Fi" for every other kind.
const char* linkLabel(LinkKind kind);
// How long one link may take to carry a tunnel: 10 s over USB, 20 s otherwise.
std::chrono::seconds linkTimeLimit(LinkKind kind);
LinkKind linkKind(const quellink::UsbmuxdDevice& device);

// Where the bridge finds usbmuxd: USBMUXD_SOCKET_ADDRESS when it is set,
// else the default address.
quellink::UsbmuxdAddr bridgeUsbmuxdAddress();

// How the failure text begins when usbmuxd can't be reached at all.
inline constexpr std::string_view usbmuxdUnavailable = "usbmuxd unavailable: ";

// The device's usbmuxd links, ordered; throws StepFailure with the text
// ("usbmuxd unavailable: …" or "usbmuxd: …").
quellink::Awaitable<std::vector<quellink::UsbmuxdDevice>> deviceLinks(const DeviceIdentifier& udid,
                                                                      std::uint32_t transport);

// What a working link yields; the caller owns it.
struct UsbmuxdTunnel {
    Link link;
    quellink::rsd::RsdHandshake rsd;
    std::uint16_t rsdPort = 0;
    std::optional<std::string> address;
    bool isUsb = false;
};

// Tries the links in order until one carries a tunnel. After each failed
// link `lastError` holds the link's label, ": " and the failure; a
// CoreDeviceProxy failure that stands for a device issue writes its code to
// `issueCode`. Nothing when no link worked.
quellink::Awaitable<std::optional<UsbmuxdTunnel>> throughUsbmuxd(const Callbacks& callbacks, std::string& lastError,
                                                                 std::int64_t& issueCode,
                                                                 std::vector<quellink::UsbmuxdDevice> links,
                                                                 bool pairOwnTunnel);

}  // namespace tolvane::bridge::session
