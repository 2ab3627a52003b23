/*
 * Answers questions about one reading of the screen: what may spoil a press at a point, which
 * texts and elements are visible, and which small areas of the picture should show text. The press
 * decision compares the element with the other pressable ones, using the tree's parent links to
 * leave out relatives and other processes. The area search takes leaf elements with text, clips
 * them to the picture and thins them out to a limit. None of these methods changes the tree.
 */
#include "accessibility/AccessibilityTree.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tolvane {

namespace {

bool isPressableKey(const AccessibilityTree::Node& node) {
    return node.type == "Key" || node.hasTrait("Keyboard Key");
}

// What a touch presses: a pressable type, or anything that carries the
// button or link trait.
bool isPressable(const AccessibilityTree::Node& node) {
    return AccessibilityTree::pressableTypes().count(node.type) > 0 || node.hasTrait("Button") ||
           node.hasTrait("Link");
}

double rectArea(const Rect& rect) { return rect.width() * rect.height(); }

}  // namespace

const std::set<std::string, std::less<>>& AccessibilityTree::pressableTypes() {
    static const std::set<std::string, std::less<>> types{"Button", "Link", "Switch",   "Toggle", "CheckBox",
                                                          "Cell",   "Tab",  "MenuItem", "Icon"};
    return types;
}

// Null for each reason other than being covered. The pointer comes from the value held in this
// reason, so do not keep it longer than the reason.
const AccessibilityTree::Node* AccessibilityTree::PressReason::coveredBy() const {
    const auto* covered = std::get_if<Covered>(&value);
    return covered ? &covered->by : nullptr;
}

std::size_t AccessibilityTree::PressReason::hashValue() const {
    const auto* by = coveredBy();
    // The variant's index goes into the hash, so that reasons without a covering node still differ
    // by kind.
    return by ? hashFields(value.index(), *by) : hashFields(value.index());
}

// None means there is nothing to report. Keyboard keys are never judged. A covering element is
// reported before a small size, and the first one in tree order is named.
std::optional<AccessibilityTree::PressReason> AccessibilityTree::pressReason(const Node& element, Point point) const {
    if (!element.isEnabled || element.isApplication() || isPressableKey(element) || !isPressable(element) ||
        !element.frame || element.frame->isEmpty())
        return std::nullopt;
    const auto owner = processID(element);
    const double elementArea = rectArea(*element.frame);
    for (const auto& other : nodes) {
        // A node that carries a pid of its own is passed over; the others are compared below by
        // the pid they inherit.
        if (other.index == element.index || !other.isEnabled || other.pid) continue;
        if (other.type == "Application" || isPressableKey(other) || !isPressable(other)) continue;
        // Only a strictly larger element at the point counts: a bar of 200 by 50 (10000) over a
        // button of 40 by 40 (1600) does, one of equal area does not.
        if (!other.frame || !other.frame->contains(point) || !(rectArea(*other.frame) > elementArea)) continue;
        // A relative is not in the way: a cell that holds a switch contains the switch's point as
        // well. These walks up the tree come after the cheaper tests.
        if (processID(other) != owner || isAncestor(other, element) || isAncestor(element, other)) continue;
        return PressReason::covered(other);
    }
    // One short side is enough: 60 by 30 is small, 44 by 44 is not.
    if (element.frame->width() < 44 || element.frame->height() < 44) return PressReason::small();
    return std::nullopt;
}

// Label and value are separate entries in tree order, and repeated texts stay.
std::vector<std::string> AccessibilityTree::texts(Size screen) const {
    std::vector<std::string> result;
    for (const auto& node : nodes) {
        if (node.isApplication() || !node.isVisible(screen)) continue;
        if (node.label) result.push_back(*node.label);
        if (node.value) result.push_back(*node.value);
    }
    return result;
}

bool AccessibilityTree::hasElements(Size screen) const {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const Node& node) { return !node.isApplication() && node.isVisible(screen); });
}

std::vector<Rect> AccessibilityTree::inkProbes(Size screen, std::int64_t limit,
                                               const std::function<Rect(const Rect&)>& place) const {
    // Written as a negated comparison so that NaN is refused too.
    if (!(screen.width > 0) || !(screen.height > 0)) return {};
    std::set<std::int64_t> parents;
    for (const auto& node : nodes)
        if (node.parent) parents.insert(*node.parent);
    const Rect picture(0, 0, screen.width, screen.height);
    // A quarter of the screen: 400 by 800 allows up to 80000. A larger element is left out.
    const double largest = screen.width * screen.height * 0.25;
    std::vector<Rect> probes;
    for (const auto& node : nodes) {
        // Only leaves are probed, since a container's frame also takes in its children. Images are
        // passed over even if they have a label, which need not be drawn.
        if (node.isApplication() || parents.count(node.index) || node.type == "Image" || !node.frame) continue;
        if ((!node.label || node.label->empty()) && (!node.value || node.value->empty())) continue;
        // An empty place function falls back to interfaceRect.
        const Rect placed = place ? place(*node.frame) : interfaceRect(*node.frame);
        const Rect shown = placed.intersection(picture);
        if (shown.isNull()) continue;
        if (shown.size.width >= 3 && shown.size.height >= 3 && rectArea(shown) <= largest) probes.push_back(shown);
    }
    const auto count = static_cast<std::int64_t>(probes.size());
    if (limit >= count) return probes;
    if (limit <= 0) return {};
    // Spread evenly over the screen's elements rather than the first ones.
    std::vector<Rect> spread;
    spread.reserve(static_cast<std::size_t>(limit));
    // Ten probes and a limit of 4 give positions 0, 2, 5 and 7. As limit is below count here, no
    // position comes twice.
    for (std::int64_t i = 0; i < limit; ++i) spread.push_back(probes[static_cast<std::size_t>(i * count / limit)]);
    return spread;
}

// Maps two opposite corners and scales the results by the engine's size. A turn can swap the
// corners, so the smaller coordinates give the origin and the absolute differences give the size.
Rect AccessibilityTree::pictureRect(const Rect& rect, std::optional<std::int64_t> engineTurns, Size engineSize) const {
    const auto p = touchPoint({rect.minX(), rect.minY()}, engineTurns, engineSize);
    const auto q = touchPoint({rect.maxX(), rect.maxY()}, engineTurns, engineSize);
    return Rect(std::min(p.x, q.x) * engineSize.width, std::min(p.y, q.y) * engineSize.height,
                std::fabs(p.x - q.x) * engineSize.width, std::fabs(p.y - q.y) * engineSize.height);
}

}  // namespace tolvane
