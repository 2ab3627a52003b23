#include "tools/AppTools.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "android/AndroidList.h"
#include "approvals/AgentAppInfo.h"
#include "approvals/AgentAppSettings.h"
#include "build/BuildProject.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/HomeTilde.h"
#include "foundation/HostWords.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPServer.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolRows.h"
#include "toolbase/ToolSchemas.h"

namespace tolvane::TolvaneTools {

namespace {

namespace fs = std::filesystem;

std::vector<MCPContent> appToolAnswer(const std::string& text) {
    return {MCPContent::makeText(text)};
}

std::string appOnOff(bool value) {
    return value ? "on" : "off";
}

std::string appCounted(int count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// The consent settings: what the app shares with its maker and whether it
// installs updates by itself. Changing them waits for the user.
constexpr const char* consentGateKey = "change_consent_settings";
// A diagnostics archive written where the agent says, rather than in the
// app's own log folder, waits for the user too.
constexpr const char* diagnosticsPathGateKey = "export_diagnostics_to_path";
// Erasing an emulator's data, and deleting one the agent didn't make.
constexpr const char* wipeEmulatorGateKey = "wipe_emulator_data";
constexpr const char* deleteEmulatorGateKey = "delete_emulator";

// Asks the server's gate, when there is one, and ends the call with its
// refusal. Without a server or a gate the action goes ahead.
void askGateIfAny(const std::weak_ptr<MCPServer>& server, const std::string& key,
                  const std::string& summary) {
    const auto owner = server.lock();
    if (!owner || !owner->toolGate) return;
    if (auto refusal = owner->toolGate({key, summary})) throw TolvaneError(*refusal);
}

// Asks the server's gate; with no one to ask, the action is refused.
void requireApproval(const std::weak_ptr<MCPServer>& server, const std::string& key,
                     const std::string& summary, const std::string& withoutGate) {
    const auto owner = server.lock();
    if (!owner || !owner->toolGate) throw TolvaneError(withoutGate, ToolErrorCode::notApproved, false);
    if (auto refusal = owner->toolGate({key, summary})) throw TolvaneError(*refusal);
}

// set_app_settings's arguments, in the order of its schema.
const std::vector<std::string>& settingNames() {
    static const std::vector<std::string> names{
        "auto_mirror",       "connection",          "clean_status_bar",
        "show_device_frame", "recording_format",    "alert_when_device_needs_you",
        "share_analytics",   "share_crash_reports", "install_updates"};
    return names;
}

// What set_app_settings is given: each setting the call changes.
struct SetAppSettingsArguments {
    AgentAppSettings::Change change;
    static SetAppSettingsArguments read(const nlohmann::json& arguments) {
        AgentAppSettings::Change change;
        change.autoMirror = boolArgument("auto_mirror", arguments);
        change.connection = stringArgument("connection", arguments);
        change.cleanStatusBar = boolArgument("clean_status_bar", arguments);
        change.showDeviceFrame = boolArgument("show_device_frame", arguments);
        change.recordingFormat = stringArgument("recording_format", arguments);
        change.alertWhenDeviceNeedsYou = boolArgument("alert_when_device_needs_you", arguments);
        change.shareAnalytics = boolArgument("share_analytics", arguments);
        change.shareCrashReports = boolArgument("share_crash_reports", arguments);
        change.installUpdates = boolArgument("install_updates", arguments);
        return {std::move(change)};
    }
};

// What list_projects is given.
struct ListProjectsArguments {
    std::optional<std::string> kind;  // xcode or android; none: both
    std::optional<std::int64_t> limit;
    static ListProjectsArguments read(const nlohmann::json& arguments) {
        return {stringArgument("kind", arguments), intArgument("limit", arguments)};
    }
};

// What manage_emulator is given.
struct ManageEmulatorArguments {
    std::optional<std::string> action;
    std::string emulator;  // a name or AVD name, as given
    static ManageEmulatorArguments read(const nlohmann::json& arguments) {
        return {stringArgument("action", arguments), stringArgument("emulator", arguments).value_or("")};
    }
};

// What export_diagnostics is given.
struct ExportDiagnosticsArguments {
    std::string path;  // a .zip or a folder; empty: the app's log folder
    static ExportDiagnosticsArguments read(const nlohmann::json& arguments) {
        return {stringArgument("path", arguments).value_or("")};
    }
};

// The consent settings the change sets, as "share_analytics: off"; empty
// when it sets none.
std::vector<std::string> consentChanges(const AgentAppSettings::Change& change) {
    std::vector<std::string> parts;
    if (change.shareAnalytics) parts.push_back("share_analytics: " + appOnOff(*change.shareAnalytics));
    if (change.shareCrashReports)
        parts.push_back("share_crash_reports: " + appOnOff(*change.shareCrashReports));
    if (change.installUpdates) parts.push_back("install_updates: " + appOnOff(*change.installUpdates));
    return parts;
}

// The date in a strftime format, in UTC or in the local time zone.
std::string formattedDate(Clock::WallTime date, const char* format, bool utc) {
    const std::time_t seconds = Clock::WallTime::clock::to_time_t(date);
    std::tm parts{};
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    char text[32];
    const auto length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

std::string kindLabel(BuildProject::Kind kind) {
    return kind == BuildProject::Kind::android ? "Android Studio" : "Xcode";
}

std::string appQuoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string diagnosticsFileName(Clock::WallTime now) {
    return "Tolvane-Diagnostics-" + formattedDate(now, "%Y%m%d-%H%M%S", false) + ".zip";
}

}  // namespace

std::string settingsText(const AgentAppSettings& s) {
    const std::vector<std::string> lines{
        "auto_mirror: " + appOnOff(s.autoMirror) +
            " (on: picking a device in the window mirrors it; agents' calls "
            "always do)",
        "connection: " + s.connection + " (automatic, usb or wifi: how iPhones and iPads connect)",
        "clean_status_bar: " + appOnOff(s.cleanStatusBar) + " (9:41, full battery and signal while mirrored)",
        "show_device_frame: " + appOnOff(s.showDeviceFrame) + " (the window draws the device's frame)",
        "recording_format: " + s.recordingFormat + " (mp4 or mov, for start_recording and Record)",
        "alert_when_device_needs_you: " + appOnOff(s.alertWhenDeviceNeedsYou) +
            " (a notification and a sound for Face ID, passcodes and request_human_action)",
        "share_analytics: " + appOnOff(s.shareAnalytics) + " (anonymous usage data to Vantorel)",
        "share_crash_reports: " + appOnOff(s.shareCrashReports) +
            " (kept only: this build of Tolvane names no crash-report address, so no crash report is ever "
            "sent)",
        "install_updates: " + appOnOff(s.installUpdates) +
            (s.hasUpdater
                 ? " (on: updates download in the background and install once Tolvane "
                   "and " TOLVANE_THIS_COMPUTER " are idle)"
                 : " (kept only: this build of Tolvane has no updater, so nothing downloads or installs "
                   "updates)"),
        TOLVANE_MCP_SETTINGS_PATH " (the user's own, not changed by agents):",
        "mcp_server: " + appOnOff(s.mcpServerOn) + " on port " + std::to_string(s.mcpPort),
        "ask_before_risky_actions: " + appOnOff(s.askBeforeRiskyActions),
        "always_allowed_tools: " +
            (s.alwaysAllowedTools.empty() ? "none" : text::joined(s.alwaysAllowedTools, ", ")),
        "act_for_user: " + s.actForUser +
            " (" TOLVANE_AUTOMATION_SETTINGS_PATH ": always_ask, until_quit or always_allow; allowed, Tolvane enters "
            "the "
            "passcodes and passwords the user saved and agents answer every system prompt but Face ID, Touch "
            "ID "
            "and purchases; set_automation changes it when the user asks)",
    };
    return text::joined(lines, "\n");
}

std::vector<MCPContent> getAppInfo(const nlohmann::json&, AgentHost& host) {
    const auto info = host.appInfo();
    const auto settings = host.appSettings();
    std::vector<std::string> lines;
    lines.push_back("Tolvane " + info.version + " (" + info.build + "), pid " + std::to_string(info.pid));
    const std::string reach = info.notificationsShow == false
                                  ? "only in the terminal Tolvane runs in (no desktop notification service answers)."
                                  : "as notifications and in the terminal Tolvane runs in.";
    lines.push_back(info.headless ? "mode: headless (no window; started with --headless). "
                                    "The user doesn't see the devices: show them screenshots. Approvals and "
                                    "request_human_action reach them " +
                                        reach
                                  : "mode: window (the user can watch the devices in Tolvane)");
    lines.push_back("mcp_server: " + info.mcpURL.value_or("not listening"));
    lines.push_back(text::escapedForDisplay(
        "mirroring: " + (info.mirrored.empty() ? "none" : text::joined(info.mirrored, ", "))));
    lines.push_back("waiting_for_user: " + appCounted(info.waitingApprovals, "approval") + ", " +
                    appCounted(info.waitingRequests, "device request"));
    if (info.logFile) lines.push_back("log: " + *info.logFile);
    if (info.liveStreamURL)
        lines.push_back(
            "live_stream: " + *info.liveStreamURL +
            " (HLS for browsers and web pages, watching only; devices.json there lists each device's page "
            "and playlist)");
    else
        lines.push_back(info.headless ? "live_stream: off (the user's: " TOLVANE_LIVE_STREAM_SETTINGS_PATH
                                        " in the window, or -liveStream YES on the command line that starts "
                                        "Tolvane)"
                                      : "live_stream: off (" TOLVANE_LIVE_STREAM_SETTINGS_PATH ", the user's)");
    lines.push_back("Settings (set_app_settings changes the first nine):");
    lines.push_back(settingsText(settings));
    return appToolAnswer(text::joined(lines, "\n"));
}

std::vector<MCPContent> setAppSettings(const nlohmann::json& json, AgentHost& host,
                                       const std::weak_ptr<MCPServer>& server) {
    const auto arguments = SetAppSettingsArguments::read(json);
    const auto& change = arguments.change;
    if (change.isEmpty())
        throw TolvaneError("Give at least one setting: " + text::joined(settingNames(), ", "),
                           ToolErrorCode::invalidArguments, false);
    // Nothing of the change is applied unless all of it may be.
    if (const auto consent = consentChanges(change); !consent.empty()) {
        requireApproval(
            server, consentGateKey, text::joined(consent, ", "),
            "share_analytics, share_crash_reports and install_updates change only with the user's "
            "approval in Tolvane, and there is no one here to ask. Nothing was changed: ask the user to "
            "change them in Tolvane's settings.");
    }
    host.changeAppSettings(change);
    return appToolAnswer("Changed.\n" + settingsText(host.appSettings()));
}

std::vector<MCPContent> listProjects(const nlohmann::json& json, AgentHost& host) {
    const auto arguments = ListProjectsArguments::read(json);
    const auto& kind = arguments.kind;
    auto projects = host.buildProjects();
    if (kind) {
        const auto kept = *kind == "android" ? BuildProject::Kind::android : BuildProject::Kind::xcode;
        std::erase_if(projects, [&](const BuildProject& project) { return project.kind != kept; });
    }
    if (projects.empty()) {
        if (kind)
            return appToolAnswer("No " + std::string(*kind == "android" ? "Android Studio" : "Xcode") +
                                 " projects on " TOLVANE_THIS_COMPUTER
                                 ". build_and_run takes a project's path all the same.");
        return appToolAnswer(
            "No projects: Xcode and Android Studio haven't opened any on " TOLVANE_THIS_COMPUTER
            ". build_and_run "
            "takes a project's path all the same.");
    }
    std::int64_t limit = 30;
    if (const auto& asked = arguments.limit) limit = std::clamp<std::int64_t>(*asked, 1, 200);
    const auto shown = std::min<std::size_t>(projects.size(), static_cast<std::size_t>(limit));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& project = projects[i];
        std::string line = project.name + " \u00B7 " + kindLabel(project.kind);
        if (const auto& opened = project.lastOpened)
            line += " \u00B7 opened " + formattedDate(*opened, "%Y-%m-%d", true);
        lines.push_back(line + "\n  " + project.path);
    }
    if (projects.size() > shown)
        lines.push_back("\u2026and " + std::to_string(projects.size() - shown) + " more (limit=)");
    return appToolAnswer(text::joined(lines, "\n"));
}

std::vector<MCPContent> manageEmulator(const nlohmann::json& json, AgentHost& host,
                                       const std::weak_ptr<MCPServer>& server) {
    const auto arguments = ManageEmulatorArguments::read(json);
    const auto& action = arguments.action;
    if (!action || (*action != "duplicate" && *action != "wipe_data" && *action != "delete")) {
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "action must be duplicate, wipe_data or delete" +
                                        (action ? ", not " + appQuoted(*action) : std::string()) + ".");
    }
    const auto asked = text::trimmed(arguments.emulator);

