/*
 * Answers the agent's canvas calls with text, or with one JPEG and a legend. canvasRow describes
 * the tool and binds its handler to canvasTool, which reads the JSON arguments and picks a helper
 * by action. Device names are resolved to records before the host is asked to change anything, so
 * a name that can't be resolved leaves the canvas as it was. The canvas's UDIDs and the device
 * records are separate lists from the host, joined here by exact UDID text; a UDID without a
 * record is a device that isn't connected. Add, remove, arrange and list end with the listing,
 * read after the change.
 */
#include "canvas/CanvasTool.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "canvas/CanvasSnapshot.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/TolvaneError.h"
#include "handoffs/DeviceStateNotes.h"
#include "media/ImageEncoding.h"
#include "media/MirrorSurface.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What a canvas call is given. `devices` keeps only its texts; anything but
// an array counts as no devices.
struct CanvasArguments {
    // Stays empty when missing or not a string; canvasTool then matches no action and throws its
    // list of valid ones.
    std::string action;
    std::vector<std::string> devices;
    static CanvasArguments read(const nlohmann::json& arguments) {
        CanvasArguments read;
        if (auto it = arguments.find("action"); it != arguments.end() && it->is_string())
            read.action = it->get<std::string>();
        // Elements that aren't strings are dropped without an error: ["A", 5, "B"] reads as A and
        // B, and [5] reads the same as no devices at all.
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

// A running engine decides first, so a mirrored device is called that whatever its list state or
// issue says.
std::string canvasState(const DeviceRecord& device, AgentHost& host) {
    if (host.runningEngine(device.udid.text())) return "mirrored";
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

// The UDIDs are read before the host adds anything; read afterwards, they would hold the new
// devices too and none would count as added. The host is given every resolved device, also those
// already there, while the answer names just the new ones.
std::vector<MCPContent> canvasAdd(const std::vector<std::string>& names, AgentHost& host) {
    const auto devices = canvasDevices(names, host);
    const auto before = host.canvasDeviceUDIDs();
    std::vector<DeviceRecord> added;
    for (const auto& d : devices)
        if (!onCanvas(before, d.udid.text())) added.push_back(d);
    host.addToCanvas(devices);
    const auto line = added.empty() ? std::string("Already on the canvas.") : "Added " + canvasNames(added) + " to the canvas.";
    return canvasAnswer(line + "\n" + canvasListing(host));
}

// Splits the resolved devices by whether they were on the canvas and has the host remove just
// those that were. canvasDevices throws on an empty list, so when `taken` is empty `elsewhere` has
// at least one name to print.
std::vector<MCPContent> canvasRemove(const std::vector<std::string>& names, AgentHost& host) {
    const auto devices = canvasDevices(names, host);
    const auto before = host.canvasDeviceUDIDs();
    std::vector<DeviceRecord> taken;
    std::vector<DeviceRecord> elsewhere;
    for (const auto& d : devices) (onCanvas(before, d.udid.text()) ? taken : elsewhere).push_back(d);
    host.removeFromCanvas(taken);
    // Every device named is accounted for, those that weren't on it too.
    std::string line;
    if (taken.empty())
        line = "Not on the canvas: " + canvasNames(elsewhere) + ".";
    else if (elsewhere.empty())
        line = "Took " + canvasNames(taken) + " off the canvas.";
    else
        line = "Took " + canvasNames(taken) + " off the canvas; " + canvasNames(elsewhere) +
               (elsewhere.size() == 1 ? " wasn't" : " weren't") + " on it.";
    return canvasAnswer(line + "\n" + canvasListing(host));
}

// An empty canvas isn't arranged; the listing then tells the agent how to put devices on it.
std::vector<MCPContent> canvasArrange(AgentHost& host) {
    if (host.canvasDeviceUDIDs().empty()) return canvasAnswer(canvasListing(host));
    host.arrangeCanvas();
    return canvasAnswer("Arranged.\n" + canvasListing(host));
}

// Named devices need not be on the canvas. Without names the canvas's own are taken in the host's
// order, and those with no record are left out as long as one other is connected.
std::vector<DeviceRecord> screenshotDevices(const std::vector<std::string>& names, AgentHost& host) {
    if (!names.empty()) return canvasDevices(names, host);
    const auto udids = host.canvasDeviceUDIDs();
    // An empty canvas and a canvas of disconnected devices get different errors, because the agent
    // has to do different things next: add devices, or name others.
    if (udids.empty())
        throw TolvaneError("The canvas is empty: give devices, or put some on it first (action=add)",
                           ToolErrorCode::invalidArguments, false);
    const auto records = host.devices();
    std::vector<DeviceRecord> devices;
    for (const auto& udid : udids) {
        auto record = std::find_if(records.begin(), records.end(),
                                   [&](const auto& r) { return r.udid.text() == udid; });
        if (record != records.end()) devices.push_back(*record);
    }
    if (devices.empty())
        throw TolvaneError("None of the canvas's devices is connected: give devices, or call list_devices",
                           ToolErrorCode::deviceNotFound, false);
    return devices;
}

// Cuts off the fraction instead of rounding: 390.9 gives 390.
std::string wholeNumber(double value) { return fmt::format("{}", static_cast<long long>(value)); }

}  // namespace

// Goes through the devices and sorts each into a shot or a note saying why it has none, then
// composes the shots, encodes the picture and writes the legend. A device without a picture
// doesn't fail the call while another has one.
std::vector<MCPContent> canvasScreenshot(const std::vector<std::string>& names, AgentHost& host) {
    const auto devices = screenshotDevices(names, host);
    std::vector<std::string> notes;
    std::vector<CanvasSnapshot::Shot> shots;
    // One device at a time: each counts as whatever it is when its turn comes.
    for (const auto& device : devices) {
        const auto engine = host.runningEngine(device.udid.text());
        if (!engine) {
            notes.push_back(device.name + ": not mirrored (" + canvasState(device, host) + ")");
            continue;
        }
        engine->settle();
        const auto surface = engine->surface();
        // The picture is null without a surface, and may be null or invalid with one; these cases
        // all become the same note.
        auto picture = surface ? surface->snapshot() : nullptr;
        if (!picture || !picture->isValid()) {
            notes.push_back(device.name + ": no video yet");
            continue;
        }
        // Read from the picture before it is moved into the shot below. If screenSize throws, the
        // screen counts as one point per pixel of its picture, so the legend still has a size to
        // give.
        Size points{static_cast<double>(picture->width), static_cast<double>(picture->height)};
        try {
            points = engine->screenSize();
        } catch (const std::exception&) {
            // The picture's own size stands in for the screen's.
        }
        shots.push_back({device.name, std::move(picture), points});
    }
    // Each device has left either a shot or a note and there is at least one device, so the notes
    // can't be empty here and the error gives a reason for each.
    if (shots.empty())
        throw TolvaneError("No screen to show: " + fmt::format("{}", fmt::join(notes, "; ")) +
                               ". take_screenshot device=… starts a mirror.",
                           ToolErrorCode::deviceNotReady, false);
    const auto composed = CanvasSnapshot::compose(shots, 1600);
    if (!composed) throw TolvaneError("Could not make the screenshot");
    auto jpeg = ImageEncoding::encode(composed->image, std::nullopt, std::nullopt, ImageType::jpeg, 0.75);
    if (!jpeg) throw TolvaneError("Could not make the screenshot");

    std::vector<std::string> legend{std::to_string(composed->image.width) + "x" +
                                    std::to_string(composed->image.height) +
                                    " image; each screen's rect in it (x, y, width, height in pixels) and its pixels "
                                    "per screen point:"};
    // Placements come one per shot in shot order, so one index serves both lists. Devices that
    // were skipped are in neither, which is why this doesn't run over `devices`.
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const auto& placed = composed->placements[i];
        legend.push_back(shots[i].name + ": " + wholeNumber(placed.rect.minX()) + ", " +
                         wholeNumber(placed.rect.minY()) + ", " + wholeNumber(placed.rect.width()) + ", " +
                         wholeNumber(placed.rect.height()) + "; " + fmt::format("{:.2f}", placed.pixelsPerPoint) +
                         " px/pt (screen " + wholeNumber(shots[i].points.width) + "x" +
                         wholeNumber(shots[i].points.height) + " points)");
    }
    // For example, with a rect starting at 100, 40 and 0.50 px/pt, image pixel 150, 90 is screen
    // point (150 − 100) ÷ 0.5, (90 − 40) ÷ 0.5, that is 100, 100.
    legend.push_back("A screen point is (image x − rect x, image y − rect y) ÷ px/pt: name the device in tap and "
                     "other tools.");
    if (!notes.empty()) legend.push_back("Not in the image: " + fmt::format("{}", fmt::join(notes, "; ")));
    return {MCPContent::makeImage(std::move(*jpeg), "image/jpeg"),
            MCPContent::makeText(fmt::format("{}", fmt::join(legend, "\n")))};
}

// Looks the names up one by one; an exception from a lookup discards what was found so far.
// Callers that accept no names, as the screenshot does, must handle that case before calling.
std::vector<DeviceRecord> canvasDevices(const std::vector<std::string>& names, AgentHost& host) {
    if (names.empty())
        throw TolvaneError("Give devices: their names or UDIDs (list_devices lists them)",
                           ToolErrorCode::invalidArguments, false);
    std::vector<DeviceRecord> found;
    for (const auto& name : names) {
        auto device = TolvaneTools::namedDevice(name, host);
        // Compares the resolved UDIDs, not the given texts, so a device given once by name and
        // once by UDID is kept once. The check has to come before the record is moved into the
        // list.
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [&](const auto& d) { return d.udid.text() == device.udid.text(); });
        if (!seen) found.push_back(std::move(device));
    }
    return found;
}

