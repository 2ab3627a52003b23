// Restarting a slow-mirroring emulator once for a 60 fps mirror, and the
// user's adb restart.
#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

std::optional<Task<>> AppModel::restartEmulatorForSpeed(const DeviceRecord&) { return std::nullopt; }
std::optional<DeviceRecord> AppModel::awaitSpeedRestart(const DeviceRecord&, const Task<>&) { return std::nullopt; }
void AppModel::restartADB() {}

}  // namespace tolvane
