#pragma once
// The Mac virtual key code the engines read for a key the desktop reports:
// the key's place on a US keyboard, through the HID key map. Modifier keys
// keep their side (left or right) where the desktop tells it.
//
//   if (auto code = macKeyCode(*event)) keyboard.keyDown(*code, ...);
#include <cstdint>
#include <optional>

class QKeyEvent;

namespace tolvane {

// None for keys the device has no use for (Caps Lock, Fn, the computer's
// own Ctrl, which stands for Command) and keys the map doesn't know.
std::optional<std::uint16_t> macKeyCode(const QKeyEvent& event);

}  // namespace tolvane
