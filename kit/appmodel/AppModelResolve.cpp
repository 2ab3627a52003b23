// CONTRACT STUB: replaced by the real implementation.
// The app's host for agent tools, and resolving an agent call's device.
#include "appmodel/AppModel.h"

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "tools/AgentHost.h"

namespace tolvane {

AgentHost& AppModel::agentHost() { return *agentHost_; }
DeviceRecord AppModel::resolveDevice(const std::optional<std::string>&) {
    throw TolvaneError("No device is connected.");
}

}  // namespace tolvane
