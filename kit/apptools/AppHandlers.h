#pragma once
// The handlers of the tools that work with apps, their processes and data,
// crash reports, the device log, settings pages and URLs.
// Each takes the call's arguments and the table's context (see
// toolbase/ToolHandlers.h).
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

struct ToolContext;

// Apps and processes.
std::vector<MCPContent> listApps(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> launchApp(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> installApp(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> uninstallApp(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> listProcesses(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> terminateApp(const nlohmann::json& arguments, const ToolContext& context);

// Device data: crash reports, app containers and files, the device log.
std::vector<MCPContent> listCrashes(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> getCrash(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> downloadAppContainer(const nlohmann::json& arguments, const ToolContext& context);
// Refuses, before the user is asked, a download no answer could let run: an
// Android device's (it shares no container) or an unplugged one's. True:
// ask the user.
bool downloadAppContainerCheck(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> appFiles(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> getDeviceLog(const nlohmann::json& arguments, const ToolContext& context);

// Settings pages and URLs.
std::vector<MCPContent> openSettings(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> openURL(const nlohmann::json& arguments, const ToolContext& context);
// What open_url would refuse whatever the user answers (no URL, a text
// without a scheme, a device that isn't there), before the
// user is asked about it.
bool openURLCheck(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
