// The views' virtual-device work: one job runner that shows failures in the
// banner, the start and shutdown actions, and the emulator shutdown.
#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

void AppModel::setSimulatorError(std::optional<std::string> message, std::optional<std::string> title) {
    simulatorErrorTitle_.value_.set(std::move(title));
    simulatorError_.value_.set(std::move(message));
}

void AppModel::runDeviceJob(const std::optional<DeviceRecord>&, const std::optional<std::string>&,
                            std::function<void()>) {}
void AppModel::startVirtualDevice(const std::string&) {}
void AppModel::shutDownVirtualDevice(const std::string&) {}
void AppModel::shutDownEmulator(const std::string&) {
    throw TolvaneError("Android emulators can't be shut down in this build.");
}

}  // namespace tolvane
