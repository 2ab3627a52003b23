#pragma once
// The processes in a real device's "processes" reply of the native bridge.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "devicedata/DeviceProcess.h"

namespace tolvane {

// One process per object of the reply's "processes" that has a numeric
// "pid", in the reply's order: "path" (empty is none), "name" (else the
// path's last component, else "pid <n>"), "app". Anything else: none.
std::vector<DeviceProcess> processesFromBridgeReply(const nlohmann::json& reply);

}  // namespace tolvane
