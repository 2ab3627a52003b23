/*
 * Layers two guards round a handler: the outer binds the screen-reading flag, worked out from the
 * arguments before the handler starts, and the inner watches for a lost device.
 */
#include "tools/ToolWrapper.h"

#include <nlohmann/json.hpp>

#include "toolbase/DrivenDevices.h"
#include "toolbase/ToolDevices.h"

namespace tolvane::TolvaneTools {

bool readsScreen(bool alwaysReads, const nlohmann::json& arguments) {
    if (alwaysReads) return true;
    if (!arguments.is_object()) return false;
    if (auto ref = arguments.find("ref"); ref != arguments.end() && ref->is_string()) return true;
    auto then = arguments.find("then");
    // get_ref throws on another type, so the is_string test must come first.
    return then != arguments.end() && then->is_string() && then->get_ref<const std::string&>() != "none";
}

MCPTool::Handler wrap(bool alwaysReads, MCPTool::Handler handler) {
    return [alwaysReads, handler = std::move(handler)](const nlohmann::json& arguments) {
        return withCallReadsScreen(readsScreen(alwaysReads, arguments), [&] {
            return answerUnlessDeviceWent([&] { return handler(arguments); });
        });
    };
}

}  // namespace tolvane::TolvaneTools
