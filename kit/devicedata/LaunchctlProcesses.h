#pragma once
// The processes in what "launchctl list" prints.
#include <string_view>
#include <vector>

#include "devicedata/DeviceProcess.h"

namespace tolvane {

// One process per line of at least three tab-separated columns whose first
// is a process id (the heading and services that don't run have none),
// sorted by process id. The label is the name; an app's label
// ("UIKitApplication:<bundle id>[…]…") also gives its bundle identifier.
std::vector<DeviceProcess> processesFromLaunchctl(std::string_view listing);

}  // namespace tolvane
