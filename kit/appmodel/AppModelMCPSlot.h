#pragma once
// The app model's working state around its MCP server that no view watches:
// the server being started, the tasks that start and stop servers, and the
// handle through which callbacks on other threads reach the model weakly.
#include <memory>

#include "appmodel/AppModel.h"
#include "foundation/Task.h"

namespace tolvane {

struct AppModel::MCPSlot {
    // Callbacks keep a weak_ptr to this and check it on the main thread,
    // where the model is also destroyed: a model that is gone is skipped.
    std::shared_ptr<AppModel*> self;
    // The server being started, not yet serving.
    std::shared_ptr<MCPServer> starting;
    // Valid exactly while a start is under way.
    Task<> startTask;
    // Finishes once the last stop is complete; a later start waits for it
    // before it listens, so a restart never races the old listener.
    Task<> stopTask;
    // What the endpoint file should say (enabled) while it couldn't be
    // written, for the next try.
    bool endpointEnabled = false;
};

}  // namespace tolvane
