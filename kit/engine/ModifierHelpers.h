#pragma once
// The modifier keys held down while an engine types one key stroke through
// HID key reports.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/HIDStroke.h"

namespace tolvane {

// Usages of the keyboard page, in the order to press them: left Command
// (0xE3) when `command`, left Option (0xE2) for the stroke's option, left
// Shift (0xE1) for its shift. The stroke's own usage is not in the list.
std::vector<std::uint16_t> modifierUsages(bool command, const HIDStroke& stroke);

// Plays one typed key as the device takes it: its modifiers down together
// (in modifierUsages order), a wait (0.03 s after Command, else 0.012 s),
// the key down, 0.012 s, up, 0.012 s, then the modifiers up together in
// the reverse order and 0.012 s more. `put` sends keys down or up; `wait`
// waits seconds. Errors of either end the stroke there.
void playStroke(const HIDStroke& stroke, bool command,
                const std::function<void(const std::vector<std::uint16_t>& usages, bool down)>& put,
                const std::function<void(double seconds)>& wait);

}  // namespace tolvane
