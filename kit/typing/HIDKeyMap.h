#pragma once
// The US keyboard as HID sees it: Mac key codes as keyboard-page usages, and
// the strokes that type a character on a US layout (dead keys included).
// Pure functions over tables built once; any thread.
//
// A character is one user-perceived character as UTF-8; lookups compare it
// in its composed (NFC) form.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/HIDStroke.h"

namespace tolvane::HIDKeyMap {

inline constexpr std::uint16_t leftControl = 224;
inline constexpr std::uint16_t leftShift = 225;
inline constexpr std::uint16_t leftOption = 226;
inline constexpr std::uint16_t leftCommand = 227;

std::optional<std::uint16_t> usageForMacKeyCode(std::uint16_t keyCode);
std::optional<std::uint16_t> macKeyCodeForUsage(std::uint16_t usage);

struct KeyUsage {
    std::uint16_t usage = 0;
    bool shift = false;
    bool operator==(const KeyUsage&) const = default;
};
// The key and shift that type the character on a US layout, without Option.
std::optional<KeyUsage> usageFor(std::string_view character);
// The strokes that type the character on a US layout; nothing when it can't.
std::optional<std::vector<HIDStroke>> strokesFor(std::string_view character);

}  // namespace tolvane::HIDKeyMap
