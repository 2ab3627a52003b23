/*
 * Gives the device tools one common shape, JSON arguments and a context in, a list of content
 * blocks out, so a table can hold them as interchangeable entries. The clipboard and connectivity
 * handlers report a refusal or failure by throwing TolvaneError, not through the returned content.
 * A signature changed here alone leaves the old definition behind as a separate overload, and
 * linking then fails. Only the forward declarations of the JSON type are pulled in, so a source
 * file that reads arguments must include the full nlohmann header itself.
 */
#pragma once
// The handlers of the tools that list, start, select and control devices.
// Each takes the call's arguments and the table's context (see
// toolbase/ToolHandlers.h).
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

// Declaring the name is enough for the reference parameters below; code that uses a member such as
// host needs the full definition.
struct ToolContext;

// Devices.
std::vector<MCPContent> listDevices(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> startSimulator(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> shutDownSimulator(const nlohmann::json& arguments, const ToolContext& context);

// Selection and mirroring.
std::vector<MCPContent> selectDevice(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> stopMirroring(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> startMirroring(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> reconnectDevice(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> unpairDevice(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> removeDevice(const nlohmann::json& arguments, const ToolContext& context);

// The device's language.
std::vector<MCPContent> setLanguage(const nlohmann::json& arguments, const ToolContext& context);
// Buttons, system gestures, rotation, folding and the crown.
std::vector<MCPContent> pressButton(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> systemGesture(const nlohmann::json& arguments, const ToolContext& context);
// Prefers the screen's own back control, as backButton picks it, and falls back to the edge swipe
// when there is none.
std::vector<MCPContent> goBack(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> rotate(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> fold(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> turnCrown(const nlohmann::json& arguments, const ToolContext& context);
// Device information, appearance, accessibility, volume and status bar.
std::vector<MCPContent> getDeviceInfo(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setAppearance(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setAccessibility(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setVolume(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setStatusBar(const nlohmann::json& arguments, const ToolContext& context);

// Radios.
std::vector<MCPContent> setConnectivity(const nlohmann::json& arguments, const ToolContext& context);

// The clipboard and the simulated location.
std::vector<MCPContent> getClipboard(const nlohmann::json& arguments, const ToolContext& context);
// Missing text counts as empty text, and an Apple Watch is refused with an error, as in
// getClipboard.
std::vector<MCPContent> setClipboard(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setLocation(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> clearLocation(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
