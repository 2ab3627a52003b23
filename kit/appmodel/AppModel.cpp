/*
 * Builds the app's central model and keeps its settings. The constructor takes the services it is
 * handed or makes its own, joins them through callbacks into the model, and loads the stored
 * settings straight into the properties. After that a change goes through a setter, which passes
 * the value to assign; assign puts it in the property and then runs the setter's handler, which
 * stores, reports and acts on it. The order in the constructor matters: services get the registry
 * and the defaults as they stand at that moment, while callbacks look the other services up only
 * when they run.
 */
#include "appmodel/AppModel.h"

#include "appmodel/AgentDeviceRecords.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/AppleTVPairingService.h"
#include "appmodel/AutomaticUpdatesService.h"
#include "appmodel/ConnectionGuideService.h"
#include "appmodel/DeviceAppsService.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/DeviceReportsService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/DeviceUnpairingService.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/IdleShutdownService.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/SimulatorRestartService.h"
#include "appmodel/ToolCallService.h"
#include "appmodel/TroubleWatchService.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "android/AndroidDeviceFiles.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/AppAgentHost.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/AppModelOnMain.h"
#include "appmodel/StoredDates.h"
#include "approvals/ActForUser.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/ApprovalGate.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "approvals/HandoffCenter.h"
#include "build/BuildRunner.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/SecureRandom.h"
#include "platform/Shell.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessOptions.h"
#include "logging/Log.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServer.h"
#include "platform/FileManager.h"
#include "registry/DeviceRegistry.h"
#include "screentools/PromptHandoff.h"
#include "simulator/IdleShutdown.h"
#include "viewcapture/ViewCaptureStore.h"
#include "viewcapture/ViewHierarchyCapture.h"

