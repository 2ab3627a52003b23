#pragma once
// The processes in what an Android device's "ps -A -o PID,USER,NAME" prints.
#include <string_view>
#include <vector>

#include "devicedata/DeviceProcess.h"

namespace tolvane {

// One process per line of at least three columns whose first is a process
// id (the heading has none), in process-id order; kernel threads (names in
// brackets) are left out. A process of an app user ("u0_a150") is an app,
// its package the name up to the first ":" (its own processes are
// "package:name").
std::vector<DeviceProcess> processesFromPS(std::string_view listing);

}  // namespace tolvane
