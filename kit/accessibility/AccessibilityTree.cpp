#include "accessibility/AccessibilityTree.h"

#include <algorithm>
#include <cmath>

#include "foundation/Text.h"

namespace tolvane {

namespace {

bool sameFrame(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->standardized() == b->standardized();
}

// Adding 0 makes -0 into 0, so both hash alike as they compare alike.
std::size_t coordinateHash(double value) { return std::hash<double>{}(value + 0.0); }

std::size_t frameHash(const std::optional<Rect>& frame) {
    if (!frame) return 0;
    const Rect r = frame->standardized();
    return hashFields(coordinateHash(r.origin.x), coordinateHash(r.origin.y), coordinateHash(r.size.width),
                      coordinateHash(r.size.height));
}

std::size_t pointHash(const std::optional<Point>& point) {
    if (!point) return 0;
    return hashFields(coordinateHash(point->x), coordinateHash(point->y));
}

}  // namespace

bool AccessibilityTree::Node::operator==(const Node& other) const {
    return index == other.index && parent == other.parent && depth == other.depth && objectID == other.objectID &&
           type == other.type && label == other.label && value == other.value && identifier == other.identifier &&
           hint == other.hint && placeholder == other.placeholder && url == other.url && traits == other.traits &&
           sameFrame(frame, other.frame) && activationPoint == other.activationPoint &&
           isEnabled == other.isEnabled && isSelected == other.isSelected && isFocused == other.isFocused &&
           headingLevel == other.headingLevel && pid == other.pid;
}

std::size_t AccessibilityTree::Node::hashValue() const {
    return hashFields(index, parent, depth, objectID, type, label, value, identifier, hint, placeholder, url, traits,
                      frame.has_value(), frameHash(frame), activationPoint.has_value(), pointHash(activationPoint),
                      isEnabled, isSelected, isFocused, headingLevel, pid);
}

std::string AccessibilityTree::Node::ref() const { return "e" + std::to_string(index + 1); }

bool AccessibilityTree::Node::hasTrait(std::string_view trait) const {
    return std::find(traits.begin(), traits.end(), trait) != traits.end();
}

bool AccessibilityTree::Node::isApplication() const { return pid.has_value() || type == "Application"; }

std::optional<Point> AccessibilityTree::Node::usableActivationPoint() const {
    if (!activationPoint || !std::isfinite(activationPoint->x) || !std::isfinite(activationPoint->y))
        return std::nullopt;
    if (!frame || frame->size.width == 0 || frame->size.height == 0) return activationPoint;
    const auto& p = *activationPoint;
    if (p.x >= frame->minX() - 1 && p.x < frame->maxX() + 1 && p.y >= frame->minY() - 1 && p.y < frame->maxY() + 1)
        return activationPoint;
    return std::nullopt;
}

std::optional<Point> AccessibilityTree::Node::tapPoint() const {
    if (auto point = usableActivationPoint()) return point;
    if (frame) return frame->center();
    return std::nullopt;
}

std::optional<bool> AccessibilityTree::Node::isOn() const {
    if (type != "Switch" && type != "Toggle" && type != "CheckBox") return std::nullopt;
    if (value == "1") return true;
    if (value == "0") return false;
    return std::nullopt;
}

bool AccessibilityTree::Node::isControl() const {
    if (isApplication()) return false;
    if (containerTypes().count(type)) return true;
    if (type == "Image" || type == "Icon") return hasTrait("Button") || hasTrait("Link");
    return controlTypes().count(type) || hasTrait("Button") || hasTrait("Link") ||
           hasTrait("Adjustable");
}

const std::set<std::string, std::less<>>& AccessibilityTree::containerTypes() {
    static const std::set<std::string, std::less<>> types{"ScrollView", "Table",   "CollectionView",
                                                          "WebView",    "Outline", "Browser"};
    return types;
}

const std::set<std::string, std::less<>>& AccessibilityTree::controlTypes() {
    static const std::set<std::string, std::less<>> types{
        "Button",      "Cell",      "Link",        "Switch",          "Toggle",      "CheckBox",
        "RadioButton", "TextField", "SecureTextField", "SearchField", "TextView",    "Key",
        "Tab",         "MenuItem",  "MenuButton",  "PopUpButton",     "SegmentedControl", "Slider",
        "Stepper",     "Adjustable", "Icon",       "Image",           "Picker",      "PickerWheel"};
    return types;
}

AccessibilityTree::AccessibilityTree(std::vector<Node> nodes, std::uint64_t generation, bool isFull,
                                     double receivedAt, std::optional<double> asOf, std::int64_t truncated,
                                     std::optional<std::int64_t> interfaceOrientation)
    : nodes(std::move(nodes)),
      generation(generation),
      isFull(isFull),
      receivedAt(receivedAt),
      asOf(asOf.value_or(receivedAt)),
      truncated(truncated),
      interfaceOrientation(interfaceOrientation) {}

std::optional<AccessibilityTree::Node> AccessibilityTree::node(std::string_view ref) const {
    const auto text = text::lowercased(text::trimmedSpacesAndTabs(ref));
    if (text.size() < 2 || text.front() != 'e') return std::nullopt;
    std::size_t number = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Past the node count the number names nothing, however long it goes on.
        if (number <= nodes.size()) number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    if (number < 1 || number > nodes.size()) return std::nullopt;
    return nodes[number - 1];
}

std::optional<AccessibilityTree::Node> AccessibilityTree::counterpart(const Node& of, bool inPlace) const {
    return counterpart(of, nodes, inPlace);
}

std::optional<AccessibilityTree::Node> AccessibilityTree::counterpart(const Node& of, std::span<const Node> among,
                                                                      bool inPlace) const {
    if (!idsArePlaces) {
        for (const auto& candidate : among)
            if (candidate.objectID == of.objectID) return candidate;
        if (inPlace)
            for (const auto& candidate : among)
                if (candidate.type == of.type && sameFrame(candidate.frame, of.frame)) return candidate;
        return std::nullopt;
    }
    std::vector<const Node*> kept;
    for (const auto& candidate : among)
        if (candidate.type == of.type && candidate.label == of.label) kept.push_back(&candidate);
    const bool labelled = of.label && !of.label->empty();
    for (const auto* candidate : kept) {
        if (candidate->objectID != of.objectID) continue;
        if (labelled || sameFrame(candidate->frame, of.frame)) return *candidate;
        break;
    }
    const Node* inFrame = nullptr;
    std::size_t framed = 0;
    for (const auto* candidate : kept)
        if (sameFrame(candidate->frame, of.frame) && framed++ == 0) inFrame = candidate;
    if (framed == 1) return *inFrame;
    if (labelled && kept.size() == 1) return *kept.front();
    return std::nullopt;
}

std::optional<std::string> AccessibilityTree::appName() const {
    for (const auto& node : nodes)
        if (node.isApplication()) return node.label;
    return std::nullopt;
}

bool AccessibilityTree::isCoveredGiven(const std::vector<bool>& drawn) {
    if (drawn.size() < 2) return false;
    const auto inked = static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), true));
    return inked * 4 <= drawn.size();
}

}  // namespace tolvane
