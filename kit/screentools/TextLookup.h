#pragma once
// Finding a text on a device's current screen, for the tools that act on or
// wait for what the screen says: the elements of the accessibility tree whose
// label, value, identifier or placeholder match, else the lines of text read
// off the screen picture when the tree can't answer. Beside it, the refusal
// of a text that names several elements, and the first place a text shows.
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "engine/UIElementInfo.h"
#include "foundation/Geometry.h"
#include "toolbase/ToolHelpers.h"

namespace tolvane {

class DeviceEngine;
class TolvaneError;

namespace TolvaneTools {

// What a look-up found.
struct Lookup {
    // The reading searched; none when the engine gave none, or only one that
    // was likely stale or had something drawn over it.
    std::optional<AccessibilityTree> tree;
    // Its elements that match equally best, in the tree's order; empty when
    // the picture was searched.
    std::vector<AccessibilityTree::Node> treeMatches;
    // The matching lines read off the picture; empty when the tree answered.
    std::vector<UIElementInfo> textMatches;
    // The texts on screen: the reading's, else those of every line read.
    std::vector<std::string> screen;
    // False only when the picture was searched while the device was still
    // describing the screen.
    bool isComplete = true;
};

// The text on the engine's current screen. A search narrowed by type, by an
// element to look within or by a mode other than best answers from the tree
// alone; an unnarrowed one reads the picture when the tree has no match.
// Throws the refusal for a `within` element that is gone, and the errors of
// the engine's screen size and picture; a failed tree read only sends the
// search to the picture.
Lookup lookUp(const std::string& text, DeviceEngine& engine, const AccessibilityTree::MatchFilter& filter);

// The refusal of a text that names several elements (or one that can't be
// tapped): the first ten candidates with their positions, then how many more,
// and the hint that says how to name the one meant. The caller throws it.
TolvaneError uniqueMatch(const std::string& text, const std::vector<MatchCandidate>& candidates,
                         const std::string& hint);

// Where a text first shows on the current screen.
struct Sighting {
    std::optional<std::string> label;  // what names it; none when nothing matched
    std::string type;                  // "Text" for a line read off the picture
    Point point;                       // screen points; (0, 0) when nothing matched
    std::vector<std::string> screen;   // the look-up's screen texts
    bool isComplete = true;            // true for an element of the tree
    // The part of the screen the largest scrolling container the tree shows
    // covers, screen points; none without one.
    std::optional<Rect> scrolling;
};

// The look-up of the text without narrowing, boiled down to its first hit:
// the first matching element with a tap point, else the first line read off
// the picture. Only text a person reads counts (whole words of it, and an
// identifier only as written). Errors of the look-up pass.
Sighting firstMatch(const std::string& text, DeviceEngine& engine);

// What names an element in answers: its label (an empty one too), else its
// value, else its identifier, else the text searched for.
std::string elementText(const AccessibilityTree::Node& node, const std::string& searched);

}  // namespace TolvaneTools
}  // namespace tolvane