namespace tolvane {

namespace {

std::string appModelTransportWord(NativeTransport transport) { return std::string(rawValue(transport)); }

// Has to agree with readSettings, which takes "mov" as mov and every other stored word as mp4.
const char* appModelFormatWord(RecordingFormat format) { return format == RecordingFormat::mov ? "mov" : "mp4"; }

// A stored port: one a server of ours can listen on, else the fallback, and
// a word on what was wrong with it in `problems`. Port 0 given for this run
// only (the stdio bridge's launch, with no port saved) lets the system pick
// a free one, which the endpoint file then names. A port given on the
// command line was checked there.
std::uint16_t appModelStoredPort(const UserDefaults& defaults, const std::string& key, std::uint16_t fallback,
                                 const std::string& label, std::vector<std::string>& problems) {
    // Tried in turn: a zero given as an argument, a port that can be listened on, nothing saved,
    // and last a saved value that is no use. With mcpPort saved as 80, the fallback is returned
    // and `problems` gains a sentence naming the key and the 80.
    const auto value = defaults.integer(key);
    // Both conditions are needed: a zero that comes from the saved settings falls through and is
    // treated as a bad port.
    if (value && *value == 0 && defaults.arguments().contains(key)) return 0;
    if (value && HeadlessOptions::isListenablePort(*value)) return static_cast<std::uint16_t>(*value);
    // The raw value is read because integer() alone can't tell a missing key from one that holds,
    // say, a word. Missing or null is the ordinary case and adds no problem; anything else is
    // quoted in the message.
    const auto held = defaults.object(key);
    if (!held || held->is_null()) return fallback;
    problems.push_back("The " + label + " saved in the settings (" + key + ": " + held->dump() +
                       ") isn't a port number from 1024 to 65535, so Tolvane uses " + std::to_string(fallback) +
                       ".");
    return fallback;
}

bool appModelStoredBool(const UserDefaults& defaults, const std::string& key, bool fallback) {
    return defaults.boolean(key).value_or(fallback);
}

// The desktop's opener as PATH finds it; nothing when no folder holds one.
std::optional<std::string> appModelOpenerOnPath() { return Shell::programOnPath("xdg-open"); }

// Opens the link with xdg-open. A missing or failing opener throws with the
// address, so whoever asked can still hand it on; a time-out counts as
// opened, since an opener may wait while the browser it started runs.
void appModelOpenInBrowser(const std::string& url) {
    // Looked up at each call, so an opener installed while the app runs is found the next time.
    const auto opener = appModelOpenerOnPath();
    if (!opener)
        throw TolvaneError("No browser opened: xdg-open isn't installed (it comes with xdg-utils). The address: " + url);
    // Blocks the calling thread for up to 30 seconds, so callers should keep it off the main
    // thread. The address goes in as an argument of its own, not as part of a command line.
    const auto output = Shell::run(*opener, {url}, std::nullopt, 30, std::vector<std::uint8_t>{}, false, std::nullopt, {});
    if (output.timedOut || output.status == 0) return;
    // Its last line says why.
    std::string reason = text::trimmed(output.stderrText());
    // Keeps what follows the last line break: "first\nsecond" becomes "second". The text was
    // trimmed before, so a break at the very end doesn't leave an empty reason.
    if (const auto lastBreak = reason.rfind('\n'); lastBreak != std::string::npos)
        reason = text::trimmed(std::string_view(reason).substr(lastBreak + 1));
    // An opener that printed nothing still gets a reason, its exit status. In the loop below the
    // quoted forms of the address go first, or the quotes would stay behind around "it"; the
    // search then resumes two characters on, just past the "it" put in. "Cannot open 'ADDRESS'
    // now" becomes "Cannot open it now".
    if (reason.empty()) reason = "status " + std::to_string(output.status);
    // The opener names what it couldn't open; the address comes once, at the end.
    for (const auto& named : {"'" + url + "'", "\"" + url + "\"", url})
        for (auto at = reason.find(named); at != std::string::npos; at = reason.find(named, at + 2))
            reason.replace(at, named.size(), "it");
    throw TolvaneError("No browser opened: xdg-open failed (" + reason + "). The address: " + url);
}

// Prompts that screen-reading tools see go to this model's centre, which
// tells the user (on the main thread, where its state lives), and are handled
// as its act-for-user settings say; once either is gone, the defaults apply.
void appModelInstallPromptHandoff(const std::shared_ptr<HandoffCenter>& handoff,
                                  const std::shared_ptr<ActForUser>& actForUser) {
    TolvaneTools::PromptHandoff installed;
    // The handoff is installed for the screen tools as a whole and may outlive this model, so it
    // holds the centre weakly. With the centre gone the answer is false, as when the centre itself
    // says no. Otherwise the caller waits while the centre is asked on the main thread.
    installed.notify = [weak = std::weak_ptr(handoff)](const PromptDetector::Match& match, const DeviceRecord& device) {
        auto center = weak.lock();
        return center && onMain([&] { return center->autoDetected(match, device); });
    };
    // Asked on the caller's own thread, unlike notify. When the settings object is gone the answer
    // falls back to userOnly.
    installed.handling = [weak = std::weak_ptr(actForUser)](const std::string& kind, const std::string& udid) {
        auto settings = weak.lock();
        return settings ? settings->handling(kind, udid) : ActForUser::Handling::userOnly();
    };
    TolvaneTools::installPromptHandoff(std::move(installed));
}

}  // namespace

// Takes over each service in `services` that is set and makes its own for the others, so a caller
// can put in its own registry, clock or defaults. The steps depend on their order: defaults and
// clock first, since many services are given them, then the registry, the services built on it,
// the settings, and near the end the agent host.
AppModel::AppModel(bool headless, Services services) : isHeadless(headless) {
    defaults_ = services.defaults ? std::move(services.defaults) : UserDefaults::standard();
    clock_ = services.clock ? std::move(services.clock) : Clock::shared();
    idleShutdownArmed_ = clock_->now();
    // The registry doesn't exist yet here. The reload callback reads registry_ through the model
    // when it runs, so it must not be called before the registry is made further down.
    androidSDK_ = std::make_unique<AndroidSDKService>(AndroidSDKService::Needs{
        clock_,
        [this](const std::string& feature) {
            // The hook is checked at each use: it may be unset, and one set after construction
            // still gets the calls. The feature callbacks of the other services work the same way.
            if (featureUsed) featureUsed(feature);
        },
        [this] { registry_->reloadEmulators(); }});

    buildRunner_ = services.buildRunner ? std::move(services.buildRunner) : std::make_shared<BuildRunner>();
    // A real iPhone's or iPad's build starts through its running engine, as
    // launch_app starts its apps there.
    buildRunner_->setDeviceLauncher([this](const std::string& udid, const std::string& bundleID) {
        // The sessions belong to the main thread, so the lookup is made there and takes a shared
        // copy of the engine. The launch then runs on the caller's thread, and the copy keeps the
        // engine alive even if the session closes in the meantime.
        std::shared_ptr<DeviceEngine> engine;
        MainQueue::sync([&] {
            if (const auto found = sessions_.find(udid); found != sessions_.end()) engine = found->second->engine;
        });
        // False means that nothing was launched from here: the device has no open session, or its
        // engine isn't the native one.
        if (!engine || engine->kind() != EngineKind::native) return false;
        engine->launchApp(bundleID, {}, {}, true);
        return true;
    });
    viewInspector_ = services.viewInspector
                         ? std::move(services.viewInspector)
                         : ViewInspectorStore::create([](DeviceEngine& engine, bool pictures,
                                                         const std::function<void(const std::string&)>& progress) {
                               return ViewHierarchyCapture::capture(engine, pictures, progress);
                           });
    handoff_ = services.handoff ? std::move(services.handoff) : HandoffCenter::shared();
    // The shared centre may be null, so one is made in that case. From here on handoff_ is set,
    // which the prompt handoff, the services given it and the alertsUser line below rely on.
    if (!handoff_) handoff_ = std::make_shared<HandoffCenter>();
    HandoffCenter::install(handoff_);
    actForUser_ = services.actForUser ? std::move(services.actForUser) : ActForUser::shared();
    approvals_ = services.approvals ? std::move(services.approvals) : std::make_shared<ApprovalCenter>(defaults_);
    appModelInstallPromptHandoff(handoff_, actForUser_);

    installLifecycleDefaults();
    sharesCrashReports = [] { return true; };
    // Set before makeAgentServices, which passes openURL and showInFileManager on directly and not
    // through a callback that reads them later.
    openURL = appModelOpenInBrowser;
    showInFileManager = [](const std::filesystem::path& file) {
        const auto outcome = FileManager::showItems({file});
        // Any outcome but `nothing` counts as shown. A failure is logged with the folder and the
        // reason, and the caller only learns false.
        if (outcome.shown != FileManager::Shown::nothing) return true;
        Log::info("file manager: " + file.parent_path().string() + " not shown: " + outcome.reason);
        return false;
    };
    setSharesCrashReports = [](bool) {};

    // Has to come before the make calls below: they pass registry_ itself to the services, so it
    // must be set by then.
    if (services.registry) {
        registry_ = std::move(services.registry);
    } else {
        DeviceRegistry::Sources sources;
        sources.defaults = defaults_;
        registry_ = DeviceRegistry::create(std::move(sources));
    }
    deviceFiles_ = services.deviceFiles ? std::move(services.deviceFiles) : std::make_shared<AndroidDeviceFiles>();
    // A service made in one step may use one made in a later step, as the update service's
    // callbacks reach the MCP server, the media and emulator creation. This works because the
    // callbacks look the other service up when they run, so none of them may run before its target
    // exists.
    makeDeviceViewServices();
    makeWatchServices();
    makeDeviceChangeServices();
    makeAgentServices();
    makeDeviceJobServices();

    // Comes before readSettings, so that keys with nothing stored already have their defaults when
    // they are read. All but the automatic-update key appear there again with the same fallback,
    // so a changed default has to be changed in both places.
    defaults_->registerDefaults({
        {"autoDetectPrompts", true},
        {"mcpEnabled", false},
        {"autoMirror", false},
        {"releaseCameraWhenIdle", true},
        {"showDeviceFrame", true},
        {"cleanStatusBar", false},
        {"slimSimulators", true},
        {"shutDownIdleSimulators", true},
        {"idleShutdownMinutes", IdleShutdown::defaultMinutes},
        {"mcpPort", defaultMCPPort},
        {"SUAutomaticallyUpdate", true},
        {"liveStream", false},
        {"liveStreamOnNetwork", false},
        {"liveStreamPort", defaultLiveStreamPort},
        {"showsMenuBarExtra", true},
    });
    // Fills the properties without the setters, so what a setter would tell other objects must be
    // done by hand. The lines below do that for the prompt alerts and the registry's transport.
    readSettings();
    for (const auto& problem : settingProblems_) Log::info("settings: " + problem);

    // A token made just now must survive the next launch.
    defaults_->set("liveStreamToken", liveStreamToken_.get());

    handoff_->alertsUser = autoDetectPrompts_.get();
    registry_->setTransport(nativeTransport_.get());

    // Made after the services and the settings, so the host is given a model it can already read.
    // The MCP service asks for agentHost_ through a callback and so copes with the host being made
    // after it.
    agentHost_ = std::make_shared<AppAgentHost>(*this);

    // The registry tells of attaches on the main thread.
    std::weak_ptr<int> alive = lifecycle().alive;
    // The callback holds the model's `alive` mark weakly. An attach that arrives once the mark has
    // gone is ignored, where calling deviceAttached would touch a destroyed model.
    lifecycle().attachesObserved = registry_->deviceAttached().connect([this, alive](const std::string& udid) {
        if (!alive.expired()) deviceAttached(udid);
    });
}

// The services behind the views of one device: Apple TV pairing, the
// connection guide, reports and apps.
void AppModel::makeDeviceViewServices() {
    appleTVPairing_ = std::make_unique<AppleTVPairingService>(AppleTVPairingService::Needs{
        registry_, clock_,
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this](const std::string& udid) { select(udid); }});
    connectionGuide_ = std::make_unique<ConnectionGuideService>(ConnectionGuideService::Needs{
        registry_, clock_,
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this] { return selectedUDID_.get(); },
        [this](const std::string& udid) { return sessions_.contains(udid); },
        [this](const std::string& udid) { return stoppedUDIDs_.get().contains(udid); },
        [this](const std::string& udid) {
            // Either is enough: with autoMirror off, a device in mirrorRequested_ still answers
            // true.
            return autoMirror_.get() || mirrorRequested_.get().contains(udid);
        },
        [this](const DeviceRecord& record) { return issue(record); }});
    deviceReports_ = std::make_unique<DeviceReportsService>();
    deviceApps_ = std::make_unique<DeviceAppsService>(DeviceAppsService::Needs{
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this](const std::string& udid) -> std::shared_ptr<DeviceEngine> {
            const auto found = sessions_.find(udid);
            // A session in trouble gets the same null as a device without a session, so the apps
            // service has a single empty case to handle and isn't given an engine that may not
            // answer.
            if (found == sessions_.end() || found->second->isInTrouble()) return nullptr;
            return found->second->engine;
        }});
}

