#pragma once
// A device's radios as get_device_info answers them: each radio's name with
// whether it is on.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/DeviceRadio.h"

namespace tolvane::TolvaneTools {

// One ("wifi" or "bluetooth", on) pair per radio the map holds.
std::vector<std::pair<std::string, bool>> radioList(const std::map<DeviceRadio, bool>& radios);

}  // namespace tolvane::TolvaneTools
