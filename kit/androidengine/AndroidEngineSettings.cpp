// Simulated location and display settings.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

void AndroidEngine::setLocation(double, double) {
    notBuiltYet("Setting the location");
}

void AndroidEngine::clearLocation() {
    notBuiltYet("Clearing the location");
}

void AndroidEngine::startLocationRoute(const LocationRoute&) {
    notBuiltYet("Location routes");
}

std::optional<SimulatedLocation> AndroidEngine::simulatedLocation() const {
    return lock_.around([&] { return simulatedLocation_; });
}

std::set<DeviceSettings::Setting> AndroidEngine::supportedSettings() const {
    using Setting = DeviceSettings::Setting;
    return {Setting::appearance, Setting::textSize, Setting::reduceMotion, Setting::increaseContrast};
}

DeviceSettings AndroidEngine::settings() {
    notBuiltYet("Reading settings");
}

DeviceSettings AndroidEngine::apply(const DeviceSettings&) {
    notBuiltYet("Changing settings");
}

}  // namespace tolvane
