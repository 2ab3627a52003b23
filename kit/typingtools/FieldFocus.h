#pragma once
// Putting the cursor into a text field before its text is replaced: finding
// the field by its label, aiming the tap at the vertical middle of its
// visible part, and making sure the focus really left the field that had it.
// The keys that follow select all and delete, so a tap that didn't reach its
// field would have them wipe another field's text.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"
#include "screentools/ElementTargets.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// The field (or, failing that, the text) a label names on the current
// screen, as a target: the one text field whose label, placeholder, value
// or identifier equals it, else the one that contains it, else the one
// element of the look-up, else the one line read off the picture. Throws
// the ambiguity refusal for several and the not-found error for none;
// errors of the look-up and the screen size pass.
Target labelledFieldTarget(const std::string& label, DeviceEngine& engine);

// The target moved into the vertical middle of the visible part of its text
// field when it lies more than a quarter of that part's height off it;
// unchanged otherwise, and for targets without an element. Errors of the
// screen size pass.
Target aimAtField(const Target& target, DeviceEngine& engine);

// A copy of the element target aimed at `at` (coordinates of `tree`, the
// element's reading), for an engine screen of `engineSize`: point,
// description and trace follow the new point.
Target retarget(const Target& target, Point at, const AccessibilityTree& tree, Size engineSize,
                const DeviceEngine& engine);

// The focus still in another field after a tap: the target field and that
// field as the reading shows them.
struct StuckFocus {
    AccessibilityTree::Node field;
    AccessibilityTree::Node focused;
    AccessibilityTree reading;
};

// Waits up to 1.5 seconds of newer readings for the focus to leave the
// fields that had it for the target field. None when it moved or nothing
// can be told (no reading, the target gone); the stuck focus as last read
// when the time runs out, no newer reading comes or the task is cancelled.
std::optional<StuckFocus> waitForFocusToMove(const std::vector<AccessibilityTree::Node>& from,
                                             const AccessibilityTree::Node& to,
                                             const std::shared_ptr<DeviceEngine>& engine);

// After the tap at the target, on engines that take composed text: when a
// text field other than the target had the focus and keeps it, taps once
// more, lower in the field; throws the focus error when that isn't possible
// or doesn't help. Answers the target last tapped.
Target confirmFieldFocus(const Target& target, const DeviceRecord& device,
                         const std::shared_ptr<DeviceEngine>& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
