#pragma once
// The wrapper every handler of the agent tool table runs inside. It tells
// the device layer, through a task-local flag, whether the call is going to
// read the screen, so the device can start building its element tree while
// the handler goes on.
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPTool.h"

namespace tolvane::TolvaneTools {

// The tools that always read the screen.
const std::set<std::string, std::less<>>& screenReadingTools();

// True for a screen-reading tool, and for any call that names an element
// (`ref` as text) or asks for the screen after it (`then` as text other
// than "none").
bool readsScreen(std::string_view tool, const nlohmann::json& arguments);

// The handler the table registers for `tool`: `handler` run with the flag
// bound for exactly its call; its answer and failures pass unchanged.
MCPTool::Handler wrap(std::string tool, MCPTool::Handler handler);

}  // namespace tolvane::TolvaneTools
