#pragma once
// The accessibility tree an engine hands the tools, built from one
// simulator reading: one node per element in reading order, parents by
// index, ids from each element's place, a type name for every node, trait
// names, and the corrections that make simulator elements behave like the
// other engines' (labels of static texts, values of radio buttons and
// headings, focus only where it means something, an application frame
// reported turned on its side).
#include <cstdint>
#include <optional>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"
#include "simulator/SimulatorAccessibility.h"

namespace tolvane {

// `screen` is the screen's size in points, when known; `receivedAt` the
// moment the reading came in (the caller's clock); `focusEngine` is set for
// simulators that move a focus rather than take touches.
AccessibilityTree accessibilityTree(const SimulatorAccessibility::Reading& reading, std::uint64_t generation,
                                    std::optional<tolvane::Size> screen, double receivedAt, bool focusEngine);

}  // namespace tolvane
