#pragma once
// Whether a screen shows an alert (a system prompt, a permission question, a
// confirmation), judged from its elements alone: its title and the buttons
// that can be tapped, with where.
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane {

struct AccessibilityTree;

namespace TolvaneTools {

struct AlertButton {
    std::string label;
    Point point;  // where to tap it, in the tree's coordinates

    bool operator==(const AlertButton&) const = default;
};

struct AlertOnScreen {
    std::optional<std::string> title;
    std::vector<AlertButton> buttons;  // in tree order
    bool isAlert = false;
};

// `width` and `height` are the screen's size in the tree's points; a size of
// zero in either direction counts every element as on screen. An "Alert"
// element makes the screen an alert and limits the buttons to those inside
// it; without one, a few system texts with one to four buttons are taken for
// an alert the system drew in its own way.
AlertOnScreen alertOnScreen(const AccessibilityTree& tree, double width, double height);

}  // namespace TolvaneTools
}  // namespace tolvane
