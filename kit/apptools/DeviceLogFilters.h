#pragma once
// Which log lines belong to the app or process an agent names: every name
// and process id under which it can show up on the device, found by asking
// the device what it can and skipping whatever fails.
#include <memory>
#include <optional>
#include <string>

#include "devicedata/DeviceLog.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

struct DeviceLogFilterChoice {
    DeviceLogFilter filter;
    std::optional<std::string> description;
};

// Never fails.
DeviceLogFilterChoice deviceLogFilter(const std::optional<std::string>& process,
                                      const std::optional<std::string>& contains, const DeviceRecord& device,
                                      const std::shared_ptr<DeviceEngine>& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
