// A simulator's simulated location, which the engine remembers once a
// command took it, and its system settings. Apple TV and Apple Vision Pro
// have neither location scenarios nor settings Tolvane can reach.
#include <algorithm>

#include "foundation/EnumTable.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "simulator/LocationCommands.h"
#include "simulator/SimulatorSettings.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {

namespace {

bool reachesSettings(SimulatorPlatform platform) {
    return platform == SimulatorPlatform::iOS || platform == SimulatorPlatform::watchOS;
}

}  // namespace

// ---- Location -------------------------------------------------------------------------

void SimulatorEngine::setLocation(double latitude, double longitude) {
    // The command runs first and outside the lock: if it throws, the location remembered before
    // stays, and readers of it aren't held up meanwhile.
    Simctl::setLocation(device_.udid.text(), latitude, longitude);
    lock_.around([&] { simulatedLocation_ = SimulatedLocation::coordinate({latitude, longitude}); });
}

void SimulatorEngine::clearLocation() {
    Simctl::clearLocation(device_.udid.text());
    lock_.around([&] { simulatedLocation_.reset(); });
}

void SimulatorEngine::startLocationRoute(const LocationRoute& route) {
    // Checked before the command, so a route with one place or none changes neither the simulator
    // nor what is remembered.
    if (route.waypoints.size() < 2) throw TolvaneError::localized("A route needs at least two places");
    Simctl::startLocationRoute(device_.udid.text(), route.waypoints, route.speed());
    lock_.around([&] { simulatedLocation_ = SimulatedLocation::route(route); });
}

std::vector<std::string> SimulatorEngine::locationScenarios() {
    // These platforms get an empty list, not an error, and no command is run for them.
    if (platform_ == SimulatorPlatform::tvOS || platform_ == SimulatorPlatform::visionOS) return {};
    return DeviceCtl::locationScenarios(device_.udid.text());
}

void SimulatorEngine::runLocationScenario(const std::string& name) {
    // The name isn't compared with locationScenarios() here; it is remembered once the command
    // returns without throwing.
    Simctl::runLocationScenario(device_.udid.text(), name);
    lock_.around([&] { simulatedLocation_ = SimulatedLocation::scenario(name); });
}

std::optional<SimulatedLocation> SimulatorEngine::simulatedLocation() const {
    // A copy of what this engine last set, not a reading from the simulator: a location set by
    // other means doesn't show here.
    return lock_.around([&] { return simulatedLocation_; });
}

// ---- Settings -------------------------------------------------------------------------

std::set<DeviceSettings::Setting> SimulatorEngine::supportedSettings() const {
    if (!reachesSettings(platform_)) return {};
    // Built from the enum itself, so a setting added there counts as supported on iPhone, iPad and
    // Apple Watch at once.
    const auto all = allCases<DeviceSettings::Setting>();
    return {all.begin(), all.end()};
}

DeviceSettings SimulatorEngine::settings() {
    if (!reachesSettings(platform_)) return {};
    return DeviceCtl::simulatorSettings(device_.udid.text());
}

DeviceSettings SimulatorEngine::apply(const DeviceSettings& change) {
    // This copy only decides whether the screen is worth watching; the whole change is what gets
    // applied. A volume of 40 alone leaves the copy empty and goes straight to the command, while
    // a volume with any other setting is watched for up to a second without a frame, sound
    // included.
    DeviceSettings shown = change;
    shown.volume.reset();
    shown.audioOutput.reset();
    shown.audioInput.reset();
    // Sound changes nothing on the screen: no settle and no watch for it.
    if (shown == DeviceSettings{})
        DeviceCtl::applySimulatorSettings(change, device_.udid.text());
    else
        performWatched(false, 1, [&] { DeviceCtl::applySimulatorSettings(change, device_.udid.text()); });
    // The result is what the simulator reports, not the change handed in. An error from here on
    // concerns only the reading back, since the command has returned by then.
    try {
        return DeviceCtl::simulatorSettings(device_.udid.text());
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // Agents read the failure's English, the user its own language.
        const char* key = "The settings command completed, but reading them back failed: %@";
        throw TolvaneError(AgentText(Localization::lookup(LocalizedString(key, {error.what()}),
                                                          Localization::englishOnlyTable),
                                     Localization::lookup(LocalizedString(key, {displayDescription(error)}))));
    }
}

std::string SimulatorEngine::setVolume(std::int64_t volume) {
    // apply() doesn't check the platform, so the refusal has to come before it.
    if (!supportedSettings().contains(DeviceSettings::Setting::volume))
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device_.name + " has no volume setting Tolvane can reach.");
    DeviceSettings change;
    // Values out of range are brought to the nearest end, not refused: 150 becomes 100 and -5
    // becomes 0.
    change.volume = std::clamp<std::int64_t>(volume, 0, 100);
    // The settings read back are dropped, but a failure to read them still throws.
    apply(change);
    return "the simulator's volume setting";
}

}  // namespace tolvane
