// The answers a device gives when a tunnel and its service table open: the
// CDTunnel handshake's JSON answer, and the RSD handshake message (an XPC
// message) that lists the device's services. The first byte picks which;
// either is read into its record or refused with the library's error.
#include "fuzz/FuzzSupport.h"
#include "protocols/netstack/CdTunnel.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RsdHandshake.h"
#include "protocols/xpc/XPCObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using namespace tolvane::quellink;
    if (size == 0) return 0;
    std::span<const std::uint8_t> body(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        try {
            auto info = CdTunnel::parseAnswer(body);
            (void)info.debugText();
        } catch (const QuellinkError&) {
        }
        return 0;
    }
    try {
        auto message = xpc::XPCMessage::decode(body);
        if (!message.message) return 0;
        (void)rsd::RsdHandshake::fromDeviceMessage(message.message->toPlist());
    } catch (const QuellinkError&) {
    }
    return 0;
}
