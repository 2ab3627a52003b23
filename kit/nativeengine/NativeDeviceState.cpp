// Device state on a real device: AssistiveTouch, language, screen text,
// volume, screenshots, clipboard sharing, simulated locations and routes,
// and the display and accessibility settings.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

void NativeEngine::setAssistiveTouch(bool) { notBuiltYet("AssistiveTouch"); }
std::optional<std::string> NativeEngine::language() { return std::nullopt; }
std::vector<UIElementInfo> NativeEngine::screenText(const std::vector<std::string>&) { notBuiltYet("Screen text"); }
std::string NativeEngine::setVolume(std::int64_t) { notBuiltYet("Volume"); }
std::optional<std::vector<std::uint8_t>> NativeEngine::screenshotPNG() { return std::nullopt; }
bool NativeEngine::sharesClipboard() const { return !device_.isTV() && !device_.isWatch(); }
std::optional<std::string> NativeEngine::copySelection() { notBuiltYet("Copying"); }
void NativeEngine::pasteFromMac(const std::string&) { notBuiltYet("Pasting"); }
void NativeEngine::refuseAppleTVClipboard() const {}
void NativeEngine::setLocation(double, double) { notBuiltYet("Locations"); }
void NativeEngine::clearLocation() { notBuiltYet("Locations"); }
void NativeEngine::startLocationRoute(const LocationRoute&) { notBuiltYet("Routes"); }
std::optional<SimulatedLocation> NativeEngine::simulatedLocation() const { return std::nullopt; }
DeviceSettings NativeEngine::settings() { notBuiltYet("Settings"); }
DeviceSettings NativeEngine::apply(const DeviceSettings&) { notBuiltYet("Settings"); }
void NativeEngine::stopRoute() {}

}  // namespace tolvane
