#pragma once
// What a mirror view's keyboard has pressed on its device: the keys whose
// key down went to the device and whose key up hasn't yet, and the modifiers
// it lifts while a text is typed. It decides what to send; the view sends
// it. Key codes are the Mac's virtual key codes the engines read.
//
//   if (auto input = keyboard.keyDown(code, text, flags)) submit(*input);
//   for (const auto& up : keyboard.releaseAll()) submit(up);  // focus lost
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/InputEvents.h"

namespace tolvane {

class DeviceKeyboard {
  public:
    // Modifier flags, as the key inputs carry them.
    struct Flags {
        bool shift = false;
        bool control = false;
        bool option = false;
        bool command = false;
    };

    enum class Modifier { shift, control, option };
    // The modifier keys that reach the device (left and right Shift,
    // Control and Option); Command, Caps Lock and Fn are not among them.
    static std::optional<Modifier> modifierOf(std::uint16_t keyCode);
    static constexpr std::uint16_t leftShift = 56, rightShift = 60, leftControl = 59, rightControl = 62,
                                   leftOption = 58, rightOption = 61;

    // A key went down: its input for the device, or none when it stays
    // with the computer (Command held: menus and shortcuts).
    std::optional<KeyInput> keyDown(std::uint16_t keyCode, const std::string& characters, Flags flags);
    // A key came up: its input, or none when its down never reached the
    // device.
    std::optional<KeyInput> keyUp(std::uint16_t keyCode, const std::string& characters, Flags flags);
    // A modifier key went down or up: its input; none for keys that aren't
    // sent and for a key already down (or up).
    std::optional<KeyInput> modifierChanged(std::uint16_t keyCode, bool down, Flags flags);
    // Key ups for every key held on the device, lowest code first; nothing
    // is held afterwards.
    std::vector<KeyInput> releaseAll();
    // Whether any modifier key is held on the device.
    bool holdsModifier() const;

    // Before a text is typed: key ups for the held modifiers, which are
    // remembered as lifted.
    std::vector<KeyInput> liftModifiers();
    // After it: key downs for the lifted modifiers still held.
    std::vector<KeyInput> restoreModifiers();

    const std::set<std::uint16_t>& keysDown() const { return keysDown_; }

  private:
    std::set<std::uint16_t> keysDown_;
    std::set<std::uint16_t> liftedModifiers_;
};

}  // namespace tolvane
