#pragma once
// The handlers of the tools that hand steps to the user, let Tolvane act for
// them, and answer alerts.
// Each takes the call's arguments and the table's context (see
// toolbase/ToolHandlers.h).
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

struct ToolContext;

// Handing steps to the user.
std::vector<MCPContent> requestHumanAction(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setAutomation(const nlohmann::json& arguments, const ToolContext& context);
// Before the user is asked: refuses a call without passcode or mode and a
// passcode for a simulator; switching the automation off needs nobody.
bool setAutomationCheck(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> handleAlert(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
