// What the update controller asks of the model before it installs an
// update by itself.
#include "android/AndroidEmulatorCreator.h"
#include "appmodel/AppModel.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "build/BuildRunner.h"
#include "mcp/MCPServer.h"
#include "updates/UpdateTiming.h"

namespace tolvane {

AutomaticInstall::Activity AppModel::automaticInstallActivity() const {
    AutomaticInstall::Activity activity;
    if (const auto& server = mcp().mcpServer())
        activity.toolsRunning = static_cast<int>(server->toolCallsRunning());
    activity.lastToolCall = toolCalls_->lastToolCall;
    activity.recordings =
        static_cast<int>(media().recorders().get().size() + media().liveStreams().get().size());
    activity.waitingForUser = static_cast<int>(approvals()->pending().get().size() + handoff()->pending().size());
    activity.working = (buildRunner() && buildRunner()->isRunning()) || (androidCreator && androidCreator->isWorking());
    activity.mirrorOnScreen = !isHeadless && mirrorShownOnScreen && mirrorShownOnScreen();
    return activity;
}

}  // namespace tolvane