// The services that watch over time: automatic updates, idle shutdown and
// the watch over sessions in trouble.
void AppModel::makeWatchServices() {
    // These callbacks mainly tell of work in hand: tool calls, recordings and live streams, an
    // emulator being made, a mirror on screen. They are asked anew each time. Recordings and
    // streams are added together, so one recording and two streams count as 3.
    updates_ = std::make_unique<AutomaticUpdatesService>(AutomaticUpdatesService::Needs{
        defaults_, approvals_, handoff_, buildRunner_,
        [this] {
            const auto& server = mcp().mcpServer();
            // No server means no calls to count, so the answer is 0 and the pointer isn't
            // followed.
            return server ? static_cast<int>(server->toolCallsRunning()) : 0;
        },
        [this] { return toolCalls().lastToolCall; },
        [this] { return static_cast<int>(media().recorders().get().size() + media().liveStreams().get().size()); },
        [this] { return emulatorCreation_->creator && emulatorCreation_->creator->isWorking(); },
        [this] { return !isHeadless && mirrorShownOnScreen && mirrorShownOnScreen(); },
        [this](bool install) { track("auto_install", install); }});
    // Once the app begins to quit, the first callback answers no even with the setting on.
    // Headless, the set of shown devices is empty, so being on screen can't count for any device
    // there.
    idleShutdown_ = std::make_unique<IdleShutdownService>(IdleShutdownService::Needs{
        registry_, clock_, buildRunner_, handoff_,
        [this] { return shutsDownIdleSimulators_.get() && !shuttingDown_; },
        [this]() -> const std::map<std::string, WallTime>& { return startedHere_.get(); },
        [this] { return idleShutdownMinutes_.get(); },
        [this] { return idleShutdownArmed_; },
        [this](const std::string& udid) {
            // One of the three is enough: the device is starting, it is stopping, or mediaRunning
            // says something runs on it. An unset mediaRunning counts as no.
            return simulatorsStarting_.get().contains(udid) || simulatorsStopping_.get().contains(udid) ||
                   (mediaRunning && mediaRunning(udid));
        },
        [this] { return isHeadless ? std::set<std::string>() : shownDeviceUDIDs(); },
        [this](const std::string& udid) { return lastActivity(udid); },
        [this](const std::string& udid, WallTime at) { lastUsed[udid] = at; },
        [this](const std::string& udid) -> std::optional<int> {
            const auto found = idleShutDowns_.get().find(udid);
            if (found == idleShutDowns_.get().end()) return std::nullopt;
            return found->second;
        },
        [this](const std::string& udid, std::optional<int> minutes) {
            // Works on a copy and hands the whole map to setIdleShutDowns, whose handler also
            // trims idleSeenDown. A number sets or replaces the device's entry and no number
            // removes it: from {A: 15}, setting B to 30 gives {A: 15, B: 30}, and clearing A then
            // leaves {B: 30}.
            auto notes = idleShutDowns_.get();
            if (minutes)
                notes[udid] = *minutes;
            else
                notes.erase(udid);
            setIdleShutDowns(std::move(notes));
        },
        [this](const DeviceRecord& device) {
            // Whatever isn't an emulator is treated as a simulator, so only virtual devices may be
            // passed in.
            if (device.isEmulator())
                shutDownEmulator(device.udid.text());
            else
                shutDownSimulator(device.udid.text());
        }});
    troubleWatch_ = std::make_unique<TroubleWatchService>(TroubleWatchService::Needs{
        registry_, clock_,
        [this](const std::string& udid) -> std::shared_ptr<DeviceSession> {
            // The session is handed out shared, so the watch can finish with it even if it leaves
            // the map meanwhile. Null means that no session is open.
            const auto found = sessions_.find(udid);
            return found == sessions_.end() ? nullptr : found->second;
        },
        [this](const std::string& udid) { restartSession(udid); },
        [this](const DeviceIssue& issue, const DeviceRecord& device) { trackIssue(issue, device); }});
}

