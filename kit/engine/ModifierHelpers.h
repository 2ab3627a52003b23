#pragma once
// The modifier keys held down while an engine types one key stroke through
// HID key reports.
#include <cstdint>
#include <vector>

#include "engine/HIDStroke.h"

namespace tolvane {

// Usages of the keyboard page, in the order to press them: left Command
// (0xE3) when `command`, left Option (0xE2) for the stroke's option, left
// Shift (0xE1) for its shift. The stroke's own usage is not in the list.
std::vector<std::uint16_t> modifierUsages(bool command, const HIDStroke& stroke);

}  // namespace tolvane
