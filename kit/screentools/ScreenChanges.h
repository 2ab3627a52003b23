#pragma once
// What changed between two readings of one device's screen: elements whose
// state changed, that moved, came or went, and whether the keyboard came or
// went. Elements are matched by their identity, type and label, the first
// of the earlier reading with the same three for each of the later one.
// Whether the refs of the earlier listing still name the same elements, and
// whether it is another screen altogether, say if the changes can stand for
// the whole new listing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"

namespace tolvane {

struct ScreenChanges {
    struct Change {
        enum class Kind { changed, added, removed, moved };
        Kind kind = Kind::changed;
        std::string was;  // changed: the element's state in the earlier reading
        AccessibilityTree::Node node;  // the later reading's, or the earlier one's when removed
        bool operator==(const Change&) const = default;
    };

    // A pure comparison of an earlier and a later reading, for a screen of
    // that size in points.
    ScreenChanges(const AccessibilityTree& from, const AccessibilityTree& to, Size screen);

    // Changed, moved and added elements in the later reading's order, then
    // removed ones in the earlier reading's order.
    std::vector<Change> changes;
    std::int64_t unchanged = 0;
    // true: a keyboard came up; false: it went away; none: no change.
    std::optional<bool> keyboardShown;
    // Another app, or mostly other elements.
    bool isNewScreen = false;
    // Every matched element kept its index.
    bool refsKept = true;

    // One line for the keyboard when it came or went, then one per change,
    // each built on the element's listing row.
    std::vector<std::string> lines() const;

    // The elements compared: those on the screen, but neither applications
    // nor keyboard keys.
    static std::vector<AccessibilityTree::Node> comparedNodes(const AccessibilityTree& tree, Size screen);
    // "on"/"off" or the value (when no label says it already), then
    // "selected", "disabled", "focused"; empty for a plain element.
    static std::string state(const AccessibilityTree::Node& node);
};

}  // namespace tolvane
