// Reading the screen: sizes, elements, trees, screenshots and the app list.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

Size AndroidEngine::screenSize() {
    notBuiltYet("Reading the screen size");
}

std::vector<UIElementInfo> AndroidEngine::elements() {
    notBuiltYet("Reading elements");
}

AccessibilityTree AndroidEngine::accessibilityTree(bool) {
    notBuiltYet("Reading the screen");
}

void AndroidEngine::prepareAccessibility() {}

std::optional<std::vector<std::uint8_t>> AndroidEngine::screenshotPNG() {
    return std::nullopt;
}

std::vector<DeviceCtl::AppInfo> AndroidEngine::listApps() {
    notBuiltYet("Listing apps");
}

}  // namespace tolvane
