#pragma once
// The handlers of the tools that list and start devices, read and touch the
// screen and type. Each takes the call's arguments (already checked against
// the tool's schema) and the table's context (the agent host and the
// server's listings), and answers the call's contents or throws the error
// that ends it.
#include <initializer_list>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"
#include "mcp/MCPTool.h"

namespace tolvane::TolvaneTools {

struct ToolContext;
struct ToolRow;

using ContextHandler = std::vector<MCPContent> (*)(const nlohmann::json& arguments, const ToolContext& context);
using ContextCheck = bool (*)(const nlohmann::json& arguments, const ToolContext& context);

// The handler bound to the context, as the table registers it.
MCPTool::Handler bound(const ToolContext& context, ContextHandler handler);
MCPTool::Check bound(const ToolContext& context, ContextCheck check);
// Each named row gets its handler bound to the context.
void bindHandlers(std::vector<ToolRow>& rows, const ToolContext& context,
                  std::initializer_list<std::pair<const char*, ContextHandler>> handlers);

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

// Reading the screen.
std::vector<MCPContent> listElements(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> getForegroundApp(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> viewHierarchy(const nlohmann::json& arguments, const ToolContext& context);

// Touches.
std::vector<MCPContent> tap(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> doubleTap(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> longPress(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> draw(const nlohmann::json& arguments, const ToolContext& context);

// Finding text on the screen.
std::vector<MCPContent> tapText(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> scrollTo(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> waitFor(const nlohmann::json& arguments, const ToolContext& context);

// Gestures.
std::vector<MCPContent> swipe(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> scroll(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> drag(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> pinch(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> twoFingerGesture(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setSlider(const nlohmann::json& arguments, const ToolContext& context);

// Typing and keys.
std::vector<MCPContent> typeTextTool(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> fill(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> pressKeyTool(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> hideKeyboard(const nlohmann::json& arguments, const ToolContext& context);

// Screenshots and recordings.
std::vector<MCPContent> takeScreenshot(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> saveScreenshot(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> startRecording(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> stopRecording(const nlohmann::json& arguments, const ToolContext& context);

// The device's language.
std::vector<MCPContent> setLanguage(const nlohmann::json& arguments, const ToolContext& context);
// Buttons, system gestures, rotation, folding and the crown.
std::vector<MCPContent> pressButton(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> systemGesture(const nlohmann::json& arguments, const ToolContext& context);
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
// Handing steps to the user.
std::vector<MCPContent> requestHumanAction(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setAutomation(const nlohmann::json& arguments, const ToolContext& context);
// Before the user is asked: refuses a call without passcode or mode and a
// passcode for a simulator; switching the automation off needs nobody.
bool setAutomationCheck(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> handleAlert(const nlohmann::json& arguments, const ToolContext& context);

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
std::vector<MCPContent> appFiles(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> getDeviceLog(const nlohmann::json& arguments, const ToolContext& context);

// Radios.
std::vector<MCPContent> setConnectivity(const nlohmann::json& arguments, const ToolContext& context);

// Settings pages and URLs.
std::vector<MCPContent> openSettings(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> openURL(const nlohmann::json& arguments, const ToolContext& context);
// The clipboard and the simulated location.
std::vector<MCPContent> getClipboard(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setClipboard(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> setLocation(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> clearLocation(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
