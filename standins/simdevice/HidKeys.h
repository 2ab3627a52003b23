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
inline constexpr std::uint32_t usageLeftOption = 0xE2;
inline constexpr std::uint32_t usageLeftCommand = 0xE3;
inline constexpr std::uint32_t usageRightShift = 0xE5;
inline constexpr std::uint32_t usageRightOption = 0xE6;
inline constexpr std::uint32_t usageRightCommand = 0xE7;

inline bool isModifier(std::uint32_t usage) { return usage >= 0xE0 && usage <= 0xE7; }

// The character a key types with or without shift; nothing for a key that
// types none (Return, arrows, modifiers...).
std::optional<char> typedCharacter(std::uint32_t usage, bool shift);
// The Option layers of a US keyboard. Five keys pressed with Option alone
// are dead keys, whose accent goes on the next letter: E acute, ` grave, I
// circumflex, U diaeresis, N tilde. With Shift they type their accent.
struct DeadAccent {
    char32_t mark;      // the combining mark
    const char* alone;  // the accent as it is typed on its own
};
std::optional<DeadAccent> deadAccent(std::uint32_t usage);
// The character a key types with Option held, with or without Shift;
// nothing for a dead key without Shift, or a key that types none.
std::optional<std::string> optionCharacter(std::uint32_t usage, bool shift);
// What a dead key's accent and the next character type: the accented
// letter where there is one, else the accent on its own and the character.
std::string withAccent(const std::string& typed, const DeadAccent& accent);

}  // namespace tolvane::simdevice::hid
