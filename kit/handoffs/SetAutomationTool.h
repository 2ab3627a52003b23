#pragma once
// set_automation's answer.
#include <optional>
#include <string>

#include "approvals/ActForUser.h"
#include "devices/DeviceRecord.h"

namespace tolvane::TolvaneTools {

// What set_automation answers for the mode it set, the device whose passcode
// it saved (none when it saved none) and whether that device is locked.
std::string automationAnswer(ActForUserMode mode, const std::optional<DeviceRecord>& device,
                             std::optional<bool> locked);

}  // namespace tolvane::TolvaneTools