// The services that change how a device is reached: unpairing, restarting
// a simulator and moving a phone to Wi-Fi.
void AppModel::makeDeviceChangeServices() {
    unpairing_ = std::make_unique<DeviceUnpairingService>(DeviceUnpairingService::Needs{
        registry_,
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this](const std::string& udid) { stopMirroring(udid); },
        [this](const std::string& udid) {
            // Looks only among the stopped engines, not the open sessions, and answers null when
            // none was kept for the device.
            const auto& engines = lifecycle().stoppedEngines;
            const auto found = engines.find(udid);
            return found != engines.end() ? found->second : nullptr;
        },
        [this](const std::string& udid) {
            stoppedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        },
        [this](const DeviceRecord& record) { return issue(record); }});
    // The general setting and the simulators' own choices are read when a restart needs them, not
    // copied now. Changed choices come back through setSimulatorStartsSlim, which also stores
    // them.
    simulatorRestart_ = std::make_unique<SimulatorRestartService>(SimulatorRestartService::Needs{
        registry_,
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this] { return slimSimulators_.get(); }, [this] { return simulatorStartsSlim_.get(); },
        [this](std::map<std::string, bool> choices) { setSimulatorStartsSlim(std::move(choices)); },
        [this](const std::string& udid) { shutDownSimulator(udid); },
        [this](const std::string& udid, std::optional<bool> slim) {
            startSimulator(udid, true, false, slim);
        }});
    agentRecords_ =
        std::make_unique<AgentDeviceRecords>(AgentDeviceRecords::Needs{defaults_, registry_, clock_});
    androidWiFi_ = std::make_unique<AndroidWiFiService>(AndroidWiFiService::Needs{
        registry_, defaults_, [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        }});
}

