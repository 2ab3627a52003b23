#include "accessibility/AccessibilityTree.h"

#include <charconv>
#include <set>

#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

std::string lowercasedLabel(const AccessibilityTree::Node& node) {
    return node.label ? text::lowercased(*node.label) : std::string();
}

// A run of ASCII digits as an integer; none for other digits or too many.
std::optional<std::int64_t> wholeNumber(const std::optional<std::string>& digits) {
    if (!digits || digits->empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = digits->data() + digits->size();
    const auto [stop, error] = std::from_chars(digits->data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// "2 of 3", "page 2 / 3": the first two runs of digits.
std::optional<std::pair<std::int64_t, std::int64_t>> pageNumbers(const std::string& value) {
    static const text::Regex twoNumbers(R"((\d+)\D+(\d+))");
    const auto match = twoNumbers.firstMatch(value);
    if (!match) return std::nullopt;
    const auto page = wholeNumber(match->groups[1]);
    const auto count = wholeNumber(match->groups[2]);
    if (!page || !count) return std::nullopt;
    return std::make_pair(*page, *count);
}

}  // namespace

const std::set<std::string, std::less<>>& AccessibilityTree::rotationLockSwitchLabels() {
    static const std::set<std::string, std::less<>> labels{"lock rotation", "rotation lock", "orientation lock",
                                                           "portrait orientation lock"};
    return labels;
}

const std::set<std::string, std::less<>>& AccessibilityTree::controlCenterIdentifiers() {
    static const std::set<std::string, std::less<>> identifiers{
        "orientation-lock", "airplane-button",  "airdrop-button", "wifi-button", "cc-brightness-slider",
        "cc-volume-slider", "focus-module",     "Page control adjustable"};
    return identifiers;
}

std::optional<AccessibilityTree::Node> AccessibilityTree::rotationLockToggle() const {
    for (const auto& node : nodes)
        if (node.identifier == "orientation-lock") return node;
    for (const auto& node : nodes)
        if ((node.type == "Switch" || node.type == "Button") && rotationLockSwitchLabels().count(lowercasedLabel(node)))
            return node;
    return std::nullopt;
}

bool AccessibilityTree::showsRotationLocked() const {
    for (const auto& node : nodes) {
        if (node.identifier == "lock.rotation") return true;
        const auto label = lowercasedLabel(node);
        if (label == "orientation locked" || label == "portrait orientation locked") return true;
    }
    return false;
}

bool AccessibilityTree::showsControlCenter() const {
    if (rotationLockToggle()) return true;
    for (const auto& node : nodes) {
        if (node.identifier && controlCenterIdentifiers().count(*node.identifier)) return true;
        if (node.type == "Button" && node.label == "Add Controls") return true;
    }
    return false;
}

bool AccessibilityTree::showsAndroidShade() const {
    return !nodes.empty() && nodes.front().type == "Application" && nodes.front().identifier == "com.android.systemui";
}

std::optional<AccessibilityTree::PageControl> AccessibilityTree::pageControl() const {
    std::vector<const Node*> candidates;
    for (const auto& node : nodes)
        if (node.type == "PageIndicator" || node.identifier == "Page control adjustable") candidates.push_back(&node);
    for (const auto& node : nodes)
        if (node.type == "Adjustable" && !node.identifier) candidates.push_back(&node);
    for (const auto* node : candidates) {
        if (!node->frame) continue;
        const Rect frame = interfaceRect(*node->frame);
        if (!(frame.size.height > frame.size.width) || !node->value) continue;
        const auto numbers = pageNumbers(*node->value);
        if (!numbers) continue;
        const auto [page, count] = *numbers;
        if (count >= 2 && page >= 1 && page <= count) return PageControl{page, count, frame};
    }
    return std::nullopt;
}

std::optional<Point> AccessibilityTree::controlCenterFirstPage() const {
    const auto control = pageControl();
    if (!control || control->page < 2) return std::nullopt;
    const Rect& frame = control->frame;
    const double y = frame.minY() + frame.size.height / (2.0 * static_cast<double>(control->pageCount));
    return normalizedPoint({frame.midX(), y});
}

}  // namespace tolvane