    const auto matched = DeviceName::matching(asked, host.androidList().emulators).found;
    if (matched.empty()) {
        std::vector<std::string> names;
        for (const auto& emulator : host.androidList().emulators) names.push_back(emulator.name);
        throw TolvaneError::refusal(
            ToolErrorCode::notFound,
            "No Android emulator matches " + appQuoted(asked) + "." +
                (names.empty() ? " " TOLVANE_THIS_COMPUTER_CAPITALISED
                                 " has none (Android Studio's Device Manager makes them)."
                               : " Emulators: " + text::joined(names, ", ") + "."));
    }
    if (matched.size() > 1) {
        std::vector<std::string> names;
        std::vector<std::string> avdNames;
        for (const auto& emulator : matched) {
            names.push_back(emulator.name);
            avdNames.push_back(emulator.avdName);
        }
        throw TolvaneError::refusal(ToolErrorCode::ambiguous,
                                    appQuoted(asked) + " could be " + text::joined(names, " or ") +
                                        ": give its AVD name (" + text::joined(avdNames, ", ") + ").");
    }
    const auto& emulator = matched.front();
    std::optional<DeviceRecord> listed;
    for (const auto& record : host.devices())
        if (record.udid.text() == emulator.avdName) listed = record;
    const DeviceRecord record = listed ? *listed : DeviceRecord(emulator);
    const auto& name = record.name;
    if (record.isRunning())
        throw TolvaneError::refusal(
            ToolErrorCode::invalidArguments,
            name + " is running: shut_down_simulator it first, then " + *action + ".");

