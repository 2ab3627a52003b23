#include "ConsoleModelState.h"

#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

std::optional<std::string> consoleMCPError(const AppModel&) { return std::nullopt; }
bool consoleMirroringStopped(const AppModel&, const std::string&) { return false; }
std::optional<DeviceIssue> consoleIssue(AppModel&, const DeviceRecord&) { return std::nullopt; }

}  // namespace tolvane
