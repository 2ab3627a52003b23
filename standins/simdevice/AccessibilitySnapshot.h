#pragma once
// The accessibility elements a virtual device shows at one moment, for the
// device's accessibility service: it answers the translator's questions
// (the app in front, an element's attributes, its children and parent, the
// focused element, the object at a point) from one snapshot.
//
// What a reader finds:
// - elements[0] is the application element (role "AXApplication",
//   automation type 2) of the app in front, with its process id. The test
//   app's has a label (its name) and its coordinates are the app's: points of
//   the interface, turned with it. The home screen's (and a locked screen's)
//   has no label and no identifier, and its coordinates are the panel's
//   upright points whatever the interface's turn.
// - Children are listed in reading order; each element but a root names its
//   parent. The on-screen keyboard is the application's last child while a
//   field has the focus: an "AXGroup" of automation type 19 (Keyboard)
//   whose keys have automation type 20 (Key) and trait bit 5; the special
//   keys carry the identifiers "shift", "delete" and "more", and the key
//   that switches layouts is labelled "Next keyboard". On a watch the
//   keyboard is a sheet in place of the app's elements: the field's text
//   ("watch-keyboard-text"), a "Done" button that is disabled while the
//   text is empty, then the keyboard, whose character keys are elements
//   too (Scene.h, layoutWatchKeyboard).
// - An alert is a separate root ("AXWindow", subrole "AXDialog", automation
//   type 7) that no element lists as a child: only a hit test reaches it.
//   The system's own alerts over an app (the "Allow Paste?" question) are
//   the home process's: their elements carry its process id.
// - List rows ("AXCell", type 75) are the rows that can be seen in their
//   "AXScrollArea" (type 32), with frames where they are drawn.
// - Frames are rectangles in points of the snapshot's space; an element may
//   lie partly or wholly outside the screen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane::simdevice {

struct AccessibilityElement {
    // The element's identity: the same element keeps its id from one
    // snapshot to the next (a row keeps it while it scrolls); never 0.
    std::uint64_t objectID = 0;
    std::int32_t pid = 0;
    std::string role;         // "AXButton", "AXStaticText", "AXTextField", "AXCheckBox", ...
    std::string subrole;      // "AXSwitch", "AXDialog", or empty
    std::string label;        // the accessibility description
    std::string value;        // "0"/"1" for a switch, "50%" for a slider, a field's text
    std::string identifier;
    std::string help;
    std::string placeholder;  // text fields
    std::string url;
    Rect frame;
    bool enabled = true;
    bool selected = false;
    bool focused = false;
    std::optional<std::int64_t> automationType;
    std::optional<std::uint64_t> traits;
    std::optional<Point> activationPoint;  // where a tap activates it
    int headingLevel = 0;                  // 0: none
    std::optional<std::size_t> parent;     // index in the snapshot's elements
    std::vector<std::size_t> children;     // indexes, in reading order
};

struct AccessibilitySnapshot {
    std::optional<std::string> bundleID;  // the app in front; nothing for the home screen
    std::int32_t pid = 0;                 // its process, 0 when the device wasn't told
    bool panelSpace = false;              // coordinates are the upright panel's (the home screen)
    Size size;                            // the screen in the snapshot's space, points
    std::vector<AccessibilityElement> elements;
    std::optional<std::size_t> focused;   // the focused element, when one has the focus

    const AccessibilityElement* find(std::uint64_t objectID) const;
    std::optional<std::size_t> indexOf(std::uint64_t objectID) const;
    // The deepest element at a point of the snapshot's space: an alert
    // before anything under it, then the application's elements from the
    // topmost down; the application element when nothing else is there;
    // nothing for a point off the screen.
    std::optional<std::size_t> hitTest(Point point) const;
};

}  // namespace tolvane::simdevice

namespace tolvane::simdevice {

struct Scene;

// The snapshot of a laid-out scene. `panel` is the upright panel's size in
// points and `turns` the interface's quarter turns; `pid` the process of
// the app in front (or of the home screen), `shellPid` that of the home
// process, which owns the system's alerts over an app.
AccessibilitySnapshot accessibilitySnapshotOf(const Scene& scene, Size panel, int turns, std::int32_t pid,
                                              std::optional<std::string> bundleID, std::int32_t shellPid = 0);

}  // namespace tolvane::simdevice
