#include "engine/DeviceEngine.h"

#include <algorithm>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "media/MirrorSurface.h"
#include "media/RGBAImage.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

// A refusal whose text is the whole message, for what an engine lacks.
[[noreturn]] void refusePlain(std::string text) {
    throw TolvaneError(std::move(text), ToolErrorCode::unsupported, false);
}

// A refusal that tells the agent nothing reached the device.
[[noreturn]] void refuseUnsupported(const std::string& text) {
    throw TolvaneError::refusal(ToolErrorCode::unsupported, text);
}

}  // namespace

std::optional<std::int64_t> DeviceEngine::deviceTurns() const { return std::nullopt; }
std::optional<double> DeviceEngine::pointScale() const { return std::nullopt; }
std::optional<std::int64_t> DeviceEngine::bytesPerSecond() const { return std::nullopt; }

bool DeviceEngine::released(double) { return true; }

double DeviceEngine::scrollSlop() const { return 12; }

void DeviceEngine::drag(NormalizedPoint, NormalizedPoint, double, double, double) {
    refusePlain("Dragging isn't available for " + device().name);
}

void DeviceEngine::twoFingers(const std::vector<NormalizedPoint>&, const std::vector<NormalizedPoint>&, double) {
    refuseUnsupported(device().name + " takes no two-finger gestures.");
}

void DeviceEngine::toggleOnScreenKeyboard() {
    refusePlain("Hiding the keyboard isn't available for " + device().name);
}

std::optional<bool> DeviceEngine::isKeyboardShown() { return std::nullopt; }

bool DeviceEngine::hasBackButton() const { return false; }

void DeviceEngine::goBack() { refusePlain(device().name + " has no Back button"); }

void DeviceEngine::shake() { refuseUnsupported("Tolvane can't shake " + device().name + "."); }

std::vector<DeviceOrientation> DeviceEngine::orientations() const { return allCases<DeviceOrientation>(); }

std::optional<FoldPosture> DeviceEngine::foldPosture() const { return std::nullopt; }

void DeviceEngine::fold(FoldPosture) { refusePlain(device().name + " doesn't fold"); }

std::optional<DevicePose> DeviceEngine::pose() const { return std::nullopt; }

DeviceEngine::PoseCallback DeviceEngine::onPoseChange() const { return {}; }

void DeviceEngine::setOnPoseChange(PoseCallback) {}

void DeviceEngine::setHinge(double) { refusePlain(device().name + " doesn't fold"); }

void DeviceEngine::refreshPicture() {}

void DeviceEngine::settle() {}

void DeviceEngine::requireLink() {}

void DeviceEngine::settleWatching(const std::function<void()>&) { settle(); }

AccessibilityTree DeviceEngine::accessibilityTree(bool) {
    refusePlain("The accessibility tree isn't available for " + device().name);
}

std::optional<AccessibilityTree> DeviceEngine::newerAccessibilityTree(const AccessibilityTree&, double) {
    return std::nullopt;
}

void DeviceEngine::prepareAccessibility() {}

std::optional<AccessibilityTree> DeviceEngine::accessibilityTreeIfRunning() { return std::nullopt; }

AccessibilityPress DeviceEngine::press(const AccessibilityTree::Node&, const AccessibilityTree&) {
    return AccessibilityPress::notPressed;
}

std::optional<double> DeviceEngine::lastInputTime() const { return std::nullopt; }

std::optional<bool> DeviceEngine::isLocked() { return std::nullopt; }

std::optional<bool> DeviceEngine::lockScreenShown() { return std::nullopt; }

void DeviceEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment) {
    if (!arguments.empty() || !environment.empty())
        refusePlain("Launch arguments and environment variables aren't available for " + device().name);
    launchApp(bundleID);
}

void DeviceEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment, bool) {
    launchApp(bundleID, arguments, environment);
}

std::vector<DeviceCtl::AppInfo> DeviceEngine::listApps() { return DeviceCtl::apps(device().udid.text()); }

std::vector<DeviceCtl::AppInfo> DeviceEngine::listApps(bool includeSystem) {
    auto apps = listApps();
    if (!includeSystem) std::erase_if(apps, [](const DeviceCtl::AppInfo& app) { return app.isFirstParty; });
    return apps;
}

std::optional<std::string> DeviceEngine::processPath(std::int64_t) { return std::nullopt; }

std::optional<std::vector<RunningApp>> DeviceEngine::runningApps() const { return std::nullopt; }

std::optional<std::map<std::string, SensorUsage>> DeviceEngine::sensorUsage(const std::vector<std::string>&) {
    return std::nullopt;
}

void DeviceEngine::uninstallApp(const std::string& bundleID) {
    DeviceCtl::uninstall(device().udid.text(), bundleID);
}

std::optional<std::int64_t> DeviceEngine::processID(const std::string&) { return std::nullopt; }

std::vector<DeviceProcess> DeviceEngine::processes() {
    refuseUnsupported(device().name + " doesn't list its processes.");
}

void DeviceEngine::appsChanged() {}

bool DeviceEngine::openSystemSettings(const std::string&, const std::optional<std::string>&) {
    refusePlain("Android settings screens aren't available for " + device().name);
}

std::optional<std::vector<std::uint8_t>> DeviceEngine::screenshotPNG() { return std::nullopt; }

std::shared_ptr<const RGBAImage> DeviceEngine::pictureAfterInput() {
    const auto mirror = surface();
    return mirror ? mirror->snapshot() : nullptr;
}

PasteboardContents DeviceEngine::pasteboard() { refusePlain("The clipboard isn't available for " + device().name); }

void DeviceEngine::setPasteboard(const std::string&) {
    refusePlain("The clipboard isn't available for " + device().name);
}

void DeviceEngine::awaitClipboardGivenBack() {}

NormalizedPoint DeviceEngine::pinchCentre(NormalizedPoint center, double) { return center; }

void DeviceEngine::setLocation(double, double) {
    refusePlain("Simulating a location isn't available for " + device().name);
}

void DeviceEngine::clearLocation() { refusePlain("Simulating a location isn't available for " + device().name); }

void DeviceEngine::startLocationRoute(const LocationRoute&) {
    refusePlain("Simulating a route isn't available for " + device().name);
}

std::vector<std::string> DeviceEngine::locationScenarios() { return {}; }

void DeviceEngine::runLocationScenario(const std::string&) {
    refusePlain("Location scenarios aren't available for " + device().name);
}

std::optional<SimulatedLocation> DeviceEngine::simulatedLocation() const { return std::nullopt; }

DeviceSettings DeviceEngine::settings() { refusePlain("Device settings aren't available for " + device().name); }

std::set<DeviceSettings::Setting> DeviceEngine::supportedSettings() const { return DeviceSettings::deviceSettings(); }

DeviceSettings DeviceEngine::apply(const DeviceSettings&) {
    refusePlain("Device settings aren't available for " + device().name);
}

std::string DeviceEngine::setVolume(std::int64_t) {
    refuseUnsupported("Tolvane can't set " + device().name + "'s volume.");
}

bool DeviceEngine::setRadio(DeviceRadio radio, bool) {
    refuseUnsupported(device().name + " has no " + std::string(title(radio)) + " switch Tolvane can reach.");
}

std::map<DeviceRadio, bool> DeviceEngine::radios() { return {}; }

}  // namespace tolvane
