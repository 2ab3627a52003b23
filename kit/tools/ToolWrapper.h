#pragma once
// The wrapper every handler of the agent tool table runs inside. It tells
// the device layer, through a task-local flag, whether the call is going to
// read the screen, so the device can start building its element tree while
// the handler goes on; and it keeps an answer from telling as done what a
// device that went away during the call may never have taken.
#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPTool.h"

namespace tolvane::TolvaneTools {

// True for every call of a tool whose row says it reads the screen
// (`alwaysReads`), and for any call that names an element (`ref` as text)
// or asks for the screen after it (`then` as text other than "none").
bool readsScreen(bool alwaysReads, const nlohmann::json& arguments);

// The handler the table registers for a row: `handler` run with the flag
// bound for exactly its call; its failures pass unchanged, and so does its
// answer unless a device it drove went away while it ran (then the call is
// refused, saying what happened to the device).
MCPTool::Handler wrap(bool alwaysReads, MCPTool::Handler handler);

}  // namespace tolvane::TolvaneTools