// The services agents meet: screen recordings and the live stream, the
// tool-call gate and activity log, the MCP server.
void AppModel::makeAgentServices() {
    // The last two entries are passed as they stand now, so the constructor has to set both before
    // this runs. The error callback goes through the model because deviceJobs_ is made only in the
    // next step.
    media_ = std::make_unique<ScreenMediaService>(ScreenMediaService::Needs{
        registry_,
        clock_,
        [this](const std::string& udid) {
            const auto found = sessions_.find(udid);
            return found == sessions_.end() ? nullptr : found->second;
        },
        [this] { return started_; },
        [this] { return shuttingDown_; },
        [this] { return recordingFormat_.get(); },
        [this] {
            // Put together afresh at each call. The live stream setters store their value before
            // they call updateLiveStreamServer, so settings asked for from there are the new ones.
            return ScreenMediaService::LiveStreamSettings{liveStreamEnabled_.get(),
                                                          liveStreamOnNetwork_.get(), liveStreamToken_.get(),
                                                          liveStreamPort_};
        },
        [this] { setLiveStreamEnabled(true); },
        [this](const std::string& udid) { return simulatorsStopping_.get().contains(udid); },
        [this](const std::string& udid) { resolveDevice(udid, false); },
        [this](const std::string& message, const std::string& title) { deviceJobs_->setError(message, title); },
        showInFileManager,
        openURL});
    toolCalls_ = std::make_unique<ToolCallService>(ToolCallService::Needs{
        approvals_, isHeadless, registry_, clock_, [this](const std::string& tool, bool isError) {
            if (toolCallReported) toolCallReported(tool, isError);
        }});
    toolCalls_->onUse = [this](const DeviceRecord& device) { endIdleReleaseForTool(device); };
    // All but the headless flag is asked for when needed. That matters here because agentHost_ is
    // still null and the port, switch and token are read in only later, by readSettings. A token
    // the service sets goes straight into the property, and nothing is written to the defaults.
    mcp_ = std::make_unique<MCPServerService>(MCPServerService::Needs{
        isHeadless,
        [this] { return mcpPort_; },
        [this] { return mcpEnabled_.get(); },
        [this](bool enabled) { setMcpEnabled(enabled); },
        [this] { return mcpToken_.get(); },
        [this](std::string token) { mcpToken_.value_.set(std::move(token)); },
        [this] { return started_; },
        [this] { return shuttingDown_; },
        [this] { return agentHost_; },
        [this] { return toolCalls_->approvalGate(); },
        [this](MCPActivity row) { toolCalls_->record(std::move(row)); },
        [this](const std::string& client) {
            if (agentConnectedReported) agentConnectedReported(client);
        },
        [this] { return toolCalls_->onRowMade; },
        [this] { return defaults_->fileTrouble(); }});
}

