/*
 * Declares the app-wide agent tools to the MCP server, each with a name, a description for the
 * agent and a JSON schema of its arguments. The small helpers build the schema pieces, and the add
 * lambda pairs each tool with the handler pendingHandler gives for its name.
 */
#include "approvals/AppTools.h"

#include <nlohmann/json.hpp>

#include "mcp/MCPServer.h"
#include "mcp/PendingTool.h"

namespace tolvane::TolvaneTools {

namespace {

// nlohmann turns a braced list of pairs that each start with a string into an object, so this is
// {"type": "boolean"} and not an array.
nlohmann::json boolean() { return {{"type", "boolean"}}; }
nlohmann::json text() { return {{"type", "string"}}; }
nlohmann::json textOf(std::vector<std::string> values) { return {{"type", "string"}, {"enum", std::move(values)}}; }

}  // namespace

void registerAppTools(const std::shared_ptr<MCPServer>& server, const std::shared_ptr<AgentHost>&) {
    auto add = [&](std::string name, std::string description, nlohmann::json properties,
                   std::vector<std::string> required) {
        // The handler is made before the next statement moves name away; made later, it would be
        // asked for under a moved-from name.
        auto handler = pendingHandler(name);
        server->registerTool(MCPTool(std::move(name), std::move(description), properties, required, {}, false,
                                     std::move(handler)));
    };
    add("get_app_info",
        "Tolvane's version and mode (headless: no window, so show the user screenshots), its MCP server, the "
        "devices it mirrors, requests waiting for the user, and its settings.",
        nlohmann::json::object(), {});
    // No argument is required, so an agent sends just the settings to change. The enum words have
    // to agree with those AgentAppSettings::apply accepts: a word added only here would be dropped
    // there.
    add("set_app_settings",
        "Change Tolvane's General and Privacy settings (get_app_info lists them), only when the user asks.",
        {{"auto_mirror", boolean()},
         {"connection", textOf({"automatic", "usb", "wifi"})},
         {"clean_status_bar", boolean()},
         {"show_device_frame", boolean()},
         {"recording_format", textOf({"mp4", "mov"})},
         {"alert_when_device_needs_you", boolean()},
         {"share_analytics", boolean()},
         {"share_crash_reports", boolean()},
         {"install_updates", boolean()}},
        {});
    add("list_projects",
        "Xcode and Android Studio projects on this Mac (the Build tab's list), newest first, with the path "
        "build_and_run takes.",
        {{"kind", textOf({"xcode", "android"})}, {"limit", {{"type", "integer"}}}}, {});
    add("manage_emulator",
        "If the user asks (or to delete your own): duplicate, wipe_data (erase data) or delete (to Trash) a "
        "shut-down Android emulator; wipes and others' deletes ask the user.",
        {{"emulator", text()}, {"action", textOf({"duplicate", "wipe_data", "delete"})}}, {"emulator", "action"});
    add("export_diagnostics",
        "Anonymous diagnostics zip (versions, models, settings, log) for support. path: absolute .zip or folder; "
        "default ~/.local/state/Tolvane.",
        {{"path", text()}}, {});
}

}  // namespace tolvane::TolvaneTools