// Builds one numbered line per UDID on the canvas under a headline that says whether a window
// shows it. Serves as the whole answer to list and as the ending of the other text answers.
std::string canvasListing(AgentHost& host) {
    const auto udids = host.canvasDeviceUDIDs();
    if (udids.empty()) {
        // A headless app has no window to show them in.
        if (host.isHeadless())
            return "The canvas is empty. canvas action=add devices=[…] puts devices on it, side by side; headless, no "
                   "window shows it, but canvas action=screenshot takes their screens in one image.";
        return "The canvas is empty. canvas action=add devices=[…] puts devices on it, side by side in Tolvane's "
               "window.";
    }
    // Headless is asked first, since without a window it makes no difference whether the canvas is
    // shown.
    const std::string note = host.isHeadless()      ? "headless: no window shows it"
                             : host.isCanvasShown() ? "shown in Tolvane's window"
                                                    : "not shown: the window shows one device";
    std::vector<std::string> lines{"Canvas “" + host.canvasName() + "” (" + note + "), left to right, top to bottom:"};
    const auto records = host.devices();
    for (std::size_t i = 0; i < udids.size(); ++i) {
        const auto number = std::to_string(i + 1);
        auto record = std::find_if(records.begin(), records.end(),
                                   [&](const auto& r) { return r.udid.text() == udids[i]; });
        // A disconnected device keeps its number and place: if the second of three is gone, the
        // lines still run 1, 2, 3, and the second gives the UDID, as there is no record to take a
        // name from.
        if (record == records.end()) {
            lines.push_back(number + ". udid " + udids[i] + ": not connected (not in list_devices)");
            continue;
        }
        lines.push_back(number + ". " + record->name + " (" + canvasKind(*record) + ", udid " +
                        record->udid.text() + "): " + canvasState(*record, host));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// The action must match exactly, in lower case. Devices given with arrange or list are ignored. A
// new action needs a branch here, a value in canvasRow's enum and a mention in the error text.
std::vector<MCPContent> canvasTool(const nlohmann::json& arguments, AgentHost& host) {
    const auto read = CanvasArguments::read(arguments);
    if (read.action == "add") return canvasAdd(read.devices, host);
    if (read.action == "remove") return canvasRemove(read.devices, host);
    if (read.action == "arrange") return canvasArrange(host);
    if (read.action == "screenshot") return canvasScreenshot(read.devices, host);
    if (read.action == "list") return canvasAnswer(canvasListing(host));
    throw TolvaneError("Give action: list, add, remove, arrange or screenshot", ToolErrorCode::invalidArguments, false);
}

ToolRow canvasRow(const ToolContext& context) {
    ToolRow row;
    row.name = "canvas";
    row.description =
        "Tolvane's canvas: devices side by side in its window. list; add or remove devices (names or UDIDs; add "
        "shows it); arrange; screenshot: several devices' screens in one image (devices, else the canvas's), with "
        "each screen's rect.";
    row.properties = {
        {"action", {{"type", "string"},
                    {"enum", {"list", "add", "remove", "arrange", "screenshot"}},
                    {"description", "What to do with the canvas."}}},
        {"devices", {{"type", "array"},
                     {"items", {{"type", "string"}}},
                     {"description", "add, remove, screenshot: the devices, each a name or UDID from list_devices."}}},
    };
    // Devices can't be required for the whole tool, since list and arrange take none and
    // screenshot can do without; add and remove insist on them through canvasDevices.
    row.required = {"action"};
    // The handler holds its own copy of context.host and not a reference to the context, which it
    // may outlive.
    row.handler = [host = context.host](const nlohmann::json& arguments) { return canvasTool(arguments, *host); };
    row.facts = {.inFlows = leftOutOfFlows};
    return row;
}

}  // namespace tolvane::TolvaneTools
