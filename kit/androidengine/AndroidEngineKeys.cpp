// Keys, hardware buttons, system gestures and rotation.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

void AndroidEngine::key(const KeyInput&) {
    notBuiltYet("Keys");
}

void AndroidEngine::press(HardwareButton) {
    notBuiltYet("Hardware buttons");
}

void AndroidEngine::toggleOnScreenKeyboard() {
    notBuiltYet("The on-screen keyboard");
}

std::optional<bool> AndroidEngine::isKeyboardShown() {
    return std::nullopt;
}

void AndroidEngine::goBack() {
    notBuiltYet("Going back");
}

void AndroidEngine::perform(SystemGesture) {
    notBuiltYet("System gestures");
}

void AndroidEngine::shake() {
    notBuiltYet("Shaking");
}

std::optional<RotationNote> AndroidEngine::rotate(DeviceOrientation) {
    notBuiltYet("Rotating");
}

std::vector<DeviceOrientation> AndroidEngine::orientations() const {
    return {DeviceOrientation::portrait, DeviceOrientation::landscapeLeft, DeviceOrientation::landscapeRight,
            DeviceOrientation::portraitUpsideDown};
}

std::optional<bool> AndroidEngine::deviceLocked(std::string_view trustDump) {
    constexpr std::string_view key = "deviceLocked=";
    for (auto at = trustDump.find(key); at != std::string_view::npos; at = trustDump.find(key, at + 1)) {
        const auto value = at + key.size();
        if (value < trustDump.size() && (trustDump[value] == '0' || trustDump[value] == '1'))
            return trustDump[value] == '1';
    }
    return std::nullopt;
}

std::optional<bool> AndroidEngine::isLocked() {
    return std::nullopt;
}

}  // namespace tolvane
