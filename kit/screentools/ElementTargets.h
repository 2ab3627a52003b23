#pragma once
// Where a touch tool acts. An agent names the place by an element reference
// from its last list_elements answer ("e12") or by a point in screen points.
// A reference is never trusted blindly: the element is found again in a
// fresh reading of the screen, and the touch is refused ("Nothing was sent:
// …", with a code and the input-sent flag false) when the screen is still
// changing, something covers the app, the element is gone, moved among
// look-alikes, off screen or under the on-screen keyboard.
//
// Beside that, the decision for tap and tap_text on a real iPhone or iPad
// whether a touch that could miss (a small control, or one under a bigger
// control) is better replaced by a press through accessibility.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

class Listings;

struct Target {
    NormalizedPoint point;    // fractions of the engine's screen, not clamped
    std::string description;  // e13 Button "OK" at (60, 42), or (100, 50)
    std::optional<AccessibilityTree::Node> node;  // the element, for a reference
    std::string trace;                            // how the point was found, for the log
    std::optional<AccessibilityTree> tree;        // the fresh reading the element was found in
    std::optional<Point> treePoint;               // the point in that reading's coordinates
};

// A point on the screen in screen points, as a call gives it (`x`, `y`).
struct PointArguments {
    std::optional<double> x;
    std::optional<double> y;
    static PointArguments read(const nlohmann::json& arguments);
};

// Where a call acts: an element of the agent's last listing (`ref`), else a
// point.
struct TargetArguments {
    std::optional<std::string> ref;
    PointArguments point;
    static TargetArguments read(const nlohmann::json& arguments);
};

// The element as messages name it: e13 Button "OK" (the label quoted when
// there is one, an empty one included).
std::string elementName(const AccessibilityTree::Node& node);

// Refuses (offScreen, nothing sent) a point a call gives that lies outside
// the screen: "Nothing was sent: (5000, 10) is outside the screen (402×874
// points)." The edges count as on screen; `reach` lets a point lie that many
// points past an edge (a stroke that starts just off it makes an edge
// swipe). A point with one coordinate given (a scroll view's x alone)
// checks that one.
void requireOnScreen(const PointArguments& point, Size screen, double reach = 0);

// Throws (invalidArguments, nothing sent) for a ref that doesn't look like
// e12, and for neither a ref nor both x and y. Handlers call it before they
// resolve the device.
void checkTargetArguments(const TargetArguments& arguments);

// The checked target of a call: its ref against the calling agent's last
// listing of the device and a fresh reading, else its x/y. Throws the
// refusals described above; errors of the engine's tree and screen size
// pass unchanged.
Target resolveTarget(const TargetArguments& arguments, const DeviceRecord& device, DeviceEngine& engine,
                     const Listings& listings);

// What an accessibility press in place of a touch tells the agent.
struct PressOutcome {
    std::string note;
    bool unconfirmed = false;
    bool operator==(const PressOutcome&) const = default;
};

// The answer of a tap that became an accessibility press: "Pressed <target>
// through accessibility, not a touch: <note>." or, unconfirmed, that no
// touch followed and the screen should be checked.
std::string pressedAnswer(const std::string& target, const std::string& note, bool unconfirmed);

// On a real iPhone or iPad, for an element target whose touch could miss:
// the element pressed through accessibility and the note why; none when the
// caller should touch as usual (including when the press didn't happen).
// Never throws.
std::optional<PressOutcome> accessibilityPress(const Target& target, const DeviceRecord& device, DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