    if (*action == "duplicate") {
        const auto copy = host.duplicateEmulator(record);
        std::string copyName = copy;
        for (const auto& device : host.devices())
            if (device.udid.text() == copy) copyName = device.name;
        return appToolAnswer("Duplicated " + name + " as " + copyName +
                             " (shut down; start_simulator starts it).");
    }
    if (*action == "wipe_data") {
        askGateIfAny(server, wipeEmulatorGateKey, name + ": erase its apps and data");
        host.wipeEmulatorData(record);
        return appToolAnswer("Wiped " + name + "'s data: it starts as new (its first boot takes longer).");
    }
    if (!host.isAgentEmulator(record.udid.text()))
        askGateIfAny(server, deleteEmulatorGateKey, name + ": move it to the Trash");
    host.deleteEmulator(record);
    return appToolAnswer("Deleted " + name + ": its files are in the Trash and it left Tolvane's list.");
}

std::vector<MCPContent> exportDiagnostics(const nlohmann::json& json, AgentHost& host,
                                          const std::weak_ptr<MCPServer>& server) {
    const auto arguments = ExportDiagnosticsArguments::read(json);
    const auto fileName = diagnosticsFileName(Clock::shared()->now());
    const std::string expanded = expandingTilde(arguments.path);
    if (!expanded.empty() && !expanded.starts_with("/"))
        throw TolvaneError("Give path as an absolute path (or starting with ~), not " + appQuoted(expanded),
                           ToolErrorCode::invalidArguments, false);

    fs::path archive;
    if (expanded.empty()) {
        archive = paths::tolvaneLogs() / fileName;
    } else {
        const auto path = fs::path(expanded).lexically_normal();
        archive = text::lowercased(expanded).ends_with(".zip") ? path : path / fileName;
        // The user says whether the archive may go where the agent asked,
        // once it can be written at all.
        if (!host.canExportDiagnostics())
            throw TolvaneError::localized(LocalizedString("Diagnostics aren't available here"),
                                          ToolErrorCode::unsupported, false);
        requireApproval(
            server, diagnosticsPathGateKey, "path=" + archive.string(),
            "Writing diagnostics to " + archive.string() +
                " needs the user's approval in Tolvane, and there is no one here to ask. Leave out path "
                "to save them in Tolvane's log folder.");
    }
    host.exportDiagnostics(archive);
    return appToolAnswer(
        "Saved Tolvane's diagnostics to " + archive.string() +
        ". Anonymous: no names, UDIDs, emails or keys. The user can attach it to a support request "
        "or a bug report.");
}

std::vector<ToolRow> appLevelRows(const ToolContext& context) {
    const auto host = context.host;
    const std::weak_ptr<MCPServer> weakServer = context.server;
    auto row = [](std::string name, std::string description, nlohmann::json properties,
                  std::vector<std::string> required, MCPTool::Handler handler, ToolFacts facts) {
        ToolRow made;
        made.name = std::move(name);
        made.description = std::move(description);
        made.properties = std::move(properties);
        made.required = std::move(required);
        made.handler = std::move(handler);
        made.facts = std::move(facts);
        return made;
    };
    std::vector<ToolRow> rows;
    rows.push_back(row(
        "get_app_info",
        "Tolvane's version and mode (headless: no window, so show the user screenshots), its MCP server, the "
        "devices it mirrors, requests waiting for the user, and its settings.",
        nlohmann::json::object(), {}, [host](const nlohmann::json& arguments) { return getAppInfo(arguments, *host); },
        {.inFlows = leftOutOfFlows}));
    rows.push_back(row(
        "set_app_settings",
        "Change Tolvane's General and Privacy settings (get_app_info lists them), only when the user asks.",
        {{"auto_mirror", Schemas::boolean("On: picking a device in the window mirrors it.")},
         {"connection", Schemas::oneOf({"automatic", "usb", "wifi"}, "How iPhones and iPads connect.")},
         {"clean_status_bar", Schemas::boolean("On: 9:41, full battery and signal while mirrored.")},
         {"show_device_frame", Schemas::boolean("On: the window draws the device's frame.")},
         {"recording_format", Schemas::oneOf({"mp4", "mov"}, "The movie format of start_recording and Record.")},
         {"alert_when_device_needs_you",
          Schemas::boolean("On: a notification and a sound for Face ID, passcodes and request_human_action.")},
         {"share_analytics", Schemas::boolean("On: anonymous usage data goes to Vantorel.")},
         {"share_crash_reports", Schemas::boolean("On: Tolvane's crash reports may be sent.")},
         {"install_updates", Schemas::boolean("On: updates download and install once Tolvane is idle.")}},
        {},
        [host, weakServer](const nlohmann::json& arguments) { return setAppSettings(arguments, *host, weakServer); },
        {.gateKeys = {consentGateKey}, .inFlows = leftOutOfFlows}));
    rows.push_back(row("list_projects",
                       "Xcode and Android Studio projects on " TOLVANE_THIS_COMPUTER
                       " (the Build tab's list), newest first, with the path "
                       "build_and_run takes.",
                       {{"kind", Schemas::oneOf({"xcode", "android"}, "Only Xcode or only Android Studio projects.")},
                        {"limit", Schemas::described({{"type", "integer"}}, "At most this many projects.")}},
                       {}, [host](const nlohmann::json& arguments) { return listProjects(arguments, *host); },
                       {.inFlows = leftOutOfFlows}));
    rows.push_back(row(
        "manage_emulator",
        "If the user asks (or to delete your own): duplicate, wipe_data (erase data) or delete (to Trash) a "
        "shut-down Android emulator; wipes and others' deletes ask the user.",
        {{"emulator", Schemas::text("The emulator: its name or AVD name (list_devices).")},
         {"action", Schemas::oneOf({"duplicate", "wipe_data", "delete"},
                                   "duplicate it, wipe_data (erase its apps and data), or delete it (to the Trash).")}},
        {"emulator", "action"},
        [host, weakServer](const nlohmann::json& arguments) { return manageEmulator(arguments, *host, weakServer); },
        {.gateKeys = {wipeEmulatorGateKey, deleteEmulatorGateKey}}));
    rows.push_back(row(
        "export_diagnostics",
        "Anonymous diagnostics zip (versions, models, settings, log) for support. path: absolute .zip or "
        "folder; "
        "default ~/.local/state/Tolvane.",
        {{"path", Schemas::text("An absolute .zip path or folder (~ allowed); default Tolvane's log folder.")}}, {},
        [host, weakServer](const nlohmann::json& arguments) {
            return exportDiagnostics(arguments, *host, weakServer);
        },
        {.gateKeys = {diagnosticsPathGateKey}, .inFlows = leftOutOfFlows}));
    return rows;
}

}  // namespace tolvane::TolvaneTools
