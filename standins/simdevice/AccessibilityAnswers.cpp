/*
 * Turns one translator request into one XPC reply by reading a screen snapshot. The device
 * overload picks the display and takes its snapshot, then hands over to the snapshot overload,
 * which builds a short-lived Answerer. Its answer() chooses by request kind, and reference() and
 * attributes() call each other to walk down the element tree. Requests that cannot be met end in
 * an empty dictionary rather than an exception.
 */
#include "AccessibilityAnswers.h"

#include <cmath>

#include "VirtualDevice.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;

// Keeps a reference to the snapshot, not a copy, so the snapshot must outlive it.
class Answerer {
public:
    // The size is judged once for the whole snapshot: 500 elements still go inline, 501 do not.
    explicit Answerer(const AccessibilitySnapshot& snapshot)
        : s_(snapshot), inline_(snapshot.elements.size() <= inlineLimit) {}

    XpcValue answer(const XpcValue& request) const {
        const std::string* kind = request["request"].asString();
        if (!kind || s_.elements.empty()) return empty();
        // Element 0 is the application. It carries its attributes even on a large screen, where
        // its children are then bare pid and objectID pairs to be asked for one by one.
        if (*kind == "frontmostApplication") return XpcValue::dictionary({{"element", reference(0, true)}});
        if (*kind == "attributes") {
            const auto& element = request["element"];
            const auto objectID = element["objectID"].asUint64();
            const auto pid = element["pid"].asInt64();
            auto index = objectID ? s_.indexOf(*objectID) : std::nullopt;
            // The pid must match as well as the objectID, so an id paired with another process's
            // pid gets the empty answer.
            if (!index || !pid || *pid != s_.elements[*index].pid) return empty();
            return XpcValue::dictionary({{"attributes", attributes(*index, inline_)}});
        }
        if (*kind == "hitTest") {
            const auto* point = request["point"].asArray();
            if (!point || point->size() != 2) return empty();
            const auto x = number((*point)[0]), y = number((*point)[1]);
            if (!x || !y) return empty();
            auto hit = s_.hitTest({*x, *y});
            if (!hit) return empty();
            return XpcValue::dictionary({{"element", reference(*hit, inline_)}});
        }
        return empty();
    }

private:
    static XpcValue empty() { return XpcValue::dictionary(); }

    // Accepts integers as well as reals, so a point sent as [10, 20] works like [10.0, 20.0]. NaN
    // and infinities count as no number, which keeps them out of the hit test.
    static std::optional<double> number(const XpcValue& v) {
        std::optional<double> d = v.asDouble();
        if (!d && v.asInt64()) d = static_cast<double>(*v.asInt64());
        if (!d && v.asUint64()) d = static_cast<double>(*v.asUint64());
        if (d && !std::isfinite(*d)) return std::nullopt;
        return d;
    }

    XpcValue reference(std::size_t index, bool withAttributes) const {
        const auto& e = s_.elements[index];
        auto ref = XpcValue::dictionary(
            {{"pid", XpcValue::int64(e.pid)}, {"objectID", XpcValue::uint64(e.objectID)}});
        // With inline_ set this recurses through all descendants, so the children lists must not
        // form a cycle.
        if (withAttributes) ref.set("attributes", attributes(index, inline_));
        return ref;
    }

    XpcValue attributes(std::size_t index, bool childrenWithAttributes) const {
        const auto& e = s_.elements[index];
        auto out = XpcValue::dictionary();
        // Empty strings are left out, so a missing key means the element has no such text.
        auto text = [&](const char* name, const std::string& value) {
            if (!value.empty()) out.set(name, XpcValue::string(value));
        };
        text("AXRole", e.role);
        text("AXSubrole", e.subrole);
        text("AXDescription", e.label);
        text("AXValue", e.value);
        text("AXIdentifier", e.identifier);
        text("AXHelp", e.help);
        text("AXPlaceholderValue", e.placeholder);
        if (!e.url.empty()) out.set("AXURL", XpcValue::dictionary({{"url", XpcValue::string(e.url)}}));
        out.set("AXEnabled", XpcValue::boolean(e.enabled));
        out.set("AXSelected", XpcValue::boolean(e.selected));
        out.set("AXFocused", XpcValue::boolean(e.focused));
        if (e.automationType) out.set("AXAutomationType", XpcValue::int64(*e.automationType));
        if (e.traits) out.set("AXTraits", XpcValue::uint64(*e.traits));
        if (e.headingLevel > 0) out.set("AXHeadingLevel", XpcValue::int64(e.headingLevel));
        const Rect& f = e.frame;
        out.set("AXFrame", XpcValue::dictionary({{"rect", XpcValue::array({XpcValue::real(f.origin.x),
                                                                          XpcValue::real(f.origin.y),
                                                                          XpcValue::real(f.size.width),
                                                                          XpcValue::real(f.size.height)})}}));
        if (e.activationPoint)
            out.set("AXActivationPoint",
                    XpcValue::dictionary({{"point", XpcValue::array({XpcValue::real(e.activationPoint->x),
                                                                     XpcValue::real(e.activationPoint->y)})}}));
        auto children = XpcValue::array();
        for (auto child : e.children)
            children.append(XpcValue::dictionary({{"element", reference(child, childrenWithAttributes)}}));
        out.set("AXChildren", std::move(children));
        // Passing false stops the walk here; with attributes, parent and child would include each
        // other without end.
        if (e.parent) out.set("AXParent", XpcValue::dictionary({{"element", reference(*e.parent, false)}}));
        if (index == 0 && s_.focused)
            out.set("AXFocusedUIElement", XpcValue::dictionary({{"element", reference(*s_.focused, false)}}));
        return out;
    }

    const AccessibilitySnapshot& s_;
    bool inline_;
};

}  // namespace

XpcValue accessibilityAnswer(const AccessibilitySnapshot& snapshot, const XpcValue& request) {
    return Answerer(snapshot).answer(request);
}

XpcValue accessibilityAnswer(const VirtualDevice& device, const XpcValue& request) {
    const auto displayId = request["displayId"].asInt64().value_or(0);
    // Checked before the narrowing cast, which would turn 4294967296 into 0 and so name another
    // display.
    if (displayId < 0 || displayId > 0xFFFFFFFF) return XpcValue::dictionary();
    return accessibilityAnswer(device.accessibilitySnapshot(static_cast<std::uint32_t>(displayId)), request);
}

}  // namespace tolvane::simdevice
