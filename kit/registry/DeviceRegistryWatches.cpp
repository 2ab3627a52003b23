// Apple Watches on the device list.
#include "registry/DeviceRegistry.h"

namespace tolvane {

void DeviceRegistry::renewWatchLookups(Clock::WallTime) {}

void DeviceRegistry::mergeWatches() {}

}  // namespace tolvane
