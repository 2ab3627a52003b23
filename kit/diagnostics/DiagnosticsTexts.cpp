// The four state files of a diagnostics snapshot: the app with its settings
// and servers, every listed device, every mirroring session and the recent
// tool calls, as one reading of the model on the main thread gives them.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ToolCallService.h"
#include "bugreports/BugReport.h"
#include "diagnostics/Diagnostics.h"
#include "engine/DeviceEngine.h"
#include "engine/EngineKind.h"
#include "foundation/Text.h"
#include "logging/LaunchReport.h"
#include "logging/Log.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPServer.h"
#include "media/MirrorSurface.h"
#include "platform/BuildInfo.h"
#include "registry/DeviceRegistry.h"
#include "registry/RemovedDevice.h"

namespace tolvane::Diagnostics {

namespace {

std::string onOff(bool on) { return on ? "on" : "off"; }

// A readiness answer the probe may not have given.
std::string yesNo(const std::optional<bool>& value) {
    if (!value) return "?";
    return *value ? "yes" : "no";
}

std::string orUnknown(const std::optional<std::string>& text) { return text.value_or("?"); }
std::string orUnknown(const std::optional<std::int64_t>& number) {
    return number ? std::to_string(*number) : std::string("?");
}

// Case names as the simulator record declares them.
constexpr EnumTable<SimulatorState, std::string_view, 5> simulatorStateNames{{{
    {SimulatorState::creating, "creating"},
    {SimulatorState::shutdown, "shutdown"},
    {SimulatorState::booting, "booting"},
    {SimulatorState::booted, "booted"},
    {SimulatorState::shuttingDown, "shuttingDown"},
}}};

// The case name with what the case carries, in parentheses.
std::string issueText(const DeviceIssue& issue) {
    std::string text(rawValue(issue.kind()));
    std::vector<std::string> values;
    if (auto activity = issue.activity()) values.emplace_back(rawValue(*activity));
    if (!issue.text().empty()) values.push_back(issue.text());
    if (!values.empty()) text += "(" + text::joined(values, ", ") + ")";
    return text;
}

}  // namespace

std::string appText(AppModel& model, WallTime now) {
    std::vector<std::string> lines;
    auto& host = model.agentHost();
    for (const auto& line : BugReport::environment(host, BuildInfo::current(), std::nullopt, BugReport::macModel()))
        lines.push_back("- " + line);
    const auto header = LaunchReport::header(BuildInfo::current(), now);
    lines.insert(lines.end(), header.begin() + std::min<std::size_t>(1, header.size()), header.end());

    std::string server;
    if (model.mcp().mcpServer())
        server = "listening on 127.0.0.1:" + std::to_string(model.mcpPort());
    else if (model.mcpEnabled().get())
        server = "not running: " + model.mcp().mcpError().get().value_or("starting");
    else
        server = "off";
    lines.push_back("MCP server: " + server);
    lines.push_back("Alerts when a device needs the user (Face ID, passcode, agent requests): " +
                    onOff(model.autoDetectPrompts().get()));
    // A choice never made counts as consent to crash reports.
    const bool crashReports = !model.sharesCrashReports || model.sharesCrashReports();
    const bool analytics = model.sharesAnalytics && model.sharesAnalytics();
    lines.push_back("Crash reports: " + onOff(crashReports) + ", analytics: " + onOff(analytics));

    const auto& registry = *model.registry();
    lines.push_back(fmt::format("Devices: {} listed, {} mirrored, {} stopped by the user, {} removed from the list ({} here)",
                                registry.devices().size(), model.sessions().size(), model.stoppedUDIDs().get().size(),
                                registry.removedDevices().size(), registry.removedDevicesHere().size()));
    std::vector<std::string> files;
    for (const auto& url : Log::fileURLs()) files.push_back(url.filename().string());
    lines.push_back("Log files: " + text::joined(files, ", "));
    return text::joined(lines, "\n");
}

std::string linkText(const DeviceRecord& device) {
    if (device.isVirtual()) return device.connectionLabel();
    if (device.androidPhone) {
        std::vector<std::string> links;
        for (const auto& link : device.androidPhone->links)
            links.push_back(std::string(link.isUSB ? "USB" : "Wi-Fi") + " " + std::string(rawValue(link.state)));
        return links.empty() ? "offline" : text::joined(links, " + ");
    }
    std::vector<std::string> parts;
    if (device.usbDeviceID) parts.emplace_back("USB");
    if (device.networkDeviceID) parts.emplace_back("Wi-Fi");
    if (device.watch) return "Wi-Fi (CoreDevice)";
    if (device.tv) return device.isConnected() ? "network (CoreDevice)" : "offline (CoreDevice lists it)";
    if (device.isUnpairedNetworkDevice()) return "Wi-Fi (usbmuxd names it by its address: not paired)";
    if (device.coreDeviceWiFi) {
        if (parts.empty()) return "Wi-Fi (CoreDevice only: usbmuxd lost it)";
        parts.emplace_back("CoreDevice Wi-Fi");
        return text::joined(parts, " + ");
    }
    return parts.empty() ? "offline" : text::joined(parts, " + ");
}

std::string deviceText(const DeviceRecord& device, AppModel& model) {
    std::vector<std::string> lines;
    const auto model_ = device.marketingName() ? device.marketingName() : device.deviceClass;
    const bool running = !device.isVirtual() || device.isRunning();
    const auto state = running ? BugReport::state(device, model.agentHost()) : std::string("shut down");
    lines.push_back(device.logTag() + ": " + orUnknown(model_) + ", " + device.platformName() + " " +
                    orUnknown(device.osVersion) + ", " + linkText(device) + "; " + state);

    if (const auto& simulator = device.simulator)
        lines.push_back("  simulator " + std::string(simulatorStateNames.raw(simulator->state)) + ", " +
                        simulator->deviceTypeIdentifier + ", " + simulator->runtimeIdentifier);
    if (const auto& emulator = device.emulator) {
        std::vector<std::string> sides;
        if (emulator->screenWidth) sides.push_back(std::to_string(*emulator->screenWidth));
        if (emulator->screenHeight) sides.push_back(std::to_string(*emulator->screenHeight));
        std::string line =
            "  emulator " + AndroidEmulator::englishTitle(emulator->state) + ", API " +
            orUnknown(emulator->apiLevel) + ", screen " +
            (sides.empty() ? std::string("?") : text::joined(sides, "×")) + " @ " +
            (emulator->density ? std::to_string(*emulator->density) + " dpi" : std::string("?")) +
            ", graphics " + orUnknown(emulator->gpuMode);
        if (emulator->serial) line += ", " + *emulator->serial;
        if (emulator->slowMirror) line += "; slow: " + *emulator->slowMirror;
        if (emulator->notInADB) line += "; not in adb: " + *emulator->notInADB;
        lines.push_back(std::move(line));
    }
    if (const auto& probe = device.probe) {
        std::string line = "  readiness: connected " + std::string(probe->connected ? "yes" : "no") + ", paired " +
                           yesNo(probe->paired) + ", trusted " + yesNo(probe->trusted) + ", locked " +
                           yesNo(probe->locked) + ", Developer Mode " + yesNo(probe->developerMode);
        if (!device.isVirtual())
            line += ", Wi-Fi connections " +
                    (probe->wifiConnections ? onOff(*probe->wifiConnections) : std::string("?"));
        if (device.wifiConnectionsError)
            line += "; Wi-Fi connections couldn't be turned on: " + *device.wifiConnectionsError;
        if (probe->lockdownError) line += "; lockdown: " + *probe->lockdownError;
        if (probe->error) line += "; error: " + *probe->error;
        lines.push_back(std::move(line));
    }
    if (const auto issue = model.issue(device)) lines.push_back("  issue: " + issueText(*issue));
    return text::joined(lines, "\n");
}

std::string sessionText(const DeviceSession& session, WallTime now) {
    std::vector<std::string> lines;
    const auto& device = session.device().get();
    const auto& status = session.status().get();
    std::string first = device.logTag() + ": " + std::string(rawValue(session.engine->kind())) + ", " +
                        std::string(rawValue(status.phase)) + ", input " +
                        (status.inputReady ? "ready" : "not ready");
    if (const auto live = session.liveDurationText(now)) first += ", live for " + *live;
    lines.push_back(std::move(first));
    if (!status.message.empty()) lines.push_back("  message: " + status.message);
    if (status.issue) lines.push_back("  issue: " + issueText(*status.issue));

    std::vector<std::string> stream;
    if (!status.mirrorPath.empty()) stream.push_back(status.mirrorPath);
    if (!status.codec.empty()) stream.push_back("codec " + status.codec);
    if (!status.mirrorQuality.empty()) stream.push_back(status.mirrorQuality);
    if (status.slowWiFi) stream.emplace_back("slow Wi-Fi: standard quality");
    if (!stream.empty()) lines.push_back("  stream: " + text::joined(stream, "; "));

    std::vector<std::string> picture;
    const auto size = session.frameSize().get();
    if (size.width != 0 || size.height != 0)
        picture.push_back(fmt::format("{}×{} px", static_cast<std::int64_t>(size.width),
                                      static_cast<std::int64_t>(size.height)));
    else
        picture.emplace_back("no picture yet");
    const auto content = session.contentRect().get();
    if (!(content == unitRect))
        picture.push_back(fmt::format("content {:.3f},{:.3f} {:.3f}×{:.3f}", content.minX(), content.minY(),
                                      content.width(), content.height()));
    if (const auto scale = session.pointScale().get()) picture.push_back(fmt::format("@{:.2g}x", *scale));
    if (const auto turns = session.orientationTurns().get()) picture.push_back(fmt::format("interface {}°", *turns * 90));
    if (const auto turns = session.deviceTurns().get()) picture.push_back(fmt::format("device {}°", *turns * 90));
    if (const auto posture = session.foldPosture().get()) picture.push_back("fold " + std::string(rawValue(*posture)));
    lines.push_back("  picture: " + text::joined(picture, ", "));

    std::vector<std::string> frames;
    frames.push_back(std::to_string(session.fps().get()) + " fps now");
    if (const auto rate = DeviceSession::bitRateText(session.bitsPerSecond().get())) frames.push_back(*rate);
    if (const auto last = session.lastFrameAt().get())
        frames.push_back(fmt::format("last frame {:.1f} s ago", std::chrono::duration<double>(now - *last).count()));
    if (const auto& history = session.fpsHistory().get(); !history.empty()) {
        std::vector<std::string> samples;
        for (int sample : history) samples.push_back(std::to_string(sample));
        frames.push_back("last 30 s: " + text::joined(samples, " "));
    }
    lines.push_back("  frames: " + text::joined(frames, ", "));
    return text::joined(lines, "\n");
}

std::map<std::string, std::string> texts(AppModel& model, WallTime now) {
    std::map<std::string, std::string> files;
    files["app.txt"] = appText(model, now);

    std::vector<std::string> devices;
    for (const auto& device : model.registry()->devices()) devices.push_back(deviceText(device, model));
    files["devices.txt"] = text::joined(devices, "\n");

    // By log tag, compared as bytes (UTF-8 keeps the order of the scalars).
    std::vector<std::pair<std::string, const DeviceSession*>> sessions;
    for (const auto& [udid, session] : model.sessions()) sessions.emplace_back(session->device().get().logTag(), session.get());
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> blocks;
    for (const auto& [tag, session] : sessions) blocks.push_back(sessionText(*session, now));
    files["sessions.txt"] = text::joined(blocks, "\n\n");

    // Only the anonymous summary: arguments and results stay out.
    std::vector<std::string> calls;
    const auto& activity = model.toolCalls().activity().get();
    for (std::size_t i = 0; i < activity.size() && i < ToolCallService::activityLimit; ++i) {
        const auto& row = activity[i];
        calls.push_back(Log::timestamp(row.date) + " " + (row.anonymousSummary.empty() ? row.tool : row.anonymousSummary) +
                        " [" + std::to_string(row.durationMs) + "ms]");
    }
    files["mcp-activity.txt"] = text::joined(calls, "\n");
    return files;
}

}  // namespace tolvane::Diagnostics
