#pragma once
// How the agent tool table is put together: each group of tools makes its
// rows (name, description, arguments, flags, the tool's facts and its own
// handler), and the table wraps every handler and registers the rows in
// order.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/MCPTool.h"
#include "toolfacts/ToolFacts.h"

namespace tolvane {

class AgentHost;
class MCPServer;

namespace TolvaneTools {

class Listings;

// What handlers are bound to: the host (every tool but `wait`), the table's
// listings cache, and the server, weakly, since the server owns its tools.
struct ToolContext {
    std::shared_ptr<AgentHost> host;
    std::shared_ptr<Listings> listings;
    std::weak_ptr<MCPServer> server;
};

struct ToolRow {
    std::string name;
    std::string description;
    nlohmann::json properties = nlohmann::json::object();
    std::vector<std::string> required;
    std::set<std::string> secretArguments;
    bool privateResult = false;
    MCPTool::Handler handler;  // the tool's own, not yet wrapped
    MCPTool::Check check;      // none for most: every call goes to the gate
    MCPTool::InnerCalls innerCalls;  // only for a tool that runs other tools
    // Every fact about the tool that reaches beyond its handler: the screen,
    // the approval keys, flows, the device it chooses.
    ToolFacts facts;
};

enum class DeviceSelector { none, optional, required };

// Facts of a tool whose calls never become steps of a saved flow.
inline constexpr ToolFacts::InFlows leftOutOfFlows = ToolFacts::InFlows::leftOut;

// A row with its device selector in place and a handler that says the tool
// is not in this build.
ToolRow makeRow(std::string name, DeviceSelector selector);

// The row of the tool named `name` among `rows`, so that flags such as secret
// arguments are set on a tool by its name, wherever its row stands. Throws
// std::logic_error when no row has that name.
ToolRow& rowNamed(std::vector<ToolRow>& rows, std::string_view name);

// The groups of rows, each in table order.
std::vector<ToolRow> deviceManagementRows(const ToolContext& context);  // list_devices … stop_recording
std::vector<ToolRow> screenReadingRows(const ToolContext& context);     // get_foreground_app … view_hierarchy
std::vector<ToolRow> touchRows(const ToolContext& context);             // tap … set_slider
std::vector<ToolRow> textRows(const ToolContext& context);              // type_text … hide_keyboard
std::vector<ToolRow> deviceControlRows(const ToolContext& context);     // press_button … set_status_bar
std::vector<ToolRow> appRows(const ToolContext& context);               // list_apps … build_and_run
std::vector<ToolRow> dataRows(const ToolContext& context);              // set_location … handle_alert
std::vector<ToolRow> waitingRows(const ToolContext& context);           // wait_for, wait
ToolRow reportBugRow(const ToolContext& context);
std::vector<ToolRow> appLevelRows(const ToolContext& context);     // get_app_info … export_diagnostics
ToolRow canvasRow(const ToolContext& context);
ToolRow batchRow(const ToolContext& context);

}  // namespace TolvaneTools
}  // namespace tolvane
