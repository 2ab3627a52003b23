/*
 * Answers six gesture tools in one way: each handler gets a callable from pendingHandler for its
 * tool's name and returns what that callable makes of the arguments. The arguments pass through
 * unread and the context is ignored, so the handlers share no state and can be called in any
 * order.
 */
#include "tools/ToolHandlers.h"

#include "mcp/PendingTool.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

std::vector<MCPContent> swipe(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("swipe")(arguments); }

std::vector<MCPContent> scroll(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("scroll")(arguments); }

std::vector<MCPContent> drag(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("drag")(arguments); }

std::vector<MCPContent> pinch(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("pinch")(arguments); }

// The string is the tool's snake_case name, not this function's.
std::vector<MCPContent> twoFingerGesture(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("two_finger_gesture")(arguments); }

std::vector<MCPContent> setSlider(const nlohmann::json& arguments, const ToolContext&) { return pendingHandler("set_slider")(arguments); }

}  // namespace tolvane::TolvaneTools
