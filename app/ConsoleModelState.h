#pragma once
// What the console reads of the app model beyond its plain fields: the
// MCP server's failure, the devices whose mirroring was stopped and a
// device's current problem.
#include <optional>
#include <string>

#include "devices/DeviceIssue.h"

namespace tolvane {

class AppModel;
struct DeviceRecord;

std::optional<std::string> consoleMCPError(const AppModel& model);
bool consoleMirroringStopped(const AppModel& model, const std::string& udid);
std::optional<DeviceIssue> consoleIssue(AppModel& model, const DeviceRecord& device);

}  // namespace tolvane