// The services that run jobs on devices: removing and restoring, the
// virtual-device jobs, emulator creation.
void AppModel::makeDeviceJobServices() {
    removal_ = std::make_unique<DeviceRemovalService>(DeviceRemovalService::Needs{
        registry_, defaults_,
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this] { return selectedUDID_.get(); },
        [this](std::optional<std::string> udid) { select(std::move(udid)); },
        [this](const std::string& udid) { removeFromCanvases(udid); },
        [this](const std::string& udid) { return simulatorsStarting_.get().contains(udid); },
        [this](const std::string& udid) {
            // A device with neither a boot nor a restart in progress passes through both lookups
            // unchanged, so this can be called for every removal.
            if (auto boot = emulatorBoots.find(udid); boot != emulatorBoots.end()) {
                boot->second.cancel();
                emulatorBoots.erase(boot);
            }
            // The restart's own bookkeeping takes it out of the map.
            if (auto restart = emulatorRestarts.find(udid); restart != emulatorRestarts.end())
                restart->second.cancel();
        },
        [this](const std::string& udid) {
            mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        },
        [this](const std::string& udid) { forgetIdleBookkeeping(udid); }, [this] { reconcileDevices(); },
        [this] { return androidWiFi_->adbDisconnect; }, [this] { return emulators; },
        [this](const std::string& udid) { shutDownSimulator(udid); }});
    // The two flags given to startEmulator are select and waitForBoot, as emulator creation names
    // them below: a start from here asks for the device to be selected and doesn't ask to wait for
    // its boot.
    deviceJobs_ = std::make_unique<DeviceJobsService>(DeviceJobsService::Needs{
        registry_,
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this](const std::string& udid) { startEmulator(udid, true, false); },
        [this](const std::string& udid) { startSimulator(udid, true, false, std::nullopt); },
        [this](const std::string& udid) { shutDownEmulator(udid); },
        [this](const std::string& udid) { shutDownSimulator(udid); }});
    // The SDK service is dereferenced right here, unlike the services reached through callbacks,
    // so it must exist already; the constructor makes it before any of the make methods run.
    emulatorCreation_ = std::make_unique<EmulatorCreationService>(EmulatorCreationService::Needs{
        registry_, *androidSDK_,
        [this](const std::string& feature) {
            if (featureUsed) featureUsed(feature);
        },
        [this] { return selectedUDID_.get(); },
        [this](std::optional<std::string> udid) { select(std::move(udid)); },
        [this](const std::string& avd, bool made) { agentRecords_->rememberEmulator(avd, made); },
        [this] { updateShortlists(); },
        [this](const std::string& udid) {
            // In spite of their names, these two sets are asked about emulators too.
            return simulatorsStarting_.get().contains(udid) || simulatorsStopping_.get().contains(udid);
        },
        [this](const std::string& udid, bool select, bool waitForBoot) {
            startEmulator(udid, select, waitForBoot);
        },
        [this](const std::string& udid) { shutDownEmulator(udid); },
        [this](std::function<void()> job) { deviceJobs_->run(std::nullopt, std::nullopt, std::move(job)); },
        [this](const std::string& udid) { forgetIdleBookkeeping(udid); },
        [this](const std::string& udid) { removeFromCanvases(udid); }});
}

// The body runs before any member is destroyed, so a job that is still finishing finds all the
// services in place. Waiting can take as long as the longest job.
AppModel::~AppModel() {
    // A job still running (a start from a menu) uses the model to its end.
    deviceJobs_->awaitJobs();
    // Watchers end with the model rather than at their next pass.
    for (const auto& watcher : troubleWatch_->watchers) watcher.second.cancel();
}

// Writes the properties' values directly and not through the setters, so loading stores nothing,
// reports no change and starts no work. Each setting has a fallback for a missing or unusable
// value, and bad ports also leave a sentence in settingProblems_. The canvases must be made before
// the shown one is looked up, and the shown one found before showsCanvas_ is worked out.
void AppModel::readSettings() {
    const UserDefaults& d = *defaults_;
    nativeTransport_.value_ = preferredNativeTransport(d);
    autoDetectPrompts_.value_ = appModelStoredBool(d, "autoDetectPrompts", true);
    mcpEnabled_.value_ = appModelStoredBool(d, "mcpEnabled", false);
    autoMirror_.value_ = appModelStoredBool(d, "autoMirror", false);
    releasesCameraWhenIdle_.value_ = appModelStoredBool(d, "releaseCameraWhenIdle", true);
    showDeviceFrame_.value_ = appModelStoredBool(d, "showDeviceFrame", true);
    showsMenuBarExtra_.value_ = appModelStoredBool(d, "showsMenuBarExtra", true);
    cleanStatusBar_.value_ = appModelStoredBool(d, "cleanStatusBar", false);
    slimSimulators_.value_ = appModelStoredBool(d, "slimSimulators", true);
    shutsDownIdleSimulators_.value_ = appModelStoredBool(d, "shutDownIdleSimulators", true);

    auto minutes = d.integer("idleShutdownMinutes");
    const auto& choices = IdleShutdown::choices;
    // A number that isn't among the choices counts as missing, so after loading the property holds
    // either one of the choices or the default.
    idleShutdownMinutes_.value_ = minutes && std::find(choices.begin(), choices.end(), *minutes) != choices.end()
                                      ? static_cast<int>(*minutes)
                                      : IdleShutdown::defaultMinutes;

    startedHere_.value_ = storedDates(d, "simulatorsStartedHere");

    std::map<std::string, bool> slim;
    if (auto stored = d.object("simulatorStartsSlim"); stored && stored->is_object()) {
        // One value that isn't a boolean drops the whole map: {"A": true, "B": 1} takes A in,
        // stops at B and ends up empty, so no simulator keeps a choice of its own. Stored data
        // that isn't an object also gives an empty map.
        bool allBools = true;
        for (auto it = stored->begin(); it != stored->end(); ++it) {
            if (!it.value().is_boolean()) {
                allBools = false;
                break;
            }
            slim[it.key()] = it.value().get<bool>();
        }
        if (!allBools) slim.clear();
    }
    simulatorStartsSlim_.value_ = std::move(slim);

    recordingFormat_.value_ = d.string("recordingFormat") == "mov" ? RecordingFormat::mov : RecordingFormat::mp4;
    // Cleared first, so that reading the settings again wouldn't list the same problems twice.
    settingProblems_.clear();
    mcpPort_ = appModelStoredPort(d, "mcpPort", defaultMCPPort, "MCP port", settingProblems_);
    canvases_ = std::make_unique<DeviceCanvases>(defaults_);
    // Three tries in turn: the canvas shown last, the first one there is, and the draft. A stored
    // id whose canvas no longer exists therefore leads to another canvas and not to a null one.
    std::shared_ptr<DeviceCanvas> shown;
    if (auto id = d.string("shownCanvas")) shown = canvases_->canvas(*id);
    if (!shown && !canvases_->isEmpty()) shown = canvases_->canvases().get().front();
    if (!shown) shown = canvases_->draft();
    canvas_.value_ = shown;
    // The stored flag counts only when the shown canvas is one that canvases_ contains. Otherwise
    // the app starts with the canvas hidden, even if the flag says true.
    showsCanvas_.value_ = canvases_->contains(shown) && appModelStoredBool(d, "showsCanvas", false);
    // This token comes from the MCP endpoint file's own store, not from the defaults like the live
    // stream's below.
    mcpToken_.value_ = MCPEndpointFile::loadOrCreateToken();
    liveStreamEnabled_.value_ = appModelStoredBool(d, "liveStream", false);
    liveStreamOnNetwork_.value_ = appModelStoredBool(d, "liveStreamOnNetwork", false);
    liveStreamPort_ = appModelStoredPort(d, "liveStreamPort", defaultLiveStreamPort, "live stream port",
                                         settingProblems_);
    auto token = d.string("liveStreamToken");
    // A stored token of fewer than 32 characters is replaced like a missing one. The constructor
    // then writes the token in use back to the defaults.
    liveStreamToken_.value_ = token && token->size() >= 32 ? *token : newLiveStreamToken();
}

