// The HID feature services: digitizer, button and vendor-defined messages
// in their envelope of exactly four keys, turned into calls on the device.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "DeviceServices.h"
#include "VirtualDevice.h"
#include "private/BinaryPropertyReader.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

constexpr std::uint64_t poseUsagePage = 0xFF61;
constexpr std::uint64_t poseUsage = 0x5B;

// The orientation picker's control values by the names pose events carry.
struct PickerValue {
    // Matched exactly against the string in a pose event.
    std::string_view name;
    double value;
};
// Only an enum control sent as a string goes through this table; one sent as an integer passes its
// number on directly.
constexpr PickerValue pickerValues[] = {
    {"portrait", 0}, {"landscape-right", 1}, {"pud", 2}, {"landscape-left", 3}};

// Reads an unsigned field and refuses one above the limit. Callers narrow the result to 32 bits or
// to int, so without this check a large number would be cut down to a different, valid-looking
// one.
std::uint64_t atMost(const XpcValue& in, std::string_view key, std::uint64_t most) {
    auto v = fields::uint64(in, key);
    if (v > most) badMessage(fmt::format("\"{}\" {} is over {}", key, v, most));
    return v;
}

// State 1 is down and 2 is up; 0 is refused rather than read as a release.
bool pressed(const XpcValue& payload) {
    auto state = fields::uint64(payload, "state");
    if (state != 1 && state != 2) badMessage(fmt::format("\"state\" {} is neither 1 nor 2", state));
    return state == 1;
}

// Refuses NaN and the infinities. touchPoint needs this before it clamps, since std::clamp hands a
// NaN back unchanged.
double finite(const XpcValue& in, std::string_view key) {
    double v = fields::real(in, key);
    if (!std::isfinite(v)) badMessage(fmt::format("\"{}\" is not a finite number", key));
    return v;
}

// A finite coordinate outside the display is moved to the nearest edge instead of being refused,
// so x = 1.3 becomes 1.0. The point must hold exactly x and y.
std::pair<double, double> touchPoint(const XpcValue& payload, std::string_view key) {
    auto& point = fields::dictionary(payload, key);
    fields::exactKeys(point, {"x", "y"});
    return {std::clamp(finite(point, "x"), 0.0, 1.0), std::clamp(finite(point, "y"), 0.0, 1.0)};
}

// One connection's session, bound to a single feature service. It keeps a reference to the device,
// which must outlive it.
class HIDSession : public ServiceSession {
public:
    HIDSession(VirtualDevice& device, std::string service) : device_(device), service_(std::move(service)) {}

    // Checks the envelope first, then picks a handler by service and message type. Only a barrier
    // gets an answer, an empty dictionary; other messages return nothing. The code after each
    // check counts on badMessage not returning.
    std::optional<XpcValue> handle(const XpcValue& message, bool) override {
        fields::exactKeys(message, {"messageType", "isBarrier", "featureIdentifier", "payload"});
        auto& type = fields::string(message, "messageType");
        bool barrier = fields::boolean(message, "isBarrier");
        auto& feature = fields::string(message, "featureIdentifier");
        if (feature != service_) badMessage(fmt::format("\"featureIdentifier\" {} on this connection", feature));
        auto& payload = fields::dictionary(message, "payload");
        // Handled before the split by service, so the same key-up serves as a barrier on the
        // vendor-defined service too. It is answered here and never reaches the device as a key.
        if (barrier) {
            checkBarrier(type, payload);
            return XpcValue::dictionary();
        }
        // This service takes a single message type, and the branches below don't list that type,
        // so the other services refuse it as unknown.
        if (service_ == protocol::hidVendorDefinedService) {
            if (type != "IndigoVendorDefinedEvent") badMessage(fmt::format("\"messageType\" {} here", type));
            vendorDefined(payload);
        } else if (type == "IndigoDigitizerEvent") {
            digitizer(payload);
        } else if (type == "IndigoButtonEvent") {
            fields::exactKeys(payload, {"usagePage", "usageCode", "state"});
            auto page = atMost(payload, "usagePage", std::numeric_limits<std::uint32_t>::max());
            auto usage = atMost(payload, "usageCode", std::numeric_limits<std::uint32_t>::max());
            // The state is checked while the arguments are evaluated, so a bad one is refused
            // before the device sees a press.
            device_.button(std::uint32_t(page), std::uint32_t(usage), pressed(payload));
        } else if (type == "IndigoKeyboardButtonEvent") {
            fields::exactKeys(payload, {"usageCode", "state"});
            auto usage = atMost(payload, "usageCode", std::numeric_limits<std::uint32_t>::max());
            device_.keyboardKey(std::uint32_t(usage), pressed(payload));
        } else if (type == "IndigoScrollEvent") {
            fields::exactKeys(payload, {"point", "phase", "momentum", "target"});
            auto& point = fields::dictionary(payload, "point");
            fields::exactKeys(point, {"x", "y", "z"});
            auto phase = atMost(payload, "phase", std::numeric_limits<int>::max());
            // Momentum and target must be present as unsigned integers, but their values are not
            // passed on.
            fields::uint64(payload, "momentum");
            fields::uint64(payload, "target");
            // Unlike touch points, the scroll values are not clamped; they only have to be finite.
            device_.scroll(finite(point, "x"), finite(point, "y"), finite(point, "z"), int(phase));
        } else {
            badMessage(fmt::format("an unknown \"messageType\" {}", type));
        }
        return std::nullopt;
    }

private:
    // A key-up of usage 0, marked as a barrier: it only proves that the
    // service listens.
    static void checkBarrier(const std::string& type, const XpcValue& payload) {
        if (type != "IndigoKeyboardButtonEvent") badMessage(fmt::format("a barrier of type {}", type));
        fields::exactKeys(payload, {"usageCode", "state"});
        if (fields::uint64(payload, "usageCode") != 0 || fields::uint64(payload, "state") != 2)
            badMessage("a barrier that is not a key-up of usage 0");
    }

