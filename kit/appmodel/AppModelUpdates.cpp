// What the update controller asks of the model before it installs an
// update by itself.
#include "android/AndroidEmulatorCreator.h"
#include "appmodel/AppModel.h"
#include "appmodel/EmulatorCreationService.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "build/BuildRunner.h"
#include "mcp/MCPServer.h"
#include "updates/UpdateTiming.h"

namespace tolvane {

// Collects a fresh picture of the app's current work on each call and changes nothing. Without an
// MCP server the count of running tools keeps its default, and an absent build runner or emulator
// creator counts as not working. A headless app reports no mirror on screen, whatever the callback
// would say.
AutomaticInstall::Activity AppModel::automaticInstallActivity() const {
    AutomaticInstall::Activity activity;
    if (const auto& server = mcpServer()) activity.toolsRunning = static_cast<int>(server->toolCallsRunning());
    activity.lastToolCall = lastToolCall;
    activity.recordings = static_cast<int>(recorders().get().size() + liveStreams().get().size());
    activity.waitingForUser = static_cast<int>(approvals()->pending().get().size() + handoff()->pending().size());
    const auto& creator = emulatorCreation_->creator;
    activity.working = (buildRunner() && buildRunner()->isRunning()) || (creator && creator->isWorking());
    activity.mirrorOnScreen = !isHeadless && mirrorShownOnScreen && mirrorShownOnScreen();
    return activity;
}

}  // namespace tolvane
