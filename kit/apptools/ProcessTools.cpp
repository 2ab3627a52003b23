// list_processes and terminate_app.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/AppLaunching.h"
#include "apptools/ProcessListing.h"
#include "clirecords/CLIAppRecords.h"
#include "clirecords/CLIRecords.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ForegroundApp.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace {

// The narrowest the pid column gets.
constexpr std::size_t processPidColumnMinimum = 3;

// What list_processes is given.
struct ListProcessesArguments {
    std::optional<std::string> device;
    std::optional<std::string> name;  // the filter on names, bundle identifiers and paths
    bool appsOnly = false;
    static ListProcessesArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("name", arguments),
                boolArgument("apps_only", arguments).value_or(false)};
    }
};

// What terminate_app is given.
struct TerminateAppArguments {
    std::optional<std::string> device;
    // Stays optional here; terminateApp puts it through requiredBundleID before it resolves a
    // device.
    std::optional<std::string> bundleID;
    static TerminateAppArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("bundle_id", arguments)};
    }
};

// Pads the pid on the right so that the names line up: pid 42 at width 5 gets three blanks, then
// the two that part the columns. Taking the larger of width and length keeps resize from cutting
// digits off. The identifier is shown only where it differs from the name; "(app)" marks a process
// whose identifier equals its name, or an app without one.
std::string processRow(const DeviceProcess& process, std::size_t width) {
    auto pid = std::to_string(process.pid);
    pid.resize(std::max(width, pid.size()), ' ');
    std::string row = pid + "  " + process.name;
    if (process.bundleID && *process.bundleID != process.name)
        row += "  " + *process.bundleID;
    else if (process.bundleID || process.isApp)
        row += "  (app)";
    return row;
}

}  // namespace

// Spares the request for installed apps when no app process would gain from it. Processes not
// marked as apps don't trigger it, though completeBundleIDs fills in theirs too once the list is
// there.
bool needsInstalledApps(const std::vector<DeviceProcess>& processes) {
    return std::any_of(processes.begin(), processes.end(),
                       [](const DeviceProcess& process) { return process.isApp && process.path && !process.bundleID; });
}

// Works in place and leaves identifiers the engine gave alone. It has to run before
// filteredProcesses, since both the isApp mark and the identifier set here decide what passes.
void completeBundleIDs(std::vector<DeviceProcess>& processes, const std::vector<DeviceCtl::AppInfo>& apps) {
    for (auto& process : processes) {
        if (process.bundleID || !process.path) continue;
        if (auto app = installedApp(*process.path, apps)) {
            process.bundleID = app->bundleID;
            process.isApp = true;
        }
    }
}

std::vector<DeviceProcess> filteredProcesses(const std::vector<DeviceProcess>& processes,
                                             const std::optional<std::string>& name, bool appsOnly) {
    // A filter of blanks trims to nothing and lets every name through, the same as no filter.
    const auto filter = name ? text::lowercased(text::trimmedSpacesAndTabs(*name)) : std::string();
    std::vector<DeviceProcess> kept;
    for (const auto& process : processes) {
        if (appsOnly && !process.isApp) continue;
        if (!filter.empty()) {
            const bool found = text::lowercased(process.name).find(filter) != std::string::npos ||
                               text::lowercased(process.bundleID.value_or("")).find(filter) != std::string::npos ||
                               text::lowercased(process.path.value_or("")).find(filter) != std::string::npos;
            if (!found) continue;
        }
        kept.push_back(process);
    }
    return kept;
}

// Expects `total` to be the count before filtering: 3 kept out of 210 reads "3 of 210 processes",
// while an unfiltered list shows just its own count.
std::string processListText(const std::vector<DeviceProcess>& kept, std::size_t total, const std::string& deviceName,
                            const std::optional<std::string>& name) {
    if (kept.empty()) {
        std::string text = "No process on " + deviceName;
        text += name ? " has \"" + *name + "\" in its name" : std::string(" matches");
        return text + " (" + std::to_string(total) + " processes in all).";
    }
    std::size_t width = processPidColumnMinimum;
    // Only the kept rows set the width: pids 7 and 12345 give 5, and a longer pid that was
    // filtered out doesn't widen the column.
    for (const auto& process : kept) width = std::max(width, std::to_string(process.pid).size());
    std::string text = std::to_string(kept.size());
    if (kept.size() < total) text += " of " + std::to_string(total);
    text += " processes on " + deviceName + " (PID, name, app):";
    for (const auto& process : kept) text += "\n" + processRow(process, width);
    return text;
}

namespace {

// Whether a process of the app runs; nullopt when the engine can't list them.
std::optional<bool> isRunning(DeviceEngine& engine, const std::string& bundleID) {
    // A failure of either request makes the answer unknown, whereas listProcesses carries on
    // without the installed apps. An incomplete list could miss the app and wrongly report that it
    // wasn't running. Cancellation has its own handler first, so a cancelled call ends instead of
    // counting as unknown.
    std::vector<DeviceProcess> processes;
    try {
        processes = engine.processes();
        if (needsInstalledApps(processes)) completeBundleIDs(processes, engine.listApps());
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::any_of(processes.begin(), processes.end(),
                       [&](const DeviceProcess& process) { return process.bundleID == bundleID; });
}

}  // namespace

std::vector<MCPContent> listProcesses(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ListProcessesArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    // Not guarded, unlike the app list below: without processes there is nothing to answer, so a
    // failure ends the call.
    auto processes = engine.processes();
    if (needsInstalledApps(processes)) {
        try {
            completeBundleIDs(processes, engine.listApps());
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The list goes out as the engine gave it.
        }
    }
    const auto& name = arguments.name;
    const auto kept = filteredProcesses(processes, name, arguments.appsOnly);
    if (auto call = MCPCall::current(); call && call->wantsData) {
        CLIProcesses record;
        for (const auto& process : kept) record.processes.push_back(CLIProcess::from(process));
        // The total counts the processes before the filter, as in the text, so a reader of the
        // record can tell that rows were left out.
        record.total = static_cast<std::int64_t>(processes.size());
        storeRecord(call, record);
    }
    return {MCPContent::makeText(processListText(kept, processes.size(), device.name, name))};
}

std::vector<MCPContent> terminateApp(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TerminateAppArguments::read(json);
    const auto bundleID = requiredBundleID(arguments.bundleID);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    // Ending an app that doesn't run succeeds on the device; the answer says
    // whether anything of it ran, where the engine lists processes.
    const auto running = isRunning(engine, bundleID);
    // Sent even when nothing seemed to run, so the device has the last word; if it throws, no
    // action is marked.
    engine.terminateApp(bundleID);
    context.host->markAgentAction(device);
    // True only for a definite no. An unknown result (nullopt) doesn't equal false and falls
    // through to the plain "Terminated" answer.
    if (running == false) {
        if (isInstalled(engine, bundleID) == false)
            return {MCPContent::makeText(bundleID + " isn't installed on " + device.name + "; nothing was terminated.")};
        return {MCPContent::makeText(bundleID + " wasn't running on " + device.name + "; nothing was terminated.")};
    }
    return {MCPContent::makeText("Terminated " + bundleID + ".")};
}

}  // namespace tolvane::TolvaneTools
