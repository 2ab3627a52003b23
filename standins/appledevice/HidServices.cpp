#include "appledevice/HidServices.h"

#include <functional>
#include <optional>

#include "appledevice/DevicePose.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceVolume.h"
#include "appledevice/TunnelServices.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::appledevice {

namespace {

using quellink::xpc::XPCMessage;
using quellink::xpc::XPCObject;

constexpr std::uint32_t hidWantingReplyFlag = 0x10000;
constexpr std::uint32_t hidReplyStream = 3;
constexpr std::uint64_t touchscreenSurface = 257;
constexpr std::uint8_t multitouchReportId = 9;
constexpr std::size_t multitouchReportSize = 58;

const PlistDictionary* dictionaryAt(const PlistDictionary& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.find(key);
    return value ? value->dictionary() : nullptr;
}

std::optional<std::uint64_t> unsignedAt(const PlistDictionary& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.find(key);
    const PlistInteger* integer = value ? value->integer() : nullptr;
    if (!integer || integer->isNegative()) return std::nullopt;
    return integer->bits();
}

std::optional<double> realAt(const PlistDictionary& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.find(key);
    if (!value || !value->real()) return std::nullopt;
    return *value->real();
}

// A message's body as a property-list dictionary; nothing for the
// handshake's empty messages and anything else.
std::optional<PlistDictionary> bodyOf(const XPCMessage& message) {
    if (!message.message) return std::nullopt;
    PropertyList plist = message.message->toPlist();
    if (!plist.dictionary() || plist.dictionary()->size() == 0) return std::nullopt;
    return *plist.dictionary();
}

PlistDictionary hidService(std::uint64_t id, const std::string& product, std::uint64_t page, std::uint64_t usage) {
    return PlistDictionary{{"_ServiceID", PropertyList(id)},
                           {"Product", PropertyList(product)},
                           {"PrimaryUsagePage", PropertyList(page)},
                           {"PrimaryUsage", PropertyList(usage)},
                           {"Transport", PropertyList("Virtual")}};
}

// The first finger of a multitouch report: whether it touches and where,
// as fractions of the screen; nothing for another report.
struct ReportedFinger {
    bool touching = false;
    double x = 0;
    double y = 0;
};

std::optional<ReportedFinger> firstFinger(const std::vector<std::uint8_t>& report) {
    if (report.size() != multitouchReportSize || report[0] != multitouchReportId) return std::nullopt;
    if (report[1] == 0) return ReportedFinger{};
    const std::uint8_t state = report[3];
    const auto x = static_cast<std::uint16_t>(report[4] | report[5] << 8);
    const auto y = static_cast<std::uint16_t>(report[6] | report[7] << 8);
    return ReportedFinger{(state & 0xC0) == 0xC0, x / 65535.0, y / 65535.0};
}

// Follows one finger across touch events: down when it starts touching, up
// where it stops.
class Finger {
public:
    explicit Finger(DeviceScreen& screen) : screen_(screen) {}

    void at(bool touching, double x, double y) {
        const double px = x * screen_.width();
        const double py = y * screen_.height();
        if (touching) {
            if (!down_) screen_.touch(px, py, true);
            down_ = true;
        } else if (down_) {
            down_ = false;
            screen_.touch(px, py, false);
        }
    }

private:
    DeviceScreen& screen_;
    bool down_ = false;
};

class IndigoHandler : public RemoteXpcConnection::Handler {
public:
    IndigoHandler(DeviceScreen& screen, DevicePose* pose, DeviceVolume* volume)
        : screen_(screen), pose_(pose), volume_(volume), finger_(screen) {}

