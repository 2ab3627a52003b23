// The accessibility server: answers the translator's requests from a
// snapshot of what the device shows. Every element it names carries its
// attributes and those of everything below it, so a whole reading costs the
// reader one request for the app in front and one per hit test.
#include <fmt/format.h>

#include "AccessibilitySnapshot.h"
#include "DeviceServices.h"
#include "VirtualDevice.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;

XpcValue reference(const AccessibilityElement& element) {
    return XpcValue::dictionary({{"pid", XpcValue::int64(element.pid)},
                                 {"objectID", XpcValue::uint64(element.objectID)}});
}

XpcValue pointValue(Point point) {
    return XpcValue::dictionary(
        {{"point", XpcValue::array({XpcValue::real(point.x), XpcValue::real(point.y)})}});
}

// How many elements one answer describes with their attributes: past it,
// elements go as bare references that the reader asks about on their own,
// so a screen of thousands of elements never makes a frame too large.
constexpr std::size_t describedPerAnswer = 500;

XpcValue described(const AccessibilitySnapshot& snapshot, std::size_t index, std::size_t& budget);

XpcValue attributesOf(const AccessibilitySnapshot& snapshot, std::size_t index, std::size_t& budget) {
    const auto& element = snapshot.elements[index];
    XpcValue attributes = XpcValue::dictionary();
    auto text = [&](const char* name, const std::string& value) {
        if (!value.empty()) attributes.set(name, XpcValue::string(value));
    };
    text("AXRole", element.role);
    text("AXSubrole", element.subrole);
    text("AXDescription", element.label);
    text("AXValue", element.value);
    text("AXIdentifier", element.identifier);
    text("AXHelp", element.help);
    text("AXPlaceholderValue", element.placeholder);
    if (!element.url.empty()) attributes.set("AXURL", XpcValue::dictionary({{"url", XpcValue::string(element.url)}}));
    attributes.set("AXEnabled", XpcValue::boolean(element.enabled));
    attributes.set("AXSelected", XpcValue::boolean(element.selected));
    attributes.set("AXFocused", XpcValue::boolean(element.focused));
    if (element.automationType) attributes.set("AXAutomationType", XpcValue::int64(*element.automationType));
    if (element.traits) attributes.set("AXTraits", XpcValue::uint64(*element.traits));
    if (element.headingLevel > 0) attributes.set("AXHeadingLevel", XpcValue::int64(element.headingLevel));
    const auto& f = element.frame;
    attributes.set("AXFrame", XpcValue::dictionary({{"rect", XpcValue::array({XpcValue::real(f.origin.x),
                                                                            XpcValue::real(f.origin.y),
                                                                            XpcValue::real(f.size.width),
                                                                            XpcValue::real(f.size.height)})}}));
    if (element.activationPoint) attributes.set("AXActivationPoint", pointValue(*element.activationPoint));
    XpcValue children = XpcValue::array();
    for (auto child : element.children)
        children.append(XpcValue::dictionary({{"element", described(snapshot, child, budget)}}));
    attributes.set("AXChildren", std::move(children));
    if (element.parent)
        attributes.set("AXParent", XpcValue::dictionary({{"element", reference(snapshot.elements[*element.parent])}}));
    if (index == 0 && snapshot.focused)
        attributes.set("AXFocusedUIElement",
                       XpcValue::dictionary({{"element", reference(snapshot.elements[*snapshot.focused])}}));
    return attributes;
}

// An element with its attributes and, below it, its subtree, as far as the
// answer's budget goes. Each level nests four values deep on the wire, so
// the budget also keeps a deep tree inside the wire's nesting limit.
XpcValue described(const AccessibilitySnapshot& snapshot, std::size_t index, std::size_t& budget) {
    XpcValue element = reference(snapshot.elements[index]);
    if (budget > 0) {
        --budget;
        element.set("attributes", attributesOf(snapshot, index, budget));
    }
    return element;
}

XpcValue answer(const AccessibilitySnapshot& snapshot, std::size_t index) {
    std::size_t budget = describedPerAnswer;
    return XpcValue::dictionary({{"element", described(snapshot, index, budget)}});
}

class AccessibilitySession : public ServiceSession {
public:
    explicit AccessibilitySession(VirtualDevice& device) : device_(device) {}

    std::optional<XpcValue> handle(const XpcValue& message, bool request) override {
        if (!request) badMessage("an accessibility request sent without waiting for its answer");
        const auto& kind = fields::string(message, "request");
        if (kind == "frontmostApplication") {
            auto snapshot = device_.accessibilitySnapshot(display(message));
            if (snapshot.elements.empty()) return XpcValue::dictionary();
            return answer(snapshot, 0);
        }
        if (kind == "attributes") {
            const auto& element = fields::dictionary(message, "element");
            auto objectID = fields::uint64(element, "objectID");
            auto snapshot = device_.accessibilitySnapshot(0);
            auto index = snapshot.indexOf(objectID);
            if (!index) return XpcValue::dictionary();  // gone since: no answer
            std::size_t budget = describedPerAnswer;
            return XpcValue::dictionary({{"attributes", attributesOf(snapshot, *index, budget)}});
        }
        if (kind == "hitTest") {
            auto* point = message["point"].asArray();
            if (!point || point->size() != 2 || !(*point)[0].asDouble() || !(*point)[1].asDouble())
                badMessage("\"point\" is not two doubles");
            auto snapshot = device_.accessibilitySnapshot(display(message));
            auto index = snapshot.hitTest(Point{*(*point)[0].asDouble(), *(*point)[1].asDouble()});
            if (!index) return XpcValue::dictionary();
            return answer(snapshot, *index);
        }
        badMessage(fmt::format("an unknown request {}", kind));
    }

private:
    static std::uint32_t display(const XpcValue& message) {
        auto id = message["displayId"].asInt64();
        return id && *id > 0 ? static_cast<std::uint32_t>(*id) : 0;
    }

    VirtualDevice& device_;
};

}  // namespace

std::unique_ptr<ServiceSession> makeAccessibilitySession(VirtualDevice& device) {
    return std::make_unique<AccessibilitySession>(device);
}

}  // namespace tolvane::simdevice
