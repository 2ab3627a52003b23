#pragma once
// The web view tools: list_webviews, open_web_inspector and
// inspect_webview_element, and the step they share when the device's Web
// Inspector setting is off (the user is shown how to turn it on, the call
// waits, then tries once more).
#include <functional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane {

class DeviceFiles;
struct DeviceRecord;

namespace TolvaneTools {

struct ToolContext;

// How long the guide to turning on Web Inspector waits for the user.
constexpr double webInspectorGuideSeconds = 55;

// Runs the operation; when it fails because Web Inspector is off, shows the
// user the guide and, once they turned it on, runs it once more. Fails with
// deviceNotReady when it stays off; every other failure passes unchanged.
void withWebInspector(const DeviceRecord& device, DeviceFiles& files, const std::function<void()>& operation);

std::vector<MCPContent> listWebviews(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> openWebInspector(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> inspectWebviewElement(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace TolvaneTools

}  // namespace tolvane
