#include "cli/BatteryCommand.h"

#include <nlohmann/json.hpp>

#include "cli/ResultTable.h"

namespace tolvane {

using nlohmann::json;

ToolCall Battery::toolCall() { return {"read the device", "get_device_info", {{"battery", true}}, 120}; }

void Processes::declareOptions(CommandArguments& arguments) {
    arguments.option("--name", "name", "Only those whose name, bundle id or path has this (no case).", name);
    arguments.flag("--apps", "Only apps' processes.", apps);
}

ToolCall Processes::toolCall() {
    // The tool filters; the command prints what comes back, in its order.
    ToolCall call{"list its processes", "list_processes", json::object(), 120};
    if (name) call.arguments["name"] = *name;
    if (apps) call.arguments["apps_only"] = true;
    return call;
}

std::string Processes::text(const CLIToolResult& result) const {
    return resultTable(result, "processes", {"PID", "NAME", "BUNDLE ID"}, {"pid", "name", "bundleId"});
}

namespace {
const RegisterCommand batteryCommandRegistration{
    [] { return commandType<Battery>({"battery", Battery::abstract, Battery::discussion}); }};
const RegisterCommand processesCommandRegistration{
    [] { return commandType<Processes>({"processes", Processes::abstract}); }};
}  // namespace

}  // namespace tolvane
