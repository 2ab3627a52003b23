#include "simulator/SimulatorAccessibilityTree.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

using SimulatorAccessibility::Element;

constexpr std::uint64_t textEntryTrait = std::uint64_t{1} << 18;

bool contains(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

// The parent index when it names an earlier element.
std::optional<std::int64_t> earlierParent(const Element& element, std::size_t index) {
    if (element.parent && *element.parent >= 0 && static_cast<std::size_t>(*element.parent) < index)
        return element.parent;
    return std::nullopt;
}

// A child's id is its parent's id, "/" and its place among that parent's
// children; any other element is a root named by its own index.
std::vector<std::string> pathIds(const std::vector<Element>& elements) {
    std::vector<std::string> ids;
    std::vector<std::size_t> childrenSeen(elements.size(), 0);
    ids.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (auto parent = earlierParent(elements[i], i)) {
            const auto p = static_cast<std::size_t>(*parent);
            ids.push_back(ids[p] + "/" + std::to_string(childrenSeen[p]++));
        } else {
            ids.push_back(std::to_string(i));
        }
    }
    return ids;
}

// A whole number written in decimal, with an optional sign and nothing else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

bool entersText(const std::string& type) {
    return type == "TextField" || type == "SecureTextField" || type == "SearchField" || type == "TextView" ||
           type == "ComboBox";
}

// An application frame that is the screen turned on its side, at the
// origin, is put upright; any other frame stays.
std::optional<Rect> uprightApplicationFrame(const std::optional<Rect>& frame, const std::optional<Size>& screen) {
    if (!frame || !screen) return frame;
    const double w = screen->width, h = screen->height;
    if (!(w > 0 && h > 0 && std::fabs(w - h) > 2)) return frame;
    if (std::fabs(frame->size.width - h) <= 2 && std::fabs(frame->size.height - w) <= 2 && frame->origin.x == 0 &&
        frame->origin.y == 0)
        return Rect(0, 0, w, h);
    return frame;
}

AccessibilityTree::Node node(const Element& e, std::size_t i, const std::string& pathId, bool focusEngine,
                             const std::optional<Size>& screen) {
    AccessibilityTree::Node n;
    n.index = static_cast<std::int64_t>(i);
    n.parent = earlierParent(e, i);
    n.depth = e.depth;
    n.objectID = pathId + " " + e.role.value_or("");
    n.type = i == 0 && e.role == "AXApplication" ? std::string("Application") : SimulatorAccessibility::typeName(e);

    std::optional<std::int64_t> headingLevel = e.headingLevel;
    bool headingFromValue = false;
    if (!headingLevel && e.role == "AXHeading" && e.value) {
        if (auto level = wholeNumber(*e.value); level && *level >= 1 && *level <= 6) {
            headingLevel = level;
            headingFromValue = true;
        }
    }
    const bool labelFromValue = !e.label && n.type == "StaticText";
    n.label = labelFromValue ? e.value : e.label;
    const bool radioState = e.role == "AXRadioButton" && (e.value == "0" || e.value == "1");
    if (!radioState && !headingFromValue && !labelFromValue) n.value = e.value;
    n.identifier = e.identifier;
    n.hint = e.help;
    n.placeholder = e.placeholder;
    n.url = e.url;

    if (e.traits) {
        n.traits = SimulatorAccessibility::traitNames(*e.traits);
    } else {
        if (e.role == "AXHeading") n.traits.emplace_back("Header");
        if (n.type == "Button") n.traits.emplace_back("Button");
        if (e.isSelected) n.traits.emplace_back("Selected");
        if (!e.isEnabled) n.traits.emplace_back("Not Enabled");
    }

    n.frame = i == 0 ? uprightApplicationFrame(e.frame, screen) : e.frame;
    if (i > 0) n.activationPoint = e.activationPoint;
    n.isEnabled = e.isEnabled && !contains(n.traits, "Not Enabled");
    n.isSelected = e.isSelected || contains(n.traits, "Selected");
    n.isFocused = e.isFocused && (entersText(n.type) || (e.traits && (*e.traits & textEntryTrait)) ||
                                  (i > 0 && focusEngine));
    n.headingLevel = headingLevel;
    if (i == 0) n.pid = e.pid;
    return n;
}

}  // namespace

AccessibilityTree accessibilityTree(const SimulatorAccessibility::Reading& reading, std::uint64_t generation,
                                    std::optional<Size> screen, double receivedAt, bool focusEngine) {
    AccessibilityTree tree;
    const auto ids = pathIds(reading.elements);
    tree.nodes.reserve(reading.elements.size());
    for (std::size_t i = 0; i < reading.elements.size(); ++i)
        tree.nodes.push_back(node(reading.elements[i], i, ids[i], focusEngine, screen));
    tree.generation = generation;
    tree.isFull = true;
    tree.receivedAt = receivedAt;
    tree.asOf = receivedAt;
    tree.truncated = reading.truncated;
    tree.interfaceOrientation = std::nullopt;
    tree.isLikelyStale = false;
    tree.idsArePlaces = true;
    tree.isCovered = false;
    tree.displaySize = std::nullopt;
    tree.displayTurns = std::nullopt;
    return tree;
}

}  // namespace tolvane
