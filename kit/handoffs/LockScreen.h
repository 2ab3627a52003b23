#pragma once
// A device's Lock Screen and its passcode keypad, as the act-for-user engine
// meets them: opening a Lock Screen that no passcode locks with Home,
// recognising the keypad (or a single password field) in an element tree,
// and tapping a passcode on the keypad.
#include <map>
#include <optional>
#include <string>

#include "foundation/Geometry.h"

namespace tolvane {

struct AccessibilityTree;
class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// true: the Lock Screen showed, no passcode locked the device, and Home
// opened it. false: nothing was pressed, or after a press the device said it
// is locked or couldn't tell. None: the Lock Screen still showed after three
// presses, or a press failed. Never throws.
std::optional<bool> openLockScreen(const DeviceRecord& device, DeviceEngine& engine);
// Whether the tree's keypad keys cover the ten digits.
bool showsPasscodeKeypad(const AccessibilityTree& tree);
// Whether exactly one text or secure text field, and no search field, shows.
bool hasSingleTextField(const AccessibilityTree& tree);
// Four or six ASCII digits: the keypad submits such a passcode by itself.
bool isNumericPasscode(const std::string& passcode);
// Where each keypad character is tapped, in the tree's points; the first
// key of a digit wins.
std::map<std::string, Point> keypadPoints(const AccessibilityTree& tree);
// Taps the passcode on the keypad that shows: true when every character was
// tapped, false when nothing was.
bool typeOnKeypad(const std::string& passcode, DeviceEngine& engine);
// The opposite of the engine's isLocked(); none when it can't tell.
std::optional<bool> isUnlocked(DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
