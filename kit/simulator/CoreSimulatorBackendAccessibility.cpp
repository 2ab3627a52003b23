// The back end's accessibility reading and paste permission: they need no
// screen feed, so they work detached too, by the simulator's UDID.
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimulatorPasteAndReading.h"

namespace tolvane {

std::shared_ptr<SimDevice> CoreSimulatorBackend::attachedDevice() const {
    return lock_.around([&] { return device_; });
}

SimulatorAccessibility::Reading CoreSimulatorBackend::readAccessibility(const std::string& udid) {
    return SimulatorPasteAndReading::readAccessibility(udid, attachedDevice(), platform_);
}

std::optional<std::string> CoreSimulatorBackend::allowFrontmostPasting(const std::string& udid) {
    return SimulatorPasteAndReading::allowFrontmostPasting(udid, attachedDevice());
}

std::vector<std::string> CoreSimulatorBackend::allowRefusedPasting(Clock::WallTime since, const std::string& udid,
                                                                   const std::string& askingApp) {
    return SimulatorPasteAndReading::allowRefusedPasting(since, udid, askingApp, attachedDevice());
}

}  // namespace tolvane
