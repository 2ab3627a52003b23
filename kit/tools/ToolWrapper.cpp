#include "tools/ToolWrapper.h"

#include <nlohmann/json.hpp>

#include "toolbase/ToolDevices.h"

namespace tolvane::TolvaneTools {

const std::set<std::string, std::less<>>& screenReadingTools() {
    static const std::set<std::string, std::less<>> tools{
        "list_elements", "get_foreground_app", "tap_text", "scroll_to",  "wait_for",  "handle_alert",
        "go_back",       "set_slider",         "type_text", "fill",      "press_key", "hide_keyboard",
    };
    return tools;
}

bool readsScreen(std::string_view tool, const nlohmann::json& arguments) {
    if (screenReadingTools().count(tool)) return true;
    if (!arguments.is_object()) return false;
    if (auto ref = arguments.find("ref"); ref != arguments.end() && ref->is_string()) return true;
    auto then = arguments.find("then");
    return then != arguments.end() && then->is_string() && then->get_ref<const std::string&>() != "none";
}

MCPTool::Handler wrap(std::string tool, MCPTool::Handler handler) {
    return [tool = std::move(tool), handler = std::move(handler)](const nlohmann::json& arguments) {
        return withCallReadsScreen(readsScreen(tool, arguments), [&] { return handler(arguments); });
    };
}

}  // namespace tolvane::TolvaneTools