// The common path of the setters. The comparison has to come before the new value is set, or
// nothing would ever look changed. The handler runs after it, so it and whatever it calls read the
// new value from the property. With everyAssignment true the handler runs even for an equal value;
// with false, setting the same value again has no further effect.
template <class T, class Handler>
void AppModel::assign(ModelProperty<T>& field, T value, bool everyAssignment, Handler&& handler) {
    const bool changed = !(field.value_.get() == value);
    field.value_.set(std::move(value));
    if (changed || everyAssignment) handler();
}

// Does nothing while no settingChanged hook is set, so the setters can report without checking.
void AppModel::track(const std::string& name, const nlohmann::json& value) {
    if (settingChanged) settingChanged(name, value);
}

void AppModel::setNativeTransport(NativeTransport value) {
    assign(nativeTransport_, value, false, [&] {
        defaults_->set("nativeTransport", appModelTransportWord(value));
        track("connection", appModelTransportWord(value));
        registry_->setTransport(value);
        // Last in the handler, once the defaults and the registry have the new transport. The
        // handler runs on a real change only, so choosing the current transport again doesn't
        // interrupt open sessions.
        restartNativeSessions();
    });
}

void AppModel::setAutoDetectPrompts(bool value) {
    assign(autoDetectPrompts_, value, true, [&] {
        handoff_->alertsUser = value;
        defaults_->set("autoDetectPrompts", value);
        track("auto_detect_prompts", value);
    });
}

void AppModel::setMcpEnabled(bool value) {
    // Runs for an equal value too, so switching on what is already on still calls updateMCPServer.
    assign(mcpEnabled_, value, true, [&] {
        defaults_->set("mcpEnabled", value);
        track("mcp_server", value);
        mcp_->updateMCPServer();
    });
}

void AppModel::setAutoMirror(bool value) {
    assign(autoMirror_, value, false, [&] {
        defaults_->set("autoMirror", value);
        track("auto_mirror", value);
        // Switching on looks through the devices at once instead of waiting for the next change
        // among them. Switching off only stores and reports; nothing is closed here.
        if (value) reconcileDevices();
    });
}

void AppModel::setReleasesCameraWhenIdle(bool value) {
    assign(releasesCameraWhenIdle_, value, false, [&] {
        defaults_->set("releaseCameraWhenIdle", value);
        track("release_camera_when_idle", value);
        // Switching the setting off also ends the releases already in force, which would otherwise
        // outlast it.
        if (!value) endIdleReleases();
    });
}

void AppModel::setShowDeviceFrame(bool value) {
    assign(showDeviceFrame_, value, true, [&] {
        defaults_->set("showDeviceFrame", value);
        track("device_frame", value);
    });
}

void AppModel::setShowsMenuBarExtra(bool value) {
    // The shell adds or removes the tray item as it hears of the change.
    assign(showsMenuBarExtra_, value, false, [&] { defaults_->set("showsMenuBarExtra", value); });
}

void AppModel::setRecordingFormat(RecordingFormat value) {
    assign(recordingFormat_, value, false, [&] {
        defaults_->set("recordingFormat", appModelFormatWord(value));
        track("recording_format", appModelFormatWord(value));
    });
}

