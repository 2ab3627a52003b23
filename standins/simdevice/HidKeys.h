#pragma once
// Keyboard-page HID usages as a US keyboard types them.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::simdevice::hid {

inline constexpr std::uint32_t usageA = 0x04;
inline constexpr std::uint32_t usageC = 0x06;
inline constexpr std::uint32_t usageV = 0x19;
inline constexpr std::uint32_t usageReturn = 0x28;
inline constexpr std::uint32_t usageBackspace = 0x2A;
inline constexpr std::uint32_t usageLeftShift = 0xE1;
inline constexpr std::uint32_t usageLeftCommand = 0xE3;
inline constexpr std::uint32_t usageRightShift = 0xE5;
inline constexpr std::uint32_t usageRightCommand = 0xE7;

inline bool isModifier(std::uint32_t usage) { return usage >= 0xE0 && usage <= 0xE7; }

// The character a key types with or without shift; nothing for a key that
// types none (Return, arrows, modifiers...).
std::optional<char> typedCharacter(std::uint32_t usage, bool shift);
// What a key of a US hardware keyboard types with Option held (with or
// without shift), as UTF-8: the dashes, typographic quotes, ellipsis and
// the other characters of its Option layers; nothing for a key that types
// none there. The dead keys (Option-E, -`, -I, -U, -N without shift) give
// their accent on its own.
std::optional<std::string> optionCharacter(std::uint32_t usage, bool shift);

}  // namespace tolvane::simdevice::hid
