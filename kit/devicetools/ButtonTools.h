#pragma once
// What go_back looks for on a screen before it falls back to the edge
// swipe: the screen's own back control.
#include <optional>

#include "accessibility/AccessibilityTree.h"

namespace tolvane::TolvaneTools {

// The node to tap as the back control of a screen `width` by `height` tree
// points: among the enabled buttons that have a tap point and lie on the
// screen, the first whose identifier is "BackButton", else the first whose
// label reads "Back" or "Go back" (case, diacritics and surrounding blanks
// ignored); none when there is neither.
std::optional<AccessibilityTree::Node> backButton(const AccessibilityTree& tree, double width, double height);

}  // namespace tolvane::TolvaneTools
