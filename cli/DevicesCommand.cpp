#include "cli/DevicesCommand.h"

#include <nlohmann/json.hpp>

#include "cli/AppSession.h"
#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "foundation/Text.h"

namespace tolvane {

using nlohmann::json;

namespace {

ToolCall deviceCall(std::string purpose, std::string tool, double timeout = 120) {
    return {std::move(purpose), std::move(tool), json::object(), timeout};
}

}  // namespace

void Devices::List::declareOptions(CommandArguments& arguments) {
    arguments.flag("--all", "Also the simulators and emulators not in the list, and the models a new simulator can be.",
                   all);
}

ToolCall Devices::List::toolCall() {
    auto call = deviceCall("list its devices", "list_devices");
    if (all) call.arguments["include_all_simulators"] = true;
    return call;
}

std::string Devices::List::text(const CLIToolResult& result) const { return deviceListText(result, all); }

void Devices::Info::declareOptions(CommandArguments& arguments) {
    arguments.flag("--settings", "Also its appearance and accessibility settings (slower).", settings);
}

ToolCall Devices::Info::toolCall() {
    auto call = deviceCall("read the device", "get_device_info");
    if (settings) call.arguments["include_settings"] = true;
    return call;
}

void Devices::NamedDevice::declareOptions(CommandArguments& arguments) {
    arguments.argument("device", "The device's name or UDID.", device);
}

ToolCall Devices::Select::toolCall() {
    auto call = deviceCall("select the device", "select_device");
    call.arguments["device"] = device;
    return call;
}

ToolCall Devices::Unpair::toolCall() {
    // The app asks the user every time; the session adds the approval's time.
    auto call = deviceCall("unpair the device", "unpair_device", 180);
    call.arguments["device"] = device;
    return call;
}

ToolCall Devices::Remove::toolCall() {
    auto call = deviceCall("remove the device", "remove_device");
    call.arguments["device"] = device;
    return call;
}

void Devices::AddBack::declare(CommandArguments& arguments) {
    arguments.argument("device", "The removed device's name or UDID (none: list the removed devices).", device);
    output.declare(arguments);
    launchOptions.declare(arguments);
}

void Devices::AddBack::run() {
    runReporting(output.json, [&] {
        const auto session = AppSession::connect("add the device back", launchOptions.launch,
                                                 launchOptions.headlessRequested());
        const auto result = session.addBack(device.value_or(""), 30);
        CLIConsole::out() << (output.json ? jsonText(resultJSONObject(result)) : result.text) << '\n';
        CLIConsole::out().flush();
    });
}

ToolCall Devices::StartMirroring::toolCall() { return deviceCall("mirror the device", "start_mirroring"); }
ToolCall Devices::StopMirroring::toolCall() { return deviceCall("stop the mirror", "stop_mirroring"); }
ToolCall Devices::Reconnect::toolCall() { return deviceCall("reconnect the device", "reconnect_device"); }

std::vector<std::string> stringsFor(const std::string& key, const CLIToolResult& result) {
    std::vector<std::string> strings;
    const auto object = resultObject(result);
    if (!object) return strings;
    const auto value = object->find(key);
    if (value == object->end() || !value->is_array()) return strings;
    for (const auto& item : *value) {
        if (!item.is_string()) return {};
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

std::vector<std::string> deviceListRow(const json& device) {
    std::string state = textFor("state", device);
    if (holdsTrue(device, "mirroringStopped")) state += " (mirroring stopped)";
    return {holdsTrue(device, "current") ? "*" : "",
            textFor("name", device),
            textFor("kind", device),
            textFor("platform", device) + " " + textFor("osVersion", device),
            textFor("connection", device),
            state,
            textFor("udid", device)};
}

std::string deviceListText(const CLIToolResult& result, bool all) {
    const auto devices = resultList(result, "devices");
    std::vector<std::string> lines;
    if (devices.empty()) {
        if (!all) return result.text;
        lines.push_back("No devices in Tolvane's list.");
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const auto& device : devices) rows.push_back(deviceListRow(device));
        lines.push_back(formatTable({"", "NAME", "KIND", "OS", "CONNECTION", "STATE", "UDID"}, rows));
        for (const auto& device : devices)
            if (!device.empty() && device.contains("issue"))
                lines.push_back(textFor("name", device) + ": " + textFor("issue", device) + ". " +
                                textFor("fix", device));
        if (!all) return text::joined(lines, "\n");
    }

    lines.emplace_back();
    const auto others = resultList(result, "otherSimulators");
    if (!others.empty()) {
        lines.push_back("Not in the list (simulators start <name> adds one):");
        std::vector<std::vector<std::string>> rows;
        for (const auto& simulator : others)
            rows.push_back({textFor("name", simulator), textFor("kind", simulator),
                            textFor("platform", simulator) + " " + textFor("osVersion", simulator),
                            textFor("state", simulator), textFor("udid", simulator)});
        lines.push_back(formatTable({"NAME", "KIND", "OS", "STATE", "UDID"}, rows));
    } else {
        lines.push_back("No other simulators or emulators.");
    }

    if (const auto models = stringsFor("simulatorModels", result); !models.empty()) {
        lines.push_back("\nNew simulator models (simulators start --model <name>): " +
                        text::joined(models, ", "));
        if (const auto versions = stringsFor("simulatorOSVersions", result); !versions.empty())
            lines.push_back("Their OS versions (--os <version>; default the newest): " +
                            text::joined(versions, ", "));
    }
    if (const auto models = stringsFor("emulatorModels", result); !models.empty()) {
        lines.push_back("\nNew Android emulator models (simulators start --model <name>): " +
                        text::joined(models, ", "));
        if (const auto versions = stringsFor("emulatorOSVersions", result); !versions.empty())
            lines.push_back(
                "Their Android versions (--os <version>, \"16 google_apis\" for a Google APIs image; "
                "default the newest): " +
                text::joined(versions, ", "));
        else
            lines.push_back(
                "No Android version is installed for them: install one in Tolvane (the + button › New Emulator…).");
    }
    return text::joined(lines, "\n");
}

namespace {

const RegisterCommand devicesCommandRegistration{[] {
    using D = Devices;
    return commandGroup(
        {"devices", D::abstract, "", std::nullopt, {}},
        {
            commandType<D::List>({"list",
                                  "iPhones, iPads, watches, Android phones, simulators and emulators: kind, OS, "
                                  "connection, state, UDID.",
                                  "* marks the device a command without --device uses. A blocked device says why and "
                                  "how to fix it.",
                                  std::nullopt,
                                  {}}),
            commandType<D::Info>(
                {"info", "A device's model, OS, screen size in points, mirror and lock state.", "", std::nullopt, {}}),
            commandType<D::Select>({"select",
                                    "Pick the device later commands use when they name none (until Tolvane quits). It "
                                    "shows in Tolvane too.",
                                    "", std::nullopt, {}}),
            commandType<D::StartMirroring>(
                {"start-mirroring", "Start mirroring a device again after Stop Mirroring, and wait until its mirror is live.",
                 "", std::nullopt, {}}),
            commandType<D::StopMirroring>(
                {"stop-mirroring", "Stop mirroring a device (it stays listed). An iPhone's camera works again.", "",
                 std::nullopt, {}}),
            commandType<D::Reconnect>(
                {"reconnect", "Check a device again and restart its mirror (one that froze), as Tolvane's Reconnect does.",
                 "", std::nullopt, {}}),
            commandType<D::Unpair>(
                {"unpair", "Unpair a real iPhone or iPad: it stops trusting this computer until someone taps Trust on it again.",
                 "Tolvane asks you to approve it in its window, every time (as for an agent).", std::nullopt, {}}),
            commandType<D::Remove>(
                {"remove", "Take a device off Tolvane's list (a simulator or emulator also shuts down).", "",
                 std::nullopt, {}}),
            commandType<D::AddBack>(
                {"add-back", "Put a device you removed from Tolvane's list back on it, as the + button › Removed Devices does.",
                 "Agents can't use a removed device until then; Tolvane remembers the removal when it quits.",
                 std::nullopt, {}}),
        },
        "list");
}};

}  // namespace

}  // namespace tolvane
