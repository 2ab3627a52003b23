#pragma once
// Pressing keys: a press_key name as the Mac key code the engines take (a
// letter mapped to the key that types it on the device's learned layout),
// one key pressed with modifiers held and a count, and the key to hold with
// Command for select all, probed on the field when the layout isn't known.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "typing/KeyboardLayout.h"

namespace tolvane {

class DeviceEngine;

namespace TolvaneTools {

// Mac virtual key codes the typing code presses itself.
inline constexpr std::uint16_t commandKeyCode = 55;
inline constexpr std::uint16_t deleteKeyCode = 51;
inline constexpr std::uint16_t returnKeyCode = 36;
inline constexpr std::uint16_t usAKeyCode = 0;  // the key in the place of A on a U.S. keyboard

// The Mac key code for a key name of press_key; none for an unknown name.
std::optional<std::uint16_t> keyUsage(std::string_view name, DeviceEngine& engine);

// Presses `key` max(count, 1) times with the modifier keys held around each
// press, at the pacing devices need. Throws CancellationError when the task
// is cancelled before a press.
void pressKey(std::uint16_t key, const std::vector<std::uint16_t>& modifiers, std::int64_t count,
              DeviceEngine& engine);

// The HID usage of the key to hold with Command for select all, or none.
// `udid` is the device's memory key (none: the engine's device UDID).
std::optional<std::uint16_t> selectAllKey(const std::optional<AccessibilityTree::Node>& field,
                                          const std::optional<AccessibilityTree>& tree,
                                          const std::optional<KeyboardLayout>& layout, bool sure,
                                          const std::optional<std::string>& udid,
                                          const std::shared_ptr<DeviceEngine>& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
