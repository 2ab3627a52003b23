#pragma once
// The device's two CoreDevice HID services as clients over RemoteXPC:
//
// - IndigoHidClient sends high-level input events (digitizer touches,
//   buttons, keys, scroll, vendor-defined reports), each one message naming
//   a feature and an event; the device answers none of them.
// - UniversalHidServiceClient sends raw HID input reports to one of the
//   device's HID services ("surfaces") by id, and lists those services.
//
// Both only build XPC dictionaries (the pure builders below, whose key
// order is part of the format) and hand them to their connection.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HidReports.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::hid {

// One HID service the universal HID service lists.
struct HidSurface {
    std::uint64_t serviceId = 0;
    std::optional<std::string> product;
    std::optional<std::uint64_t> primaryUsage;
    std::optional<std::uint64_t> primaryUsagePage;

    // Usage page 13 (digitizer), usage 4 (touch screen).
    bool isTouchscreen() const;
    bool operator==(const HidSurface&) const = default;
};

// A digitizer point: fractions 0 to 1 of the screen.
struct DigitizerPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DigitizerPoint&) const = default;
};

namespace indigo {

inline constexpr std::string_view buttonFeature = "com.apple.coredevice.feature.remote.hid.button";
inline constexpr std::string_view keyboardFeature = "com.apple.coredevice.feature.remote.hid.keyboard";
inline constexpr std::string_view scrollFeature = "com.apple.coredevice.feature.remote.hid.scroll";
inline constexpr std::string_view digitizerFeature = "com.apple.coredevice.feature.remote.hid.digitizer";
inline constexpr std::string_view vendorDefinedFeature = "com.apple.coredevice.feature.remote.hid.vendordefined";

// {"x", "y"} as doubles.
xpc::XPCDictionary point(double x, double y);
// {"messageType", "payload", "featureIdentifier"}.
xpc::XPCDictionary envelope(std::string_view feature, std::string_view messageType, xpc::XPCDictionary payload);
// The whole messages, envelope included.
xpc::XPCDictionary button(std::uint64_t usagePage, std::uint64_t usageCode, bool down);
xpc::XPCDictionary keyboard(std::uint64_t usageCode, bool down);
xpc::XPCDictionary scroll(double x, double y, double z, std::uint64_t phase, std::uint64_t momentum,
                          std::uint8_t target);
xpc::XPCDictionary digitizer(DigitizerPoint pointOne, std::optional<DigitizerPoint> pointTwo, std::uint8_t eventType,
                             std::uint8_t edge, std::uint64_t target);
xpc::XPCDictionary vendorDefined(std::uint64_t usagePage, std::uint64_t usage, std::uint64_t version,
                                 std::vector<std::uint8_t> data);

}  // namespace indigo

class IndigoHidClient {
public:
    static constexpr std::string_view rsdName = "com.apple.coredevice.hid.indigo";
    // Starts RemoteXPC on the stream and runs its handshake.
    static Awaitable<IndigoHidClient> fromStream(OwnedStream stream);
    explicit IndigoHidClient(xpc::RemoteXpcClient inner);

    // Each completes once the message is written; transport errors pass
    // through unchanged.
    Awaitable<void> sendEvent(std::string_view feature, std::string_view messageType, xpc::XPCDictionary payload);
    Awaitable<void> sendButton(std::uint64_t usagePage, std::uint64_t usageCode, bool down);
    Awaitable<void> sendKeyboard(std::uint64_t usageCode, bool down);
    Awaitable<void> sendScroll(double x, double y, double z, std::uint64_t phase, std::uint64_t momentum,
                               std::uint8_t target);
    Awaitable<void> sendDigitizer(DigitizerPoint pointOne, std::optional<DigitizerPoint> pointTwo,
                                  std::uint8_t eventType, std::uint8_t edge, std::uint64_t target);
    Awaitable<void> sendVendorDefined(std::uint64_t usagePage, std::uint64_t usage, std::uint64_t version,
                                      std::vector<std::uint8_t> data);

    xpc::RemoteXpcClient& remoteXpc() { return inner_; }

private:
    Awaitable<void> send(xpc::XPCDictionary message);
    xpc::RemoteXpcClient inner_;
};

inline constexpr std::string_view universalHidFeature = "com.apple.coredevice.feature.remote.universalhidservice";
// The surface a primary display's touches go to.
inline constexpr std::uint64_t primaryTouchscreenSurface = 257;
// How many services a connected-services reply may list.
inline constexpr std::size_t maxListedHidServices = 256;

// A product or manufacturer text a device may list: 1 to 256 bytes and no
// control character (below U+0020, or U+007F to U+009F).
bool isListableName(std::string_view text);

// {"featureIdentifier", "messageType": "Request", "payload"}.
xpc::XPCDictionary universalHidRequest(xpc::XPCObject payload);
// {"send": {"_0": report, "_1": service id}} in the envelope.
xpc::XPCDictionary buildSendReportRequest(std::uint64_t serviceId, std::vector<std::uint8_t> report);
// {"connectedServices": {}} in the envelope.
xpc::XPCDictionary buildConnectedServicesRequest();
// The services of a connected-services reply, in its order. Throws
// CoreDevice MissingField("connectedServices") or
// MalformedField("connectedServices").
std::vector<HidSurface> parseHidSurfaces(const PropertyList& reply);

class UniversalHidServiceClient {
public:
    static constexpr std::string_view rsdName = "com.apple.coredevice.hid.universalhidservice";
    static Awaitable<UniversalHidServiceClient> fromStream(OwnedStream stream);
    explicit UniversalHidServiceClient(xpc::RemoteXpcClient inner);

    Awaitable<void> sendReport(std::uint64_t serviceId, std::vector<std::uint8_t> report);
    // Builds the multitouch report (its errors are thrown before anything is
    // sent) and sends it.
    Awaitable<void> sendMultitouch(std::uint64_t serviceId, std::span<const TouchscreenContact> contacts,
                                   std::optional<std::uint64_t> timestamp = std::nullopt);
    // One request, the next message on the reply stream as its answer; no
    // time limit of its own.
    Awaitable<std::vector<HidSurface>> listConnectedServices();

    xpc::RemoteXpcClient& remoteXpc() { return inner_; }

private:
    xpc::RemoteXpcClient inner_;
};

}  // namespace tolvane::quellink::hid
