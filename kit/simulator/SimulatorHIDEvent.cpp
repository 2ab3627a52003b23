/*
 * Turns input events into the dictionaries that a simulator's HID services take.
 * SimulatorHIDEvent::message visits the event's variant with MessageOf, which builds a payload for
 * the kind held and wraps it in the common envelope. The vendor and barrier messages use the same
 * envelope but are built from their arguments alone, without an event.
 */
#include "simulator/SimulatorHIDEvent.h"

#include <algorithm>

namespace tolvane {

using priv::XpcValue;

namespace {

// The one place that fixes the outer keys, so a change here alters each message sent.
XpcValue envelope(const char* messageType, bool isBarrier, const std::string& featureIdentifier, XpcValue payload) {
    return XpcValue::dictionary({
        {"messageType", XpcValue::string(messageType)},
        {"isBarrier", XpcValue::boolean(isBarrier)},
        {"featureIdentifier", XpcValue::string(featureIdentifier)},
        {"payload", std::move(payload)},
    });
}

// Points outside the display are moved to its border: (1.2, -0.1) becomes (1, 0).
XpcValue clampedPoint(double x, double y) {
    return XpcValue::dictionary({{"x", XpcValue::real(std::clamp(x, 0.0, 1.0))},
                                 {"y", XpcValue::real(std::clamp(y, 0.0, 1.0))}});
}

// Up is 2, not 0; barrierMessage writes the same 2 directly.
XpcValue pressState(bool down) { return XpcValue::uint64(down ? 1 : 2); }

// Holds the identifier by reference, so it may live only as long as the visit. A new kind in the
// variant needs an overload here, or std::visit won't compile.
struct MessageOf {
    std::uint64_t target;
    const std::string& featureIdentifier;

    XpcValue operator()(const SimulatorHIDEvent::Digitizer& touch) const {
        XpcValue payload = XpcValue::dictionary({{"pointOne", clampedPoint(touch.x, touch.y)}});
        // A one-finger touch leaves the key out altogether; it isn't sent as a null or a zero
        // point.
        if (touch.second) payload.set("pointTwo", clampedPoint(touch.second->first, touch.second->second));
        payload.set("eventType", XpcValue::uint64(touch.eventType));
        payload.set("edge", XpcValue::uint64(rawValue(touch.edge)));
        payload.set("target", XpcValue::uint64(target));
        return envelope("IndigoDigitizerEvent", false, featureIdentifier, std::move(payload));
    }
    XpcValue operator()(const SimulatorHIDEvent::Button& button) const {
        return envelope("IndigoButtonEvent", false, featureIdentifier,
                        XpcValue::dictionary({{"usagePage", XpcValue::uint64(button.usagePage)},
                                              {"usageCode", XpcValue::uint64(button.usage)},
                                              {"state", pressState(button.down)}}));
    }
    XpcValue operator()(const SimulatorHIDEvent::Keyboard& key) const {
        return envelope("IndigoKeyboardButtonEvent", false, featureIdentifier,
                        XpcValue::dictionary({{"usageCode", XpcValue::uint64(key.usage)}, {"state", pressState(key.down)}}));
    }
    // Unlike touches, the three values go out unclamped, and the message's target is 0 whatever
    // display was passed in.
    XpcValue operator()(const SimulatorHIDEvent::Scroll& scroll) const {
        return envelope("IndigoScrollEvent", false, featureIdentifier,
                        XpcValue::dictionary({
                            {"point", XpcValue::dictionary({{"x", XpcValue::real(scroll.x)},
                                                            {"y", XpcValue::real(scroll.y)},
                                                            {"z", XpcValue::real(scroll.z)}})},
                            {"phase", XpcValue::uint64(scroll.phase)},
                            {"momentum", XpcValue::uint64(0)},
                            {"target", XpcValue::uint64(0)},
                        }));
    }
    // Present because std::visit must cover each kind. Callers should test isGaze() first, as the
    // null value is no message to send.
    XpcValue operator()(const SimulatorHIDEvent::Gaze&) const { return XpcValue(); }
};

}  // namespace

XpcValue SimulatorHIDEvent::message(std::uint64_t target, const std::string& featureIdentifier) const {
    return std::visit(MessageOf{target, featureIdentifier}, kind);
}

// The service is fixed here, so the caller has no identifier to choose, and the bytes are carried
// without being looked at.
XpcValue vendorEventMessage(std::vector<std::uint8_t> data) {
    return envelope("IndigoVendorDefinedEvent", false, vendorDefinedService,
                    XpcValue::dictionary({{"usagePage", XpcValue::uint64(0xFF61)},
                                          {"usage", XpcValue::uint64(0x5B)},
                                          {"version", XpcValue::uint64(0)},
                                          {"data", XpcValue::data(std::move(data))}}));
}

XpcValue barrierMessage(const std::string& featureIdentifier) {
    // Only isBarrier sets this apart from an ordinary key-up, and usage 0 comes with no matching
    // key-down.
    return envelope("IndigoKeyboardButtonEvent", true, featureIdentifier,
                    XpcValue::dictionary({{"usageCode", XpcValue::uint64(0)}, {"state", XpcValue::uint64(2)}}));
}

}  // namespace tolvane
