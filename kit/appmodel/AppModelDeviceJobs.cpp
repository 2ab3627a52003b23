// Shutting an emulator down: a start under way gives up, a restart is
// cancelled, its session ends, and it is stopping until the list shows it
// shut down.
#include "android/AndroidLifecycle.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPErrorInfo.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

void AppModel::shutDownEmulator(const std::string& udid) {
    std::shared_ptr<AndroidLifecycle> ops;
    std::optional<std::string> serial;
    bool stops = false;
    MainQueue::sync([&] {
        // A start under way gives up; a restart takes itself out of the map.
        if (auto boot = emulatorBoots.find(udid); boot != emulatorBoots.end()) {
            boot->second.cancel();
            emulatorBoots.erase(boot);
        }
        if (auto restart = emulatorRestarts.find(udid); restart != emulatorRestarts.end()) restart->second.cancel();
        const auto record = registry_->device(udid);
        const bool running = record && record->emulator && record->emulator->state != AndroidEmulator::State::shutdown;
        if (!running && !simulatorsStarting_.get().contains(udid)) return;
        ops = emulators;
        if (!ops)
            throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                          ToolErrorCode::unsupported, false);
        stops = true;
        simulatorsStopping_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
        stopSession(udid, false);
        if (record) serial = record->androidSerial();
    });
    if (!stops) return;
    try {
        ops->shutdown(udid, serial);
    } catch (...) {
        MainQueue::sync([&] {
            simulatorsStopping_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        });
        throw;
    }
    MainQueue::sync([&] { setSimulatorStarting(udid, false); });
    // The reconciliation ends the stop once the list shows it shut down.
    registry_->reloadEmulators();
}

}  // namespace tolvane