void AppModel::setLiveStreamEnabled(bool value) {
    assign(liveStreamEnabled_, value, false, [&] {
        defaults_->set("liveStream", value);
        track("live_stream", value);
        media_->updateLiveStreamServer();
    });
}

void AppModel::setLiveStreamOnNetwork(bool value) {
    assign(liveStreamOnNetwork_, value, false, [&] {
        defaults_->set("liveStreamOnNetwork", value);
        track("live_stream_network", value);
        media_->updateLiveStreamServer();
    });
}

void AppModel::setLiveStreamToken(std::string value) {
    // g++ 12 at -O2 takes the string compared inside the observable's set
    // for unset on one inlined path; both sides are set strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    assign(liveStreamToken_, std::move(value), true,
           [&] { defaults_->set("liveStreamToken", liveStreamToken_.get()); });
#pragma GCC diagnostic pop
}

void AppModel::setCleanStatusBar(bool value) {
    assign(cleanStatusBar_, value, false, [&] {
        defaults_->set("cleanStatusBar", value);
        // Passes the change on to the sessions already open. Unlike many of its neighbours, this
        // setter reports nothing through track.
        applyCleanStatusBarToSessions();
    });
}

void AppModel::setSlimSimulators(bool value) {
    assign(slimSimulators_, value, false, [&] {
        defaults_->set("slimSimulators", value);
        track("slim_simulators", value);
        // A simulator's own choice that now equals the general one says
        // nothing any more.
        auto kept = simulatorStartsSlim_.get();
        // With the general setting now true, {A: true, B: false} becomes {B: false}: A agrees with
        // it and is dropped, B still differs and stays. The check below matters because
        // setSimulatorStartsSlim writes to the defaults at every call, even for an equal map.
        std::erase_if(kept, [&](const auto& entry) { return entry.second == value; });
        if (kept != simulatorStartsSlim_.get()) setSimulatorStartsSlim(std::move(kept));
    });
}

void AppModel::setSimulatorStartsSlim(std::map<std::string, bool> value) {
    assign(simulatorStartsSlim_, std::move(value), true, [&] {
        // Reads the property and not `value`, which has been moved from by the time the handler
        // runs. The whole map is written each time, so choices that were dropped disappear from
        // the defaults as well.
        nlohmann::json stored = nlohmann::json::object();
        for (const auto& entry : simulatorStartsSlim_.get()) stored[entry.first] = entry.second;
        defaults_->set("simulatorStartsSlim", std::move(stored));
    });
}

void AppModel::setShutsDownIdleSimulators(bool value) {
    assign(shutsDownIdleSimulators_, value, false, [&] {
        defaults_->set("shutDownIdleSimulators", value);
        track("idle_shutdown", value);
        // The armed time moves to now whenever the setting changes, in either direction, as it
        // does when the minutes change. It is set at launch too and isn't stored, so it never
        // dates from an earlier run.
        idleShutdownArmed_ = clock_->now();
    });
}

// Takes the number as given. Callers should pass one of IdleShutdown::choices, since readSettings
// would put the default in place of any other at the next launch.
void AppModel::setIdleShutdownMinutes(int value) {
    assign(idleShutdownMinutes_, value, false, [&] {
        defaults_->set("idleShutdownMinutes", value);
        track("idle_shutdown_minutes", std::to_string(value));
        idleShutdownArmed_ = clock_->now();
    });
}

void AppModel::setStartedHere(std::map<std::string, WallTime> value) {
    assign(startedHere_, std::move(value), true, [&] {
        defaults_->set("simulatorsStartedHere", storedDatesObject(startedHere_.get()));
    });
}

void AppModel::setShowsCanvas(bool value) {
    assign(showsCanvas_, value, false, [&] { defaults_->set("showsCanvas", value); });
}

void AppModel::setCanvas(std::shared_ptr<DeviceCanvas> canvas) {
    if (!canvas) return;
    // Taken before the pointer is moved into assign, as the handler couldn't read it from `canvas`
    // afterwards. The null check above keeps canvas_ from being emptied, so its readers can follow
    // it without a check of their own.
    const auto id = canvas->id();
    assign(canvas_, std::move(canvas), false, [&] { defaults_->set("shownCanvas", id); });
}

void AppModel::setIdleShutDowns(std::map<std::string, int> value) {
    assign(idleShutDowns_, std::move(value), true, [&] {
        // Devices without an entry in the new map are also dropped from idleSeenDown, so it can't
        // hold on to one whose entry has been cleared. It reads the property, since `value` has
        // been moved away.
        std::erase_if(idleSeenDown, [&](const std::string& udid) { return !idleShutDowns_.get().count(udid); });
    });
}

void AppModel::markIdleReleased(const std::string& udid) {
    // Kept in memory only: nothing is written to the defaults here, and marking a device twice
    // leaves one entry.
    idleReleasedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
}

std::string AppModel::newLiveStreamToken() { return secureRandomHex(24); }

}  // namespace tolvane
