#include "canvas/CanvasTool.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceIssue.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "handoffs/DeviceStateNotes.h"
#include "mcp/MCPServer.h"
#include "toolbase/AgentHost.h"

namespace tolvane::TolvaneTools {

namespace {

// What a canvas call is given. `devices` keeps only its texts; anything but
// an array counts as no devices.
struct CanvasArguments {
    std::string action;
    std::vector<std::string> devices;
    static CanvasArguments read(const nlohmann::json& arguments) {
        CanvasArguments read;
        if (auto it = arguments.find("action"); it != arguments.end() && it->is_string())
            read.action = it->get<std::string>();
        if (auto it = arguments.find("devices"); it != arguments.end() && it->is_array())
            for (const auto& element : *it)
                if (element.is_string()) read.devices.push_back(element.get<std::string>());
        return read;
    }
};

std::string canvasKind(const DeviceRecord& device) {
    if (device.isSimulator()) return "simulator";
    if (device.isEmulator()) return "emulator";
    if (device.isAndroidPhone()) return "Android device";
    return "device";
}

std::string canvasState(const DeviceRecord& device, AgentHost& host) {
    if (host.runningEngine(device.udid)) return "mirrored";
    return listState(device, host.issue(device), false).text;
}

std::string canvasNames(const std::vector<DeviceRecord>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    return fmt::format("{}", fmt::join(names, ", "));
}

bool onCanvas(const std::vector<std::string>& udids, const std::string& udid) {
    return std::find(udids.begin(), udids.end(), udid) != udids.end();
}

std::vector<MCPContent> canvasAnswer(const std::string& text) { return {MCPContent::makeText(text)}; }

std::vector<MCPContent> canvasAdd(const std::vector<std::string>& names, AgentHost& host) {
    const auto devices = canvasDevices(names, host);
    const auto before = host.canvasDeviceUDIDs();
    std::vector<DeviceRecord> added;
    for (const auto& d : devices)
        if (!onCanvas(before, d.udid)) added.push_back(d);
    host.addToCanvas(devices);
    const auto line = added.empty() ? std::string("Already on the canvas.") : "Added " + canvasNames(added) + " to the canvas.";
    return canvasAnswer(line + "\n" + canvasListing(host));
}

std::vector<MCPContent> canvasRemove(const std::vector<std::string>& names, AgentHost& host) {
    const auto devices = canvasDevices(names, host);
    const auto before = host.canvasDeviceUDIDs();
    std::vector<DeviceRecord> taken;
    for (const auto& d : devices)
        if (onCanvas(before, d.udid)) taken.push_back(d);
    host.removeFromCanvas(taken);
    const auto line = taken.empty() ? std::string("Not on the canvas.") : "Took " + canvasNames(taken) + " off the canvas.";
    return canvasAnswer(line + "\n" + canvasListing(host));
}

std::vector<MCPContent> canvasArrange(AgentHost& host) {
    if (host.canvasDeviceUDIDs().empty()) return canvasAnswer(canvasListing(host));
    host.arrangeCanvas();
    return canvasAnswer("Arranged.\n" + canvasListing(host));
}

}  // namespace

std::vector<DeviceRecord> canvasDevices(const std::vector<std::string>& names, AgentHost& host) {
    if (names.empty())
        throw TolvaneError("Give devices: their names or UDIDs (list_devices lists them)",
                           ToolErrorCode::invalidArguments, false);
    const auto records = host.devices();
    std::vector<DeviceRecord> found;
    for (const auto& name : names) {
        auto device = DeviceName::device(name, records);
        if (!device)
            throw TolvaneError("No device matches \"" + name + "\". Call list_devices.", ToolErrorCode::deviceNotFound,
                               false);
        const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& d) { return d.udid == device->udid; });
        if (!seen) found.push_back(std::move(*device));
    }
    return found;
}

std::string canvasListing(AgentHost& host) {
    const auto udids = host.canvasDeviceUDIDs();
    if (udids.empty())
        return "The canvas is empty. canvas action=add devices=[…] puts devices on it, side by side in Tolvane's "
               "window.";
    const std::string note = host.isHeadless()      ? "headless: no window shows it"
                             : host.isCanvasShown() ? "shown in Tolvane's window"
                                                    : "not shown: the window shows one device";
    std::vector<std::string> lines{"Canvas “" + host.canvasName() + "” (" + note + "), left to right, top to bottom:"};
    const auto records = host.devices();
    for (std::size_t i = 0; i < udids.size(); ++i) {
        const auto number = std::to_string(i + 1);
        auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.udid == udids[i]; });
        if (record == records.end()) {
            lines.push_back(number + ". udid " + udids[i] + ": not connected (not in list_devices)");
            continue;
        }
        lines.push_back(number + ". " + record->name + " (" + canvasKind(*record) + ", udid " + record->udid +
                        "): " + canvasState(*record, host));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::vector<MCPContent> canvasTool(const nlohmann::json& arguments, AgentHost& host) {
    const auto read = CanvasArguments::read(arguments);
    if (read.action == "add") return canvasAdd(read.devices, host);
    if (read.action == "remove") return canvasRemove(read.devices, host);
    if (read.action == "arrange") return canvasArrange(host);
    if (read.action == "screenshot")
        throw TolvaneError("canvas screenshots aren't available in this build of Tolvane yet.",
                           ToolErrorCode::unsupported, false);
    if (read.action == "list") return canvasAnswer(canvasListing(host));
    throw TolvaneError("Give action: list, add, remove, arrange or screenshot", ToolErrorCode::invalidArguments, false);
}

void registerCanvasTool(const std::shared_ptr<MCPServer>& server, const std::shared_ptr<AgentHost>& host) {
    const nlohmann::json properties = {
        {"action", {{"type", "string"}, {"enum", {"list", "add", "remove", "arrange", "screenshot"}}}},
        {"devices", {{"type", "array"}, {"items", {{"type", "string"}}}}},
    };
    server->registerTool(MCPTool("canvas",
                                 "Tolvane's canvas: devices side by side in its window. list; add or remove devices "
                                 "(names or UDIDs; add shows it); arrange; screenshot: several devices' screens in one "
                                 "image (devices, else the canvas's), with each screen's rect.",
                                 properties, {"action"}, {}, false,
                                 [host](const nlohmann::json& arguments) { return canvasTool(arguments, *host); }));
}

}  // namespace tolvane::TolvaneTools
