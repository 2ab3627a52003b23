#pragma once
// The handlers of the tools that read the screen, touch it, find text on it,
// and take screenshots and recordings.
// Each takes the call's arguments and the table's context (see
// toolbase/ToolHandlers.h).
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane::TolvaneTools {

struct ToolContext;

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

// Screenshots and recordings.
std::vector<MCPContent> takeScreenshot(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> saveScreenshot(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> startRecording(const nlohmann::json& arguments, const ToolContext& context);
std::vector<MCPContent> stopRecording(const nlohmann::json& arguments, const ToolContext& context);

}  // namespace tolvane::TolvaneTools
