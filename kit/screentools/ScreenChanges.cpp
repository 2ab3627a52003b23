/*
 * Compares two readings of a screen and sorts the differences into changed, moved, added and
 * removed elements. The constructor does the work in one pass: it filters both readings with
 * comparedNodes, pairs elements by MatchKey, judges a pair by state first and by position second,
 * and treats unpaired earlier elements as removed. From the same counts it decides whether this is
 * another screen. lines() only turns the stored result into text, so it can be called at any time
 * afterwards.
 */
#include "screentools/ScreenChanges.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "foundation/Hashing.h"

namespace tolvane {

namespace {

using Node = AccessibilityTree::Node;

// How an element of one reading is found in the other.
struct MatchKey {
    std::string id;
    std::string type;
    std::optional<std::string> label;
    bool operator==(const MatchKey&) const = default;
    // Must cover no field that operator== ignores, or equal keys could land in different buckets
    // and never pair up.
    std::size_t hashValue() const {
        std::size_t seed = 0;
        hashInto(seed, id);
        hashInto(seed, type);
        hashInto(seed, label);
        return seed;
    }
};

struct MatchKeyHash {
    std::size_t operator()(const MatchKey& key) const { return key.hashValue(); }
};

MatchKey keyOf(const Node& node) { return {node.objectID, node.type, node.label}; }

// Less than this much movement is the reading's own jitter, not a move.
constexpr double smallestMove = 2;

bool movedBetween(const Node& earlier, const Node& later) {
    if (!earlier.frame || !later.frame) return false;
    // Standardized frames have their origin at the minimum corner, so corners compare like with
    // like. A shift of 1 across and 1 down is about 1.41 points and is ignored; 2 across counts as
    // a move.
    const Rect a = earlier.frame->standardized(), b = later.frame->standardized();
    return std::hypot(a.minX() - b.minX(), a.minY() - b.minY()) >= smallestMove ||
           std::fabs(a.width() - b.width()) >= smallestMove;
}

// The process of the reading's first application element.
std::optional<std::int64_t> appProcess(const AccessibilityTree& tree) {
    for (const auto& node : tree.nodes)
        if (node.isApplication()) return node.pid;
    return std::nullopt;
}

}  // namespace

std::vector<Node> ScreenChanges::comparedNodes(const AccessibilityTree& tree, Size screen) {
    std::vector<Node> compared;
    for (const auto& node : tree.nodes) {
        // Keys would flood the result whenever the keyboard appears; the constructor reports the
        // keyboard as a whole through keyboardShown instead.
        if (node.isApplication() || node.type == "Key" || node.hasTrait("Keyboard Key")) continue;
        if (node.isVisible(screen)) compared.push_back(node);
    }
    return compared;
}

std::string ScreenChanges::state(const Node& node) {
    std::vector<std::string> parts;
    if (const auto on = node.isOn())
        parts.emplace_back(*on ? "on" : "off");
    else if (node.value && (!node.label || *node.label != *node.value))
        parts.push_back("value=\"" + *node.value + "\"");
    if (node.isSelected) parts.emplace_back("selected");
    if (!node.isEnabled) parts.emplace_back("disabled");
    if (node.isFocused) parts.emplace_back("focused");
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

ScreenChanges::ScreenChanges(const AccessibilityTree& from, const AccessibilityTree& to, Size screen) {
    const auto earlier = comparedNodes(from, screen);
    const auto later = comparedNodes(to, screen);

    std::unordered_map<MatchKey, std::deque<const Node*>, MatchKeyHash> groups;
    // The queues point into `earlier`, so that vector must stay unchanged until the removed
    // elements have been copied out.
    for (const auto& node : earlier) groups[keyOf(node)].push_back(&node);

    std::int64_t added = 0, moved = 0;
    for (const auto& node : later) {
        auto group = groups.find(keyOf(node));
        // A queue stays in the map after its last element is taken. With three equal rows before
        // and four now, three pair up in reading order and the fourth is added.
        if (group == groups.end() || group->second.empty()) {
            changes.push_back({Change::Kind::added, {}, node});
            ++added;
            continue;
        }
        const Node& partner = *group->second.front();
        group->second.pop_front();
        if (partner.index != node.index) refsKept = false;
        // State wins over position: an element that did both is listed as changed and doesn't
        // count towards `moved`.
        if (auto was = state(partner); was != state(node)) {
            changes.push_back({Change::Kind::changed, std::move(was), node});
        } else if (movedBetween(partner, node)) {
            changes.push_back({Change::Kind::moved, {}, node});
            ++moved;
        } else {
            ++unchanged;
        }
    }

    std::vector<const Node*> gone;
    for (const auto& [key, group] : groups) gone.insert(gone.end(), group.begin(), group.end());
    // The map's iteration order is unspecified; sorting by index restores the earlier reading's
    // order.
    std::sort(gone.begin(), gone.end(), [](const Node* a, const Node* b) { return a->index < b->index; });
    for (const auto* node : gone) changes.push_back({Change::Kind::removed, {}, *node});
    const auto removed = static_cast<std::int64_t>(gone.size());

    const bool keyboardBefore = from.keyboard(screen).has_value();
    const bool keyboardAfter = to.keyboard(screen).has_value();
    if (keyboardBefore != keyboardAfter) keyboardShown = keyboardAfter;

    const auto processBefore = appProcess(from), processAfter = appProcess(to);
    isNewScreen = processBefore != processAfter || from.appName() != to.appName();
    if (!isNewScreen) {
        // A moved element counts once in each reading.
        const auto total = static_cast<std::int64_t>(earlier.size() + later.size());
        // New when over two thirds of both readings differ. With 10 elements each, 7 replaced
        // gives 40 < 42, a new screen; 6 replaced gives 40 < 36, the same one.
        isNewScreen = total > 0 && 2 * total < 3 * (added + removed + 2 * moved);
    }
}

std::vector<std::string> ScreenChanges::lines() const {
    std::vector<std::string> lines;
    if (keyboardShown)
        lines.emplace_back(*keyboardShown ? "The on-screen keyboard came up." : "The on-screen keyboard went away.");
    for (const auto& change : changes) {
        const std::string row = change.node.rowText(change.node.isControl());
        switch (change.kind) {
        case Change::Kind::added: lines.push_back("+ " + row); break;
        case Change::Kind::removed: {
            // The ref named the element in the earlier listing only.
            const auto blank = row.find(' ');
            lines.push_back("- " + (blank == std::string::npos ? std::string() : row.substr(blank + 1)));
            break;
        }
        case Change::Kind::moved: lines.push_back("~ " + row + " (moved)"); break;
        case Change::Kind::changed:
            lines.push_back("~ " + row + " (was " + (change.was.empty() ? "plain" : change.was) + ")");
            break;
        }
    }
    return lines;
}

}  // namespace tolvane
