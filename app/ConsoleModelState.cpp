#include "ConsoleModelState.h"

#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

std::optional<std::string> consoleMCPError(const AppModel& model) { return model.mcpError().get(); }
bool consoleMirroringStopped(const AppModel& model, const std::string& udid) {
    return model.stoppedUDIDs().get().count(udid) > 0;
}
// The model keeps no issue of its own yet: a device's state comes from its
// record alone.
std::optional<DeviceIssue> consoleIssue(AppModel&, const DeviceRecord&) { return std::nullopt; }

}  // namespace tolvane