    void onMessage(RemoteXpcConnection&, std::uint32_t, const XPCMessage& message) override {
        std::optional<PlistDictionary> body = bodyOf(message);
        if (!body) return;
        const PropertyList* type = body->find("messageType");
        const PlistDictionary* payload = dictionaryAt(*body, "payload");
        if (!type || !type->string() || !payload) return;
        const std::string& event = *type->string();
        if (event == "IndigoDigitizerEvent") {
            const PlistDictionary* point = dictionaryAt(*payload, "pointOne");
            std::optional<std::uint64_t> phase = unsignedAt(*payload, "eventType");
            if (!point || !phase) return;
            finger_.at(*phase != 2, realAt(*point, "x").value_or(0), realAt(*point, "y").value_or(0));
        } else if (event == "IndigoButtonEvent") {
            auto page = unsignedAt(*payload, "usagePage");
            auto usage = unsignedAt(*payload, "usageCode");
            auto state = unsignedAt(*payload, "state");
            if (page && usage && state) {
                screen_.button(static_cast<std::uint32_t>(*page), static_cast<std::uint32_t>(*usage), *state == 1);
                if (volume_)
                    volume_->button(static_cast<std::uint32_t>(*page), static_cast<std::uint32_t>(*usage), *state == 1);
            }
        } else if (event == "IndigoKeyboardButtonEvent") {
            auto usage = unsignedAt(*payload, "usageCode");
            auto state = unsignedAt(*payload, "state");
            if (usage && state) screen_.key(static_cast<std::uint32_t>(*usage), *state == 1);
        } else if (event == "IndigoVendorDefinedEvent" && pose_) {
            auto page = unsignedAt(*payload, "usagePage");
            auto usage = unsignedAt(*payload, "usage");
            const PropertyList* data = payload->find("data");
            if (page && usage && data && data->data()) pose_->takeVendorReport(*page, *usage, *data->data());
        } else if (event == "IndigoScrollEvent" && pose_) {
            const PlistDictionary* point = dictionaryAt(*payload, "point");
            std::optional<std::uint64_t> phase = unsignedAt(*payload, "phase");
            if (point && phase)
                pose_->takeScroll(realAt(*point, "x").value_or(0), realAt(*point, "y").value_or(0),
                                  realAt(*point, "z").value_or(0), *phase);
        }
    }

private:
    DeviceScreen& screen_;
    DevicePose* pose_;
    DeviceVolume* volume_;
    Finger finger_;
};

class UniversalHandler : public RemoteXpcConnection::Handler {
public:
    explicit UniversalHandler(DeviceScreen& screen) : finger_(screen) {}

    void onMessage(RemoteXpcConnection& connection, std::uint32_t, const XPCMessage& message) override {
        std::optional<PlistDictionary> body = bodyOf(message);
        if (!body) return;
        const PlistDictionary* payload = dictionaryAt(*body, "payload");
        if (!payload) return;
        if (payload->find("connectedServices")) {
            if (!(message.flags & hidWantingReplyFlag)) return;
            connection.sendDictionary(hidReplyStream, connectedHidServices(), message.messageId.value_or(0));
            return;
        }
        if (const PlistDictionary* send = dictionaryAt(*payload, "send")) {
            const PropertyList* report = send->find("_0");
            std::optional<std::uint64_t> service = unsignedAt(*send, "_1");
            if (!report || !report->data() || service != touchscreenSurface) return;
            if (std::optional<ReportedFinger> finger = firstFinger(*report->data()))
                finger_.at(finger->touching, finger->x, finger->y);
        }
    }

private:
    Finger finger_;
};

TunnelService hidTunnelService(const char* name,
                               std::function<std::shared_ptr<RemoteXpcConnection::Handler>(DeviceScreen&, DeviceState&)> handler) {
    return TunnelService{name,
                         {coreDeviceEntitlement, 0, true, {}, 1},
                         [handler](TunnelContext& context) -> std::shared_ptr<RemoteXpcConnection::Handler> {
                             DeviceScreen* screen = context.device.screen();
                             if (!screen) return nullptr;
                             return handler(*screen, context.device);
                         },
                         {},
                         true};
}

const TunnelServiceRegistration indigoService{
    hidTunnelService("com.apple.coredevice.hid.indigo", [](DeviceScreen& screen, DeviceState& device) {
        return indigoHidHandler(screen, &device.part<DevicePose>(), &device.part<DeviceVolume>());
    })};
const TunnelServiceRegistration universalService{hidTunnelService(
    "com.apple.coredevice.hid.universalhidservice",
    [](DeviceScreen& screen, DeviceState&) { return universalHidHandler(screen); })};

}  // namespace

PlistDictionary connectedHidServices() {
    PropertyList::Array services{
        PropertyList(hidService(touchscreenSurface, std::string("touchscreen(") + mainDisplayUniqueId + ")", 13, 4)),
        PropertyList(hidService(258, "buttons", 12, 1)),
        PropertyList(hidService(259, "keyboard", 1, 6)),
    };
    return PlistDictionary{{"connectedServices", PropertyList(std::move(services))}};
}

std::shared_ptr<RemoteXpcConnection::Handler> indigoHidHandler(DeviceScreen& screen, DevicePose* pose,
                                                              DeviceVolume* volume) {
    return std::make_shared<IndigoHandler>(screen, pose, volume);
}

std::shared_ptr<RemoteXpcConnection::Handler> universalHidHandler(DeviceScreen& screen) {
    return std::make_shared<UniversalHandler>(screen);
}

}  // namespace tolvane::appledevice
