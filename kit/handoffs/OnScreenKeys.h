#pragma once
// Typing a saved secret by tapping the keys of a device's own on-screen
// keyboard, found through the accessibility tree, so that neither the
// clipboard nor the keyboard layout plays a part; and the error raised when
// a secret can't be entered safely at all.
#include <exception>
#include <optional>
#include <string>

#include "accessibility/AccessibilityTree.h"
#include "approvals/ActForUser.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// The on-screen keyboard as last read, with the reading it was found in.
struct ShownKeys {
    AccessibilityTree tree;
    AccessibilityTree::Keyboard keyboard;
};

// Why a saved secret was not entered.
class Untypable : public std::exception {
public:
    enum class Why { pasted, layoutUnsure };
    Untypable(SavedSecretKind kind, Why why);
    SavedSecretKind kind;
    Why why;
    // "it would be pasted" / "keyboard layout not known for sure": for log lines only.
    static std::string description(Why why);
    // The agent's sentence for the device.
    std::string message(const DeviceRecord& device) const;
    const char* what() const noexcept override;
};

// true: every character was tapped (the caller presses Return next). false:
// nothing stays typed. Errors of the engine's taps pass through.
bool tapKeys(const std::string& secret, DeviceEngine& engine);
// The keyboard the device shows now, brought up with Eject if needed.
std::optional<ShownKeys> shownKeys(DeviceEngine& engine);
// The keyboard inside one reading.
std::optional<AccessibilityTree::Keyboard> keyboard(const AccessibilityTree& tree, DeviceEngine& engine);
// The key that types the character on the current layer.
std::optional<AccessibilityTree::Node> key(const std::string& character, const AccessibilityTree::Keyboard& keyboard);
// A named control key: "shift", "more", "delete".
std::optional<AccessibilityTree::Node> keyNamed(const std::string& name, const AccessibilityTree::Keyboard& keyboard);

}  // namespace TolvaneTools
}  // namespace tolvane
