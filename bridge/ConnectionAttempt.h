#pragma once
// One connection attempt of a session: find a link, open the tunnel and the
// service table, prepare the developer disk image, start the screen stream
// and the input path, serve the live session, and end by stopping what it
// started. The session runner runs attempts one after another
// (session::runOnce, declared with the attempt context).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceLinks.h"
#include "Link.h"
#include "StepFailure.h"
#include "protocols/quellink/Async.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge::session {

// What the link search yields and the attempt keeps until it ends.
struct Tunnel {
    Link link;
    quellink::rsd::RsdHandshake rsd;
    std::uint16_t rsdPort = 0;
    bool isUsb = false;
    // The device's address; only for a network link found through usbmuxd.
    std::optional<std::string> address;
};

// "usb", "wifi", or "wifi" and the address after a blank.
std::string linkText(const Tunnel& tunnel);
// "tunnel ready (usb)" or "tunnel ready (wifi)".
std::string tunnelReadyText(const Tunnel& tunnel);
// "device is not connected", with " over USB" for transport 1 and
// " over Wi-Fi" for transport 2.
std::string notConnectedMessage(std::uint32_t transport);
// Transport 3, or TOLVANE_TUNNEL set to "coredevice" exactly.
bool straightToCoreDevice(std::uint32_t transport, const char* tunnelVariable);

// The link search's steps; the real ones by default, others in tests.
struct LinkSearchSteps {
    // Throws StepFailure with the failure text.
    std::function<quellink::Awaitable<std::vector<quellink::UsbmuxdDevice>>(const DeviceIdentifier& udid,
                                                                            std::uint32_t transport)>
        deviceLinks;
    std::function<quellink::Awaitable<std::optional<UsbmuxdTunnel>>(
        const Callbacks& callbacks, std::string& lastError, std::int64_t& issueCode,
        std::vector<quellink::UsbmuxdDevice> links, bool pairOwnTunnel)>
        throughUsbmuxd;
    // Throws StepFailure with a code.
    std::function<quellink::Awaitable<Tunnel>(const DeviceIdentifier& udid, const Callbacks& callbacks,
                                              std::uint32_t transport)>
        coreDevice;

    static LinkSearchSteps real();
};

// Finds a link and opens the tunnel. Throws StepFailure with the code and
// the message when no link worked. Like every coroutine here it keeps
// references: its arguments must outlive it.
quellink::Awaitable<Tunnel> connectTunnel(const DeviceIdentifier& udid, std::uint32_t transport,
                                          const Callbacks& callbacks, const LinkSearchSteps& steps);

struct AttemptContext;
struct AttemptEnd;
struct StreamSteps;

// The steps an attempt takes to reach the device and start its stream; the
// real ones by default, others in tests.
struct AttemptSteps {
    LinkSearchSteps link = LinkSearchSteps::real();
    std::shared_ptr<const StreamSteps> stream;  // the real ones when empty
    // Installs the developer disk image (ddi::mount); throws StepFailure.
    std::function<quellink::Awaitable<void>(Tunnel& tunnel, const Callbacks& callbacks, const std::string& folder)>
        mountDiskImage;  // ddi::mount when empty
};

// runOnce with these steps.
quellink::Awaitable<AttemptEnd> runAttempt(AttemptContext& context, AttemptSteps steps);

}  // namespace tolvane::bridge::session