    // Fills one DigitizerInput from a touch message and passes it on once all fields have been
    // checked, so a message with one bad field has no effect on the device.
    void digitizer(const XpcValue& payload) {
        fields::exactKeys(payload, {"pointOne", "eventType", "edge", "target"}, {"pointTwo"});
        DigitizerInput input;
        std::tie(input.x, input.y) = touchPoint(payload, "pointOne");
        // The second finger is optional, and its absence leaves input.second as DigitizerInput
        // sets it up.
        if (payload.find("pointTwo")) input.second = touchPoint(payload, "pointTwo");
        input.eventType = int(atMost(payload, "eventType", 2));
        input.edge = int(atMost(payload, "edge", 4));
        input.target = fields::uint64(payload, "target");
        device_.digitizer(input);
    }

    // Unpacks a pose event: the outer fields must match the one supported usage, and the data
    // holds a binary property list naming a control, its kind and its value. Each accepted form of
    // the value ends as a double for poseControl.
    void vendorDefined(const XpcValue& payload) {
        fields::exactKeys(payload, {"usagePage", "usage", "version", "data"});
        if (fields::uint64(payload, "usagePage") != poseUsagePage || fields::uint64(payload, "usage") != poseUsage ||
            fields::uint64(payload, "version") != 0)
            badMessage("a vendor-defined event that is not a pose event");
        // Parsing reports failure through the result, so value must be tested before it is
        // dereferenced below.
        auto read = priv::readBinaryProperties(fields::data(payload, "data"));
        if (!read.value) badMessage(fmt::format("pose data: {}", read.error));
        auto& control = *read.value;
        fields::exactKeys(control, {"source", "type", "value"});
        auto& source = fields::string(control, "source");
        auto& kind = fields::string(control, "type");
        auto& value = control["value"];
        if (kind == "range" && value.asUint64()) {
            // A range value carries a double's bits inside an integer, so it is reinterpreted, not
            // converted: 0x3FF0000000000000 becomes 1.0.
            double angle = std::bit_cast<double>(*value.asUint64());
            if (!std::isfinite(angle)) badMessage("pose data: a value that is not a finite number");
            device_.poseControl(source, angle);
        } else if (kind == "enum" && value.asUint64()) {
            // The integer is read as signed first, so one with all 64 bits set becomes -1 and not
            // a huge positive number.
            device_.poseControl(source, double(static_cast<std::int64_t>(*value.asUint64())));
        } else if (kind == "enum" && value.asString()) {
            // For example, "landscape-left" is passed on as 3. A name outside the table is
            // refused, which also keeps the end pointer from being dereferenced.
            auto* picked = std::find_if(std::begin(pickerValues), std::end(pickerValues),
                                        [&](const PickerValue& p) { return p.name == *value.asString(); });
            if (picked == std::end(pickerValues))
                badMessage(fmt::format("pose data: no control value for {}", *value.asString()));
            device_.poseControl(source, picked->value);
        } else {
            // Reached by an unknown kind and by a known kind with the wrong value type, such as a
            // range sent as a string.
            badMessage(fmt::format("pose data: a {} control with {}", kind, value.description()));
        }
    }

    VirtualDevice& device_;
    std::string service_;
};

}  // namespace

// The service name given here is the one that each message's featureIdentifier must equal.
std::unique_ptr<ServiceSession> makeHIDSession(VirtualDevice& device, std::string service) {
    return std::make_unique<HIDSession>(device, std::move(service));
}

}  // namespace tolvane::simdevice
