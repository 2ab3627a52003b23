// The host's answers on the app's own side: its windows (the 3D view
// hierarchy, the Web Inspector), the mirror's status, what the app is and
// how it is set, its diagnostics and the canvas of devices. The devices,
// simulators, emulators and mirroring are AppAgentHost.cpp's.
#include "appmodel/AppAgentHost.h"

#include <algorithm>
#include <unistd.h>

#include "appmodel/AppModel.h"
#include "appmodel/AppModelOnMain.h"
#include "appmodel/AutomaticUpdatesService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/ToolCallService.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "approvals/ActForUser.h"
#include "approvals/AgentAppInfo.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "build/BuildProjects.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "platform/BuildInfo.h"
#include "registry/DeviceRegistry.h"
#include "viewcapture/ViewCaptureStore.h"

namespace tolvane {

// ---- Windows

// Through the app's store, so a capture of a device whose views are being
// read already (the user's 3D button) is refused rather than run twice.
ViewHierarchySnapshot AppAgentHost::viewHierarchy(const DeviceRecord&, DeviceEngine& engine, bool pictures) {
    // The device record goes unused: the engine alone says what is captured. The capture runs on
    // the caller's thread, and whatever the store throws reaches the caller unchanged.
    return model_.viewInspector()->captureForAgent(engine, pictures);
}

void AppAgentHost::showViewHierarchy(const ViewHierarchySnapshot& snapshot, const DeviceRecord& device) {
    // A headless run has no windows to show, so the request is dropped without an error and the
    // agent's call still succeeds.
    if (model_.isHeadless) return;
    // The store is the main thread's; the window scene takes the request up
    // as soon as the app shows its windows (at once when it shows them
    // already).
    std::weak_ptr<ViewInspectorStore> store = model_.viewInspector();
    // Posted without waiting, so this returns before the window is asked for. The closure
    // therefore carries its own copy of the snapshot and the udid instead of references to the
    // caller's arguments. It holds the store weakly: a request that is still queued doesn't keep
    // the store alive, and does nothing if the store has gone by then.
    MainQueue::post([store, snapshot, udid = device.udid.text()] {
        if (auto held = store.lock()) held->requestWindow(snapshot, udid);
    });
}

void AppAgentHost::openWebInspector(const WebViewTarget& target, const DeviceRecord& device) {
    model_.openWebInspector(target, device);
}

// ---- The app

std::vector<std::string> AppAgentHost::bugReportSettings() {
    // Only the transport's value is fetched on the main thread; the text is put together on the
    // caller's.
    auto transport = onMain([&] { return model_.nativeTransport().get(); });
    return {"Connection: " + std::string(nativeTransportEnglishTitle(transport)) + ", mirror quality: high"};
}

std::optional<std::string> AppAgentHost::mirrorStatus(const DeviceRecord& device) {
    // The whole line is read in one visit to the main thread, so the engine, phase and frame rate
    // belong to the same moment and the session can't leave the map halfway. The string is built
    // there too, and no reference to the session gets out.
    return onMain([&]() -> std::optional<std::string> {
        auto found = model_.sessions().find(device.udid.text());
        // No open session gives no status at all, which a caller can tell from a session that is
        // open but in a poor phase.
        if (found == model_.sessions().end()) return std::nullopt;
        const auto& session = *found->second;
        const auto& status = session.status().get();
        std::vector<std::string> parts;
        parts.push_back(std::string(rawValue(session.engine->kind())) + " engine");
        parts.push_back(std::string(rawValue(status.phase)));
        std::string path = status.mirrorPath;
        // Path and quality share one part of the line. With path "A" and quality "B" it reads "A
        // B", with only one of them that one stands alone, and with neither the part is left out,
        // so no empty place shows between the commas.
        if (!status.mirrorQuality.empty()) path += (path.empty() ? "" : " ") + status.mirrorQuality;
        if (!path.empty()) parts.push_back(path);
        parts.push_back(std::to_string(session.fps().get()) + " fps");
        parts.push_back(status.inputReady ? "input ready" : "input not ready");
        std::string text;
        for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
        return text;
    });
}

void AppAgentHost::openInBrowser(const std::string& location) {
    // Only the function is fetched on the main thread. The call itself runs on the caller's
    // thread, because the model's own opener waits for another program, up to its time limit, and
    // would hold up the main thread. What it throws goes to the caller.
    auto open = onMain([&] { return model_.openURL; });
    if (open) open(location);
}

bool AppAgentHost::isHeadless() { return model_.isHeadless; }
// An unset hook counts as yes: the answer is no only when a hook is set and says so.
bool AppAgentHost::canAskUser() { return !model_.toolCalls().canAskUser || model_.toolCalls().canAskUser(); }

AgentAppInfo AppAgentHost::appInfo() {
    // Gathered in one visit to the main thread, so that the counts, names and addresses describe a
    // single moment.
    return onMain([&] {
        AgentAppInfo info;
        const auto build = BuildInfo::current();
        info.version = build.version.empty() ? "?" : build.version;
        info.build = build.buildNumber.empty() ? "?" : build.buildNumber;
        info.headless = model_.isHeadless;
        info.pid = static_cast<std::int32_t>(::getpid());
        // Without a running server object the URL stays unset, so an agent isn't given an address
        // that nobody made a server for.
        if (model_.mcp().mcpServer()) info.mcpURL = model_.mcp().mcpURL();
        for (const auto& entry : model_.sessions()) info.mirrored.push_back(entry.second->device().get().name);
        // Sorted by name, so the order agents see doesn't hang on how the sessions are kept.
        std::sort(info.mirrored.begin(), info.mirrored.end());
        info.waitingApprovals = static_cast<int>(model_.approvals()->pending().get().size());
        info.waitingRequests = static_cast<int>(model_.handoff()->pending().size());
        const auto logs = Log::fileURLs();
        if (!logs.empty()) info.logFile = logs.front().string();
        const auto& media = model_.media();
        // The address is given only when the server exists and has reported no failure; a server
        // object alone isn't enough.
        if (media.liveStreamServer() && !media.liveStreamFailure().get())
            info.liveStreamURL = media.liveStreamIndexURL();
        if (model_.handoff()) info.notificationsShow = model_.handoff()->notificationsShow();
        return info;
    });
}

// The build pane's stored lists, read on the main thread; the scan, which
// reads other tools' files, runs here on the caller's thread.
std::vector<BuildProject> AppAgentHost::buildProjects() {
    struct Stored {
        nlohmann::json added, hidden;
        std::vector<std::string> chosen;
    };
    const auto stored = onMain([&] {
        const auto& defaults = *model_.defaults();
        // A list that was never stored comes back as a JSON null, so the scan below gets a null
        // and not an empty array in that case.
        Stored lists{defaults.object(BuildProjects::addedKey).value_or(nlohmann::json()),
                     defaults.object(BuildProjects::hiddenKey).value_or(nlohmann::json()), {}};
        // A path that isn't set is skipped, so `chosen` holds from none to two entries, the Xcode
        // one first when both are there.
        for (const char* key : {BuildProjects::xcodePathKey, BuildProjects::androidPathKey})
            if (auto path = defaults.string(key)) lists.chosen.push_back(std::move(*path));
        return lists;
    });
    return BuildProjects::listed(stored.added, stored.hidden, stored.chosen);
}

AgentAppSettings AppAgentHost::appSettings() {
    return onMain([&] {
        AgentAppSettings settings;
        settings.autoMirror = model_.autoMirror().get();
        settings.connection = std::string(rawValue(model_.nativeTransport().get()));
        settings.cleanStatusBar = model_.cleanStatusBar().get();
        settings.showDeviceFrame = model_.showDeviceFrame().get();
        settings.recordingFormat = model_.recordingFormat().get() == RecordingFormat::mov ? "mov" : "mp4";
        settings.alertWhenDeviceNeedsYou = model_.autoDetectPrompts().get();
        // The two sharing hooks have opposite answers when unset: analytics then reads as not
        // shared, crash reports as shared. changeAppSettings relies on the same answer for crash
        // reports, so change both together.
        settings.shareAnalytics = model_.sharesAnalytics && model_.sharesAnalytics();
        settings.shareCrashReports = !model_.sharesCrashReports || model_.sharesCrashReports();
        settings.installUpdates = model_.updates().installUpdates();
        settings.hasUpdater = static_cast<bool>(model_.updates().setInstallsUpdates);
        // A headless run reads as on whatever the stored switch says.
        settings.mcpServerOn = model_.mcpEnabled().get() || model_.isHeadless;
        settings.mcpPort = model_.mcpPort();
        settings.askBeforeRiskyActions = model_.approvals()->askBeforeRiskyActions();
        const auto& allowed = model_.approvals()->alwaysAllowed().get();
        settings.alwaysAllowedTools.assign(allowed.begin(), allowed.end());
        settings.actForUser = std::string(actForUserModeToken(model_.actForUser()->mode()));
        return settings;
    });
}

// The model's own setters, so each change is stored and acts as when the
// user makes it; unknown connection and format words are ignored.
void AppAgentHost::changeAppSettings(const AgentAppSettings::Change& change) {
    // Waits for the main thread, so the changes have been made when the call returns and an
    // appSettings call after it reads them. A field left unset in the change leaves its setting
    // alone.
    MainQueue::sync([&] {
        auto& model = model_;
        if (change.autoMirror) model.setAutoMirror(*change.autoMirror);
        if (change.connection) {
            if (auto transport = fromRawValue<NativeTransport>(*change.connection)) model.setNativeTransport(*transport);
        }
        if (change.cleanStatusBar) model.setCleanStatusBar(*change.cleanStatusBar);
        if (change.showDeviceFrame) model.setShowDeviceFrame(*change.showDeviceFrame);
        // An unset format equals neither word, so both comparisons fail and the format stays as it
        // is.
        if (change.recordingFormat == "mp4") model.setRecordingFormat(RecordingFormat::mp4);
        if (change.recordingFormat == "mov") model.setRecordingFormat(RecordingFormat::mov);
        if (change.alertWhenDeviceNeedsYou) model.setAutoDetectPrompts(*change.alertWhenDeviceNeedsYou);
        if (change.shareAnalytics && model.setSharesAnalytics) model.setSharesAnalytics(*change.shareAnalytics);
        if (change.installUpdates) model.updates().setInstallUpdates(*change.installUpdates);
        if (change.shareCrashReports) {
            const bool current = !model.sharesCrashReports || model.sharesCrashReports();
            // Acts on a real change only. With no hook set the current answer is true, so a
            // request for true does nothing, while a request for false is reported through
            // settingChanged.
            if (*change.shareCrashReports != current) {
                if (model.setSharesCrashReports) model.setSharesCrashReports(*change.shareCrashReports);
                if (model.settingChanged) model.settingChanged("crash_reports", *change.shareCrashReports);
            }
        }
    });
}

bool AppAgentHost::canExportDiagnostics() {
    return onMain([&] { return static_cast<bool>(model_.writeDiagnostics); });
}

void AppAgentHost::exportDiagnostics(const std::filesystem::path& destination) {
    // The writer is copied on the main thread and run on the caller's, so writing the files
    // doesn't hold up the app. A model without a writer gives an unsupported error.
    auto writer = onMain([&] { return model_.writeDiagnostics; });
    if (!writer) throw TolvaneError("Diagnostics aren't available here", ToolErrorCode::unsupported, false);
    writer(destination);
}

void AppAgentHost::tryNewerOS(const DeviceRecord& device) {
    MainQueue::sync([&] { model_.tryNewerOS(device.udid.text()); });
}

std::vector<std::string> AppAgentHost::canvasDeviceUDIDs() {
    return onMain([&] {
        std::vector<std::string> udids;
        for (const auto& item : model_.canvas().get()->readingOrder()) udids.push_back(item.udid);
        return udids;
    });
}

bool AppAgentHost::isCanvasShown() {
    return onMain([&] { return model_.showsCanvas().get(); });
}

std::string AppAgentHost::canvasName() {
    return onMain([&] { return model_.canvas().get()->name().get(); });
}

void AppAgentHost::addToCanvas(const std::vector<DeviceRecord>& devices) {
    MainQueue::sync([&] {
        auto canvas = model_.canvas().get();
        model_.canvases().adopt(canvas);
        // An empty list ends here, after the canvas has been adopted. The lines further down
        // depend on this return, since front() and back() need at least one device.
        if (devices.empty()) return;
        for (const auto& device : devices) {
            // The record is looked up again, as the agent's copy may be out of date: the current
            // name and size are used, and a device that has left the registry is skipped.
            const auto current = model_.registry()->device(device.udid.text());
            if (!current) continue;
            model_.canvases().adopt(canvas);
            canvas->add(current->udid.text(), DeviceCanvas::standInSize(*current),
                        DeviceCanvas::defaultScale(*current), current->name);
        }
        // Without a window nobody looks at the canvas: no selection, no mirrors.
        if (model_.isHeadless) return;
        model_.setShowsCanvas(true);
        const auto& selected = model_.selectedUDID().get();
        // A selection that is already on the canvas is kept. Otherwise the first device given is
        // selected, while the view moves to the last one: for A, B, C with nothing selected, A is
        // selected and C is revealed.
        if (!selected || !canvas->contains(*selected)) model_.select(devices.front().udid.text());
        canvas->reveal(devices.back().udid.text());
        model_.mirrorCanvasDevices();
    });
}

void AppAgentHost::removeFromCanvas(const std::vector<DeviceRecord>& devices) {
    MainQueue::sync([&] {
        for (const auto& device : devices) model_.removeFromCanvas(device.udid.text(), false);
    });
}

void AppAgentHost::arrangeCanvas() {
    MainQueue::sync([&] { model_.canvas().get()->arrange(true); });
}

}  // namespace tolvane
