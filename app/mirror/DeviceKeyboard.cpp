/*
 * Turns key events into inputs for the device while recording which keys it holds down. Presses
 * and releases update that record, and releaseAll and liftModifiers read it to build the key ups
 * the device still needs. Lifting and restoring work as a pair around typed text.
 */
#include "mirror/DeviceKeyboard.h"

namespace tolvane {

namespace {

KeyInput keyInput(std::uint16_t keyCode, std::string characters, DeviceKeyboard::Flags flags, bool down) {
    KeyInput input;
    input.keyCode = keyCode;
    input.characters = std::move(characters);
    input.shift = flags.shift;
    input.control = flags.control;
    input.option = flags.option;
    input.command = flags.command;
    input.isDown = down;
    return input;
}

}  // namespace

std::optional<DeviceKeyboard::Modifier> DeviceKeyboard::modifierOf(std::uint16_t keyCode) {
    switch (keyCode) {
        case leftShift:
        case rightShift: return Modifier::shift;
        case leftControl:
        case rightControl: return Modifier::control;
        case leftOption:
        case rightOption: return Modifier::option;
        default: return std::nullopt;
    }
}

std::optional<KeyInput> DeviceKeyboard::keyDown(std::uint16_t keyCode, const std::string& characters, Flags flags) {
    // Returns before the key is recorded, so its release with Command still held sends nothing
    // either.
    if (flags.command) return std::nullopt;
    keysDown_.insert(keyCode);
    return keyInput(keyCode, characters, flags, true);
}

// The erase comes first in the test, so a recorded key leaves the record whether or not Command is
// held.
std::optional<KeyInput> DeviceKeyboard::keyUp(std::uint16_t keyCode, const std::string& characters, Flags flags) {
    // A key pressed before Command still comes up on the device.
    if (keysDown_.erase(keyCode) == 0 && flags.command) return std::nullopt;
    return keyInput(keyCode, characters, flags, false);
}

// The insert or erase both updates the record and tells whether anything changed, so a repeated
// event yields no input.
std::optional<KeyInput> DeviceKeyboard::modifierChanged(std::uint16_t keyCode, bool down, Flags flags) {
    if (!modifierOf(keyCode)) return std::nullopt;
    // A key that is already where it goes has nothing to tell.
    if (down ? !keysDown_.insert(keyCode).second : keysDown_.erase(keyCode) == 0) return std::nullopt;
    return keyInput(keyCode, std::string(), flags, down);
}

std::vector<KeyInput> DeviceKeyboard::releaseAll() {
    std::vector<KeyInput> ups;
    for (const auto code : keysDown_) ups.push_back(keyInput(code, std::string(), Flags{}, false));
    keysDown_.clear();
    return ups;
}

bool DeviceKeyboard::holdsModifier() const {
    for (const auto code : keysDown_)
        if (modifierOf(code)) return true;
    return false;
}

// The keys stay in keysDown_ while lifted. If left Shift (56) is released during the typing,
// keysDown_ loses it and restoreModifiers sends no key down for it; if it is still held, it is
// pressed again.
std::vector<KeyInput> DeviceKeyboard::liftModifiers() {
    liftedModifiers_.clear();
    std::vector<KeyInput> ups;
    for (const auto code : keysDown_)
        if (modifierOf(code)) {
            liftedModifiers_.insert(code);
            ups.push_back(keyInput(code, std::string(), Flags{}, false));
        }
    return ups;
}

std::vector<KeyInput> DeviceKeyboard::restoreModifiers() {
    std::vector<KeyInput> downs;
    for (const auto code : liftedModifiers_)
        if (keysDown_.count(code)) downs.push_back(keyInput(code, std::string(), Flags{}, true));
    // Emptied so that a second call without a new lift sends nothing.
    liftedModifiers_.clear();
    return downs;
}

}  // namespace tolvane
