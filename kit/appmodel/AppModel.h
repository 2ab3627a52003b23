#pragma once
// The app-wide model: what the windows, the headless run and the agents'
// tools share about the devices and the app. It owns the services the app
// uses (each in a header of its own: MCPServerService, ScreenMediaService,
// the device jobs, ...), its fixed configuration, the hooks through which
// the shell replaces platform calls, the settings that persist in the user
// defaults, and the device list's sessions and selection. Lives on the main
// thread from the shell's set-up until the process ends. What needs no
// model lives beside it: the issue a device shows (ShownIssue.h), the
// windows' notifications (WindowNotifications.h), handing one of its
// services or hooks to a holder (SharedMembers.h).
//
// Its tables of devices (sessions, stopped and requested mirrors, starts and
// stops, last uses, ...) are keyed by a device's identifier as its record
// tells it: every key comes from a record of the registry's list, which
// finds a record by that exact text, and an Android serial or AVD name that
// differs only in case is another device.
//
// Observed fields follow one rule: assigning an equal whole value tells
// nobody, a different one tells every observer. A setting's change handler
// (writing its key, reporting the change, its side effects) runs either on
// change only or on every assignment, as each setter says.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "devices/NativeTransport.h"
#include "media/NativeQuality.h"
#include "appmodel/DepartedDevice.h"
#include "appmodel/ModelProperty.h"
#include "foundation/Geometry.h"
#include "foundation/Task.h"
#include "mcp/MCPDefaultPort.h"
#include "media/RecordingFormat.h"
#include "simulator/SimulatorSlimState.h"

namespace tolvane {

class ActForUser;
class AndroidLifecycle;
class AndroidSDKService;
class AndroidWiFiService;
class AppleTVPairingService;
class AutomaticUpdatesService;
struct ConnectionStage;
class ConnectionGuideService;
class AgentDeviceRecords;
class AgentHost;
class AppAgentHost;
class CleanStatusBar;
class DeviceCanvas;
class DeviceCanvases;
class DeviceEngine;
struct Point;
class ScreenMediaService;
class SimulatorLifecycle;
class SimulatorRestartService;
class ToolCallService;
class TroubleWatchService;
struct SimulatorSlimCatalog;
struct RGBAImage;
struct SimulatorInfo;
struct Size;
struct ApprovalQuestion;
class CLIHost;
class CLIServer;
class DeviceSession;
class MCPServerService;
class Clock;
class ApprovalCenter;
class BuildRunner;
class DeviceFiles;
class DeviceAppsService;
class DeviceIssue;
class DeviceJobsService;
class DeviceRegistry;
class DeviceRemovalService;
class DeviceReportsService;
class DeviceUnpairingService;
class EmulatorCreationService;
class HandoffCenter;
class IdleShutdownService;
class UserDefaults;
class Analytics;
class ViewInspectorStore;
class WebInspectorWindows;
struct WebViewTarget;
struct DeviceRecord;

class AppModel {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // What the model is made of; anything absent is made as the app makes it.
    struct Services {
        std::shared_ptr<UserDefaults> defaults;       // the standard user defaults
        std::shared_ptr<DeviceRegistry> registry;     // a registry over no sources, on `defaults`
        std::shared_ptr<BuildRunner> buildRunner;     // a new runner
        std::shared_ptr<DeviceFiles> deviceFiles;     // the simulators' device files
        std::shared_ptr<HandoffCenter> handoff;       // the installed centre; a new one is installed when none is
        std::shared_ptr<ActForUser> actForUser;       // ActForUser::shared()
        std::shared_ptr<ApprovalCenter> approvals;    // a new centre on `defaults`
        std::shared_ptr<Clock> clock;                 // Clock::shared()
        std::shared_ptr<ViewInspectorStore> viewInspector;  // a new store over the capture flow
    };

    // Sets the model up: services, default hooks, registered defaults and the
    // settings as stored. The model refuses an MCP port outside
    // 1024-65535 with the command line's port failure (HeadlessOptions::Failure),
    // since that port would be advertised to agents and could never be served.
    explicit AppModel(bool isHeadless, Services services = {});
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- Fixed configuration, read once at set-up
    const bool isHeadless;
    // The stream quality real devices' mirrors start with.
    const NativeQuality mirrorQuality = NativeQuality::high;
    std::uint16_t mcpPort() const { return mcpPort_; }
    std::uint16_t liveStreamPort() const { return liveStreamPort_; }
    // What stored settings held that can't be used, one sentence each that
    // says what is wrong and which value is used instead; logged as the
    // model is made, and shown by the window.
    const std::vector<std::string>& settingProblems() const { return settingProblems_; }

    // ---- Services, never replaced
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
    const std::shared_ptr<DeviceRegistry>& registry() const { return registry_; }
    const std::shared_ptr<BuildRunner>& buildRunner() const { return buildRunner_; }
    const std::shared_ptr<DeviceFiles>& deviceFiles() const { return deviceFiles_; }
    const std::shared_ptr<HandoffCenter>& handoff() const { return handoff_; }
    const std::shared_ptr<ActForUser>& actForUser() const { return actForUser_; }
    const std::shared_ptr<ApprovalCenter>& approvals() const { return approvals_; }
    // The view trees of the 3D inspector and the captures running for each
    // device, the agents' included.
    const std::shared_ptr<ViewInspectorStore>& viewInspector() const { return viewInspector_; }
    // The Web Inspector windows; WebInspectorWindows::shared() unless a
    // test gives others.
    std::shared_ptr<WebInspectorWindows> webInspectorWindows;
    // Opens (or brings forward) the Web Inspector window of a web view of
    // the device, counted as a use of the feature; refused in a headless
    // run. Blocks until the window is open: call it off the main thread.
    void openWebInspector(const WebViewTarget& target, const DeviceRecord& device);

    // ---- Hooks; set-up installs the defaults, the shell replaces some.
    // Whether the user lets crash reports be sent (default: yes), and storing that consent.
    std::function<bool()> sharesCrashReports;
    std::function<void(bool)> setSharesCrashReports;
    // Where usage events of changed settings go: the setting's event name and
    // its new value (Booleans as Booleans, other values as their text).
    // Nothing is sent by default.
    std::function<void(const std::string&, const nlohmann::json&)> settingChanged;

    // ---- Settings. Setters marked "every assignment" run their handler also
    // when the value is unchanged; the others only on a change.
    const ModelProperty<NativeTransport>& nativeTransport() const { return nativeTransport_; }
    const ModelProperty<bool>& autoDetectPrompts() const { return autoDetectPrompts_; }
    const ModelProperty<bool>& mcpEnabled() const { return mcpEnabled_; }
    const ModelProperty<bool>& autoMirror() const { return autoMirror_; }
    const ModelProperty<bool>& releasesCameraWhenIdle() const { return releasesCameraWhenIdle_; }
    const ModelProperty<bool>& showDeviceFrame() const { return showDeviceFrame_; }
    const ModelProperty<RecordingFormat>& recordingFormat() const { return recordingFormat_; }
    const ModelProperty<bool>& liveStreamEnabled() const { return liveStreamEnabled_; }
    const ModelProperty<bool>& liveStreamOnNetwork() const { return liveStreamOnNetwork_; }
    const ModelProperty<std::string>& liveStreamToken() const { return liveStreamToken_; }
    const ModelProperty<bool>& cleanStatusBar() const { return cleanStatusBar_; }
    const ModelProperty<bool>& slimSimulators() const { return slimSimulators_; }
    const ModelProperty<std::map<std::string, bool>>& simulatorStartsSlim() const { return simulatorStartsSlim_; }
    const ModelProperty<bool>& shutsDownIdleSimulators() const { return shutsDownIdleSimulators_; }
    const ModelProperty<int>& idleShutdownMinutes() const { return idleShutdownMinutes_; }
    const ModelProperty<std::map<std::string, WallTime>>& startedHere() const { return startedHere_; }
    const ModelProperty<bool>& showsCanvas() const { return showsCanvas_; }
    // Whether the app keeps its item in the desktop's menu bar (tray).
    const ModelProperty<bool>& showsMenuBarExtra() const { return showsMenuBarExtra_; }
    // The bearer token of the MCP server, from the endpoint file or new.
    const ModelProperty<std::string>& mcpToken() const { return mcpToken_; }
    // Devices whose mirror was released while idle.
    const ModelProperty<std::set<std::string>>& idleReleasedUDIDs() const { return idleReleasedUDIDs_; }

    ModelProperty<NativeTransport>& nativeTransport() { return nativeTransport_; }
    ModelProperty<bool>& autoDetectPrompts() { return autoDetectPrompts_; }
    ModelProperty<bool>& mcpEnabled() { return mcpEnabled_; }
    ModelProperty<bool>& autoMirror() { return autoMirror_; }
    ModelProperty<bool>& releasesCameraWhenIdle() { return releasesCameraWhenIdle_; }
    ModelProperty<bool>& showDeviceFrame() { return showDeviceFrame_; }
    ModelProperty<RecordingFormat>& recordingFormat() { return recordingFormat_; }
    ModelProperty<bool>& liveStreamEnabled() { return liveStreamEnabled_; }
    ModelProperty<bool>& liveStreamOnNetwork() { return liveStreamOnNetwork_; }
    ModelProperty<std::string>& liveStreamToken() { return liveStreamToken_; }
    ModelProperty<bool>& cleanStatusBar() { return cleanStatusBar_; }
    ModelProperty<bool>& slimSimulators() { return slimSimulators_; }
    ModelProperty<std::map<std::string, bool>>& simulatorStartsSlim() { return simulatorStartsSlim_; }
    ModelProperty<bool>& shutsDownIdleSimulators() { return shutsDownIdleSimulators_; }
    ModelProperty<int>& idleShutdownMinutes() { return idleShutdownMinutes_; }
    ModelProperty<std::map<std::string, WallTime>>& startedHere() { return startedHere_; }
    ModelProperty<bool>& showsCanvas() { return showsCanvas_; }
    ModelProperty<bool>& showsMenuBarExtra() { return showsMenuBarExtra_; }
    ModelProperty<std::string>& mcpToken() { return mcpToken_; }
    ModelProperty<std::set<std::string>>& idleReleasedUDIDs() { return idleReleasedUDIDs_; }

    void setNativeTransport(NativeTransport value);          // on change; also the registry's transport
    void setAutoDetectPrompts(bool value);                   // every assignment; also the hand-off alerts
    void setMcpEnabled(bool value);                          // every assignment
    void setAutoMirror(bool value);                          // on change
    void setReleasesCameraWhenIdle(bool value);              // on change; off ends every idle release
    void setShowDeviceFrame(bool value);                     // every assignment
    void setRecordingFormat(RecordingFormat value);          // on change
    void setLiveStreamEnabled(bool value);                   // on change
    void setLiveStreamOnNetwork(bool value);                 // on change
    void setLiveStreamToken(std::string value);              // every assignment; no event
    void setCleanStatusBar(bool value);                      // on change; no event
    void setSlimSimulators(bool value);                      // on change; prunes simulatorStartsSlim
    void setSimulatorStartsSlim(std::map<std::string, bool> value);       // every assignment; no event
    void setShutsDownIdleSimulators(bool value);             // on change
    void setIdleShutdownMinutes(int value);                  // on change
    void setStartedHere(std::map<std::string, WallTime> value);           // every assignment; no event
    void setShowsCanvas(bool value);                         // on change; no event
    void setShowsMenuBarExtra(bool value);                   // on change; no event (the pane reports it)

    // Canvases of several devices side by side: the saved list, and the
    // current canvas, which may be a draft not yet in the list.
    DeviceCanvases& canvases() { return *canvases_; }
    const ModelProperty<std::shared_ptr<DeviceCanvas>>& canvas() const { return canvas_; }
    void setCanvas(std::shared_ptr<DeviceCanvas> canvas);  // a different object stores its id
    void showCanvas(std::shared_ptr<DeviceCanvas> canvas = nullptr);
    void mirrorCanvasDevices();
    void newCanvas(std::optional<std::string> udid = std::nullopt);
    std::optional<DeviceRecord> suggestedCanvasDevice() const;
    void addToCanvas(const std::string& udid, std::optional<Point> near = std::nullopt,
                     std::shared_ptr<DeviceCanvas> on = nullptr);
    void deleteCanvas(const std::shared_ptr<DeviceCanvas>& canvas);
    void removeFromCanvas(const std::string& udid, bool tracked);
    void syncCanvas(const std::vector<DeviceRecord>& devices);
    void removeFromCanvases(const std::string& udid);

    // Simulators shut down for idleness, with the idle minutes that applied
    // (every assignment), and those of them seen not running since (always
    // a subset of its keys).
    const ModelProperty<std::map<std::string, int>>& idleShutDowns() const { return idleShutDowns_; }
    ModelProperty<std::map<std::string, int>>& idleShutDowns() { return idleShutDowns_; }
    void setIdleShutDowns(std::map<std::string, int> value);
    std::set<std::string> idleSeenDown;
    // Idle time is counted from no earlier than this: set-up, and every
    // change of the idle-shutdown settings.
    WallTime idleShutdownArmed() const { return idleShutdownArmed_; }

    // A device's mirror was released while idle (a change in place: tells
    // observers every time).
    void markIdleReleased(const std::string& udid);
    // Ends every idle release: each device leaves idleReleasedUDIDs, and
    // one the registry still lists is mirrored again.
    void endIdleReleases();

    // 24 bytes of the kernel's secure random source as 48 lower-case
    // hexadecimal digits.
    static std::string newLiveStreamToken();

    static constexpr std::uint16_t defaultMCPPort = tolvane::defaultMCPPort;
    static constexpr std::uint16_t defaultLiveStreamPort = 47824;

    // ==== Everything below runs on the main thread unless it says otherwise.

    // ---- Device list, selection and sessions
    // The selected device's UDID.
    const ModelProperty<std::optional<std::string>>& selectedUDID() const { return selectedUDID_; }
    void select(std::optional<std::string> udid);
    // The selected device (a real one, which a cable or a network reaches)
    // that left the list, so that the window tells the user in a line why
    // another device (or none) is shown now. It lasts
    // until the user selects a device, dismisses it, or the device is listed
    // again.
    using DepartedDevice = tolvane::DepartedDevice;
    const ModelProperty<std::optional<DepartedDevice>>& departedSelection() const { return departedSelection_; }
    void dismissDepartedSelection();
    // Every open session, by UDID.
    const std::map<std::string, std::shared_ptr<DeviceSession>>& sessions() const { return sessions_; }
    // The device's session: the open one, else a new one started now;
    // nothing when the device can't be mirrored now.
    std::shared_ptr<DeviceSession> session(const DeviceRecord& device);
    // Ends the device's session; `restarting` keeps what a new session of the
    // same device continues with.
    void stopSession(const std::string& udid, bool restarting);
    // Brings the sessions and the selection in line with the registry's list.
    void reconcileDevices();

    // Ends the device's session and opens a new one (its connection changed,
    // a reconnect was asked for); nothing for a device that can't be mirrored.
    void restartSession(const std::string& udid);
    // Devices whose mirroring the user stopped; none of them gets a session.
    const ModelProperty<std::set<std::string>>& stoppedUDIDs() const { return stoppedUDIDs_; }
    // Devices the user asked to mirror while autoMirror is off.
    const ModelProperty<std::set<std::string>>& mirrorRequested() const { return mirrorRequested_; }
    // The user's stop and start of a device's mirror.
    void stopMirroring(const std::string& udid);
    void startMirroring(const std::string& udid);
    // Ends one device's idle release and mirrors it again.
    void endIdleRelease(const std::string& udid);
    // The simulators and emulators offered first in the device list.
    const ModelProperty<std::vector<std::string>>& simulatorShortlist() const { return simulatorShortlist_; }
    const ModelProperty<std::vector<std::string>>& emulatorShortlist() const { return emulatorShortlist_; }
    // Virtual devices being booted or shut down; no session opens for one
    // being shut down.
    const ModelProperty<std::set<std::string>>& simulatorsStarting() const { return simulatorsStarting_; }
    const ModelProperty<std::set<std::string>>& simulatorsStopping() const { return simulatorsStopping_; }
    void setSimulatorStarting(const std::string& udid, bool starting);
    // Shuts a simulator down: its session ends first. Blocks: call it off
    // the main thread. Throws what the simulator command reports.
    void shutDownSimulator(const std::string& udid);
    // Told after every change of sessions().
    Signal<> sessionsChanged;
    // Whether the device's engine of an ended session may still hold it.
    bool hasStoppedEngine(const std::string& udid) const;
    // Hands a new session's frames to the device's frame sinks (its running
    // recording and live stream); true when it has any. None by default.
    std::function<bool(const std::string& udid)> routeFrames;
    // Whether the device is being recorded or live-streamed; none by default.
    std::function<bool(const std::string& udid)> mediaRunning;
    // Makes the engine of a device instead of the built-in choice; none by default.
    std::function<std::shared_ptr<DeviceEngine>(const DeviceRecord&)> engineFactory;
    // The clean status bar of a session's engine; CleanStatusBar::live by default.
    std::function<std::shared_ptr<CleanStatusBar>(const DeviceEngine&)> statusBarFactory;
    // The simulator operations; the simctl lifecycle with the default slimmer
    // when none is given before start().
    std::shared_ptr<SimulatorLifecycle> simulators;

    // ---- Start-up and shutdown
    // Starts the services, timers and observers, once.
    void start();
    bool started() const { return started_; }
    bool shuttingDown() const { return shuttingDown_; }
    // The quit sequence; calls `finished` on the main thread once every
    // service has stopped and every session has let its device go.
    void shutDown(std::function<void()> finished);
    // What the quit sequence asks of the servers and recordings until their
    // owners answer it directly: each begins its stop at once and calls
    // `done` (on any thread) when it has finished. None by default; without
    // quitMCPServer the quit sequence runs stopMCPServer.
    std::function<void(std::function<void()> done)> quitMCPServer;
    std::function<void(std::function<void()> done)> quitLiveStreamServer;
    std::function<void(std::function<void()> done)> quitRecordings;
    // A device's session ends for good (not restarting): its recording is
    // finished and its live stream stopped. None by default.
    std::function<void(const std::string& udid)> endDeviceMedia;

    // ---- Periodic tick, idle mirror release and watchdog
    void tick();
    void scanForPrompts(WallTime now);
    void checkIdle(WallTime now);
    void noticeSleep(WallTime now);
    void watchdogTick();
    // usbmuxd attached the device (again): a new stay, whose failed session
    // starts anew at once and whose reconnection attempts count from none.
    void deviceAttached(const std::string& udid);
    // This computer's network changed: real devices' mirrors may try their
    // high-quality stream again.
    void noteNetworkChange();
    // The app came to the front: every session whose device slows its
    // animations reads the setting again, when a read is due.
    void refreshSlowAnimations();
    // (What the windows post when they come on or off the screen, on which
    // the idle release runs at once: WindowNotifications.h.)
    // The text lines of a device's screen picture with the given point size,
    // for the prompt scan; that device's text recogniser by default. Called
    // off the main thread.
    std::function<std::vector<std::string>(const std::string& udid, std::shared_ptr<const RGBAImage>, const Size&)>
        recognizePromptLines;
    // Whether a mirror window is on screen (none in headless runs).
    std::function<bool()> mirrorShownOnScreen;
    // A failed session's reconnection attempts in the current window.
    struct RestartAttempts {
        int count = 0;
        WallTime last;
    };
    const std::map<std::string, RestartAttempts>& restartAttempts() const { return restartAttempts_; }

    // ---- Idle simulator shutdown
    IdleShutdownService& idleShutdown() { return *idleShutdown_; }
    const IdleShutdownService& idleShutdown() const { return *idleShutdown_; }
    // The windows on screen and each device's last use, which it reads.
    // Whether the window with this key ("main", or a device's UDID for its
    // own window) is on screen; false by default.
    std::function<bool(const std::string&)> windowOnScreen;
    // Devices shown in a window of their own; set through setDetached, which
    // tells detachedChanged of every change.
    std::set<std::string> detachedUDIDs;
    void setDetached(const std::string& udid, bool detached);
    Signal<> detachedChanged;
    // When this model last saw each virtual device used.
    std::map<std::string, WallTime> lastUsed;

    // ---- MCP server
    MCPServerService& mcp() { return *mcp_; }
    const MCPServerService& mcp() const { return *mcp_; }
    // Creates and starts the CLI server, once.
    void startCLIServer();
    const std::shared_ptr<CLIServer>& commandLine() const { return commandLine_; }

    // ---- Tool-call gate and activity log
    ToolCallService& toolCalls() { return *toolCalls_; }
    const ToolCallService& toolCalls() const { return *toolCalls_; }

    // ---- Automatic update installation
    AutomaticUpdatesService& updates() { return *updates_; }
    const AutomaticUpdatesService& updates() const { return *updates_; }

    // ---- The host the agent tools reach the app through
    AgentHost& agentHost();
    // The device an agent's call means, with its session ready for input
    // (called on the tool's own thread; moves to the main thread itself).
    // A named simulator or emulator that is shut down is started, unless
    // `startsShutDown` is false: then it is refused.
    DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID, bool startsShutDown = true);
    // Shuts the simulator down when it runs or is starting, deletes it,
    // forgets everything the app kept about it (a selection of it goes to
    // another simulator, a running one first) and reads the simulators
    // again. Blocks: call it off the main thread. A failure leaves the
    // simulator known to the app.
    void deleteSimulator(const std::string& udid);
    // Takes the device out of the idle-released mirrors for a tool's call.
    void endIdleReleaseForTool(const DeviceRecord& device);
    // The model's clock's time.
    WallTime now() const;
    // The model's clock itself (the process clock unless one was given).
    const std::shared_ptr<Clock>& clock() const { return clock_; }
    // Writes the diagnostics archive to a file, on the calling thread; none
    // until the shell installs it.
    std::function<void(const std::filesystem::path&)> writeDiagnostics;
    // Where usage events of features go (their names); nothing is sent by default.
    std::function<void(const std::string&)> featureUsed;
    // Whether usage analytics are shared, and changing that; none by default
    // (nothing is shared then).
    std::function<bool()> sharesAnalytics;
    std::function<void(bool)> setSharesAnalytics;
    // Where the usage events of a device's first connection in this run, of
    // each agent that connects and of each finished tool call go; nothing is
    // sent by default.
    std::function<void(const DeviceRecord&)> deviceConnectedReported;
    std::function<void(const std::string&)> agentConnectedReported;
    std::function<void(const std::string&, bool)> toolCallReported;
    // Points every usage hook above at the recorder: features, settings,
    // devices, mirrors, issues, agents and tool calls, and the analytics
    // consent. Reports the launch once.
    void reportUsage(std::shared_ptr<Analytics> analytics);

    // ---- Starting simulators, full or slim
    // Boots a simulator for the user or an agent. `select` is an explicit
    // choice of it: the user's stop of its mirror ends, its mirror is asked
    // for and it becomes the selected device; without `select` a simulator
    // whose mirror the user stopped is refused with the mirroring-stopped
    // text, and nothing changes. `slim` true asks for a slim boot (granted
    // where the simulator can start slim), false forces a full one, none
    // leaves it to startsSlim. With `waitForBoot` it returns only once the
    // simulator has booted, its launchd list is back as it was and its slim
    // state has been read; without, once the list has been read again after
    // the boot command. Blocks: call it off the main thread. `bootWait`
    // bounds the whole start in seconds where an agent waits for it
    // (SimulatorLifecycle::agentBootWait); beyond it a simulator still
    // booting throws SimulatorStillBooting and boots on. None: the app's
    // own wait for the boot.
    void startSimulator(const std::string& udid, bool select, bool waitForBoot, std::optional<bool> slim,
                        std::optional<double> bootWait = std::nullopt);
    // A plain Boolean in the last place once meant "full"; refusing it keeps
    // such a call from asking for the opposite start.
    void startSimulator(const std::string& udid, bool select, bool waitForBoot, bool full) = delete;
    // Readies the simulator's launchd list for a start, slim as for
    // startSimulator, and logs what kind of start it is; true when the list
    // changed and must be put back after the boot. A simulator not listed,
    // not mirrorable or already running is left as it is; a list that can't
    // be readied is logged and the simulator starts as it is. Never throws.
    bool prepareSimulatorStart(const std::string& udid, std::optional<bool> slim);
    // Whether the simulator's next start is slim when nobody says otherwise:
    // where it can start slim, its own choice, else the slimSimulators setting.
    bool startsSlim(const SimulatorInfo& simulator) const;
    // Notes now as the device's last use when this app started it.
    void markUsedIfStartedHere(const std::string& udid);

    // ---- Slim states and slim sessions of simulators
    // The slim state read from each booted, mirrorable simulator: none while
    // it is being read, after a failed read, or when it isn't booted.
    const ModelProperty<std::map<std::string, SimulatorSlimState>>& simulatorSlimStates() const {
        return simulatorSlimStates_;
    }
    // Booted simulators whose slim state couldn't be read; the refresh
    // doesn't read them again until they have stopped and booted again.
    const ModelProperty<std::set<std::string>>& slimStateFailures() const { return slimStateFailures_; }
    // Simulators whose launchd list a start changed, until that start's
    // last restore; true once the list has shown the simulator booting or
    // booted since the start.
    const ModelProperty<std::map<std::string, bool>>& slimSessions() const { return slimSessions_; }
    // Makes sure the booted simulator's slim state has been read, sharing a
    // read under way. Blocks: call it off the main thread.
    void readSlimState(const std::string& udid);
    // After every change of the list: ends the slim sessions of simulators
    // that stopped after running or left the list (their launchd lists go
    // back), drops the slim states and failed reads of simulators no longer
    // booted, and starts the reads that are missing.
    void refreshSlimStates();

    // ---- Device issues, reconnection and trouble watchers
    // Whether the device's mirror counts as stopped: stopped by the user;
    // else not while it has a session or autoMirror is on; else unless its
    // mirror was asked for.
    bool isMirroringStopped(const std::string& udid) const;
    // The issue shown for a device: none while its session takes input;
    // else the record's own; else, with a session, the session's; else an
    // Android device's missing mirroring server (mirrorServerIssue, in
    // ShownIssue.h).
    std::optional<DeviceIssue> issue(const DeviceRecord& device) const;
    // (The same from what it is made of, on any thread: shownIssue.)
    // Reports the device's issue to usage analytics, once per device and
    // kind of issue in this run.
    void trackIssue(const DeviceIssue& issue, const DeviceRecord& device);
    // Where usage events of device issues go; nothing is sent by default.
    std::function<void(const DeviceIssue&, const DeviceRecord&)> deviceIssueReported;
    // Where the usage event of a device's first live mirror in this run goes;
    // nothing is sent by default.
    std::function<void(const DeviceRecord&)> mirrorStartedReported;
    // Keys of the usage events already sent once in this run.
    std::set<std::string> recorded;
    // Lets a device whose OS is newer than supported be mirrored, and
    // mirrors it.
    void tryNewerOS(const std::string& udid);
    bool allowsNewerOS(const std::string& udid) const;
    // The user's reconnect: the stop of its mirror ends, the device is
    // checked again and its session starts anew (or the sessions are
    // brought in line with the list).
    void reconnect(const std::string& udid);
    // An agent's reconnect: as reconnect, but a mirror the user stopped
    // stays stopped.
    void recheck(const std::string& udid);
    // The selected device's session, when it has one.
    std::shared_ptr<DeviceSession> selectedSession() const;
    // The watchers that recover a locked device or one out of reach.
    TroubleWatchService& troubleWatch() { return *troubleWatch_; }
    const TroubleWatchService& troubleWatch() const { return *troubleWatch_; }

    // ---- Records of simulators made for agents
    AgentDeviceRecords& agentRecords() { return *agentRecords_; }
    const AgentDeviceRecords& agentRecords() const { return *agentRecords_; }

    // ---- Screen recordings and the live stream
    ScreenMediaService& media() { return *media_; }
    const ScreenMediaService& media() const { return *media_; }
    // Shows the file selected in the desktop's file manager (a finished
    // recording); FileManager::showItems by default. Whether the file
    // manager, or an opener of its folder, answered. Called off the main
    // thread; never throws.
    std::function<bool(const std::filesystem::path&)> showInFileManager;
    // Opens a link in the default browser; by default with the xdg-open that
    // PATH finds, throwing TolvaneError (with the link) when there is none or
    // it fails.
    std::function<void(const std::string&)> openURL;

    // ==== Device operations: removing and restoring, ending simulators,
    // unpairing, the connection guide, Apple TV pairing, a device's apps.

    // ---- Removing and restoring devices
    DeviceRemovalService& removal() { return *removal_; }
    const DeviceRemovalService& removal() const { return *removal_; }
    // Forgets that this app started the device, that the idle shutdown
    // stopped it, and when it was last used.
    void forgetIdleBookkeeping(const std::string& udid);
    // Emulator starts (yielding the emulator's adb serial) and restarts
    // under way; removing the emulator cancels them.
    std::map<std::string, Task<std::string>> emulatorBoots;
    std::map<std::string, Task<>> emulatorRestarts;
    // Told after every restart that enters or leaves emulatorRestarts.
    Signal<> emulatorRestartsChanged;
    // The emulator operations; none until an Android lifecycle is installed.
    std::shared_ptr<AndroidLifecycle> emulators;

    // ---- Starting Android emulators
    // Starts the emulator (UDID: its AVD name) for the user (`select`: its
    // mirror's stop ends, its mirror is asked for and it is selected) or an
    // agent (a stopped mirror refuses it). With `waitForBoot` it returns once
    // the emulator has booted; without, once it has been launched and its
    // boot is watched (a failure then goes to the banner). Blocks: call it
    // off the main thread.
    void startEmulator(const std::string& udid, bool select, bool waitForBoot);
    // The work of startEmulator, also the start of a restart for a fast
    // mirror: `recordsStart` notes a launch made here in startedHere.
    void launchEmulator(const std::string& udid, bool select, bool waitForBoot, bool recordsStart);

    // ---- Virtual-device jobs
    DeviceJobsService& deviceJobs() { return *deviceJobs_; }
    const DeviceJobsService& deviceJobs() const { return *deviceJobs_; }
    // Shuts the emulator down: a start under way gives up, a restart is
    // cancelled, its session ends. Nothing to do for one neither running
    // nor starting. Blocks: call it off the main thread; throws the
    // lifecycle's failure.
    void shutDownEmulator(const std::string& udid);

    // ---- Emulator restarts for a fast mirror, and the adb restart
    // The restart under way of a slow-mirroring emulator, else a new one
    // when it is due (once per emulator and run); none otherwise.
    std::optional<Task<>> restartEmulatorForSpeed(const DeviceRecord& device);
    // Waits for the restart; the device's fresh record (none when it left
    // the list). Blocks: call it off the main thread.
    std::optional<DeviceRecord> awaitSpeedRestart(const DeviceRecord& device, const Task<>& restart);
    // Emulators already restarted for speed in this run.
    std::set<std::string> restartedForSpeed;
    // Restarts the adb server as a job, then waits (up to ten reads of the
    // list) until the running emulators are in adb again.
    void restartADB();
    const ModelProperty<bool>& restartingADB() const { return restartingADB_; }

    // ---- Android SDK list and platform tools
    AndroidSDKService& androidSDK() { return *androidSDK_; }
    const AndroidSDKService& androidSDK() const { return *androidSDK_; }

    // ---- Emulator creation and AVD jobs
    EmulatorCreationService& emulatorCreation() { return *emulatorCreation_; }
    const EmulatorCreationService& emulatorCreation() const { return *emulatorCreation_; }

    // ---- Restarting and deleting simulators
    SimulatorRestartService& simulatorRestart() { return *simulatorRestart_; }
    const SimulatorRestartService& simulatorRestart() const { return *simulatorRestart_; }

    // ---- Unpairing a real device
    DeviceUnpairingService& unpairing() { return *unpairing_; }
    const DeviceUnpairingService& unpairing() const { return *unpairing_; }
    // ---- Android phones over Wi-Fi
    AndroidWiFiService& androidWiFi() { return *androidWiFi_; }
    const AndroidWiFiService& androidWiFi() const { return *androidWiFi_; }

    // ---- The connection guide and Developer Mode
    ConnectionGuideService& connectionGuide() { return *connectionGuide_; }
    const ConnectionGuideService& connectionGuide() const { return *connectionGuide_; }

    // ---- Apple TV pairing
    AppleTVPairingService& appleTVPairing() { return *appleTVPairing_; }
    const AppleTVPairingService& appleTVPairing() const { return *appleTVPairing_; }

    // ---- The apps of a device
    DeviceAppsService& deviceApps() { return *deviceApps_; }
    const DeviceAppsService& deviceApps() const { return *deviceApps_; }

    // ---- The reports of a device
    DeviceReportsService& deviceReports() { return *deviceReports_; }
    const DeviceReportsService& deviceReports() const { return *deviceReports_; }

private:
    // Stores the value by the observation rule, then runs the handler when
    // the value changed or when `everyAssignment` says so.
    template <class T, class Handler>
    void assign(ModelProperty<T>& field, T value, bool everyAssignment, Handler&& handler);
    void readSettings();
    void track(const std::string& name, const nlohmann::json& value);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<DeviceRegistry> registry_;
    std::shared_ptr<BuildRunner> buildRunner_;
    std::shared_ptr<DeviceFiles> deviceFiles_;
    std::shared_ptr<ViewInspectorStore> viewInspector_;
    std::shared_ptr<HandoffCenter> handoff_;
    std::shared_ptr<ActForUser> actForUser_;
    std::shared_ptr<ApprovalCenter> approvals_;

    std::shared_ptr<Clock> clock_;
    WallTime idleShutdownArmed_;
    std::uint16_t mcpPort_ = defaultMCPPort;
    std::uint16_t liveStreamPort_ = defaultLiveStreamPort;
    std::vector<std::string> settingProblems_;

    ModelProperty<NativeTransport> nativeTransport_{NativeTransport::automatic};
    ModelProperty<bool> autoDetectPrompts_{true};
    ModelProperty<bool> mcpEnabled_{false};
    ModelProperty<bool> autoMirror_{false};
    ModelProperty<bool> releasesCameraWhenIdle_{true};
    ModelProperty<bool> showDeviceFrame_{true};
    ModelProperty<RecordingFormat> recordingFormat_{RecordingFormat::mp4};
    ModelProperty<bool> liveStreamEnabled_{false};
    ModelProperty<bool> liveStreamOnNetwork_{false};
    ModelProperty<std::string> liveStreamToken_;
    ModelProperty<bool> cleanStatusBar_{false};
    ModelProperty<bool> slimSimulators_{true};
    ModelProperty<std::map<std::string, bool>> simulatorStartsSlim_;
    ModelProperty<bool> shutsDownIdleSimulators_{true};
    ModelProperty<int> idleShutdownMinutes_{30};
    ModelProperty<std::map<std::string, WallTime>> startedHere_;
    ModelProperty<bool> showsCanvas_{false};
    ModelProperty<bool> showsMenuBarExtra_{true};
    std::unique_ptr<DeviceCanvases> canvases_;
    ModelProperty<std::shared_ptr<DeviceCanvas>> canvas_;
    ModelProperty<std::string> mcpToken_;
    ModelProperty<std::set<std::string>> idleReleasedUDIDs_;
    ModelProperty<std::map<std::string, int>> idleShutDowns_;

    // ---- The services, made in this order by the constructor (private)
    void makeDeviceViewServices();
    void makeWatchServices();
    void makeDeviceChangeServices();
    void makeAgentServices();
    void makeDeviceJobServices();

    // ---- Sessions, start-up, shutdown, tick and watchdog (private)
    bool started_ = false;       // start() has run
    bool shuttingDown_ = false;  // the quit sequence has begun
    ModelProperty<std::optional<std::string>> selectedUDID_;
    ModelProperty<std::optional<DepartedDevice>> departedSelection_;
    // The selected device as last listed, named when it leaves the list.
    std::optional<DepartedDevice> selectedAsListed_;
    std::map<std::string, std::shared_ptr<DeviceSession>> sessions_;
    ModelProperty<std::set<std::string>> stoppedUDIDs_;
    ModelProperty<std::set<std::string>> mirrorRequested_;
    ModelProperty<std::set<std::string>> allowedNewerOS_;
    ModelProperty<std::set<std::string>> simulatorsStarting_;
    ModelProperty<std::set<std::string>> simulatorsStopping_;
    ModelProperty<std::vector<std::string>> simulatorShortlist_;
    ModelProperty<std::vector<std::string>> emulatorShortlist_;
    std::map<std::string, RestartAttempts> restartAttempts_;
    // The rest lives in the lifecycle's own files.
    struct Lifecycle;
    std::shared_ptr<Lifecycle> lifecycle_;
    Lifecycle& lifecycle();
    void installLifecycleDefaults();
    void selectionChanged();
    void updateShortlists();
    void pruneIdleBookkeeping(const std::vector<DeviceRecord>& records);
    void observeDevices();
    void restartNativeSessions();
    void applyCleanStatusBarToSessions();
    std::optional<WallTime> lastActivity(const std::string& udid) const;
    std::set<std::string> shownDeviceUDIDs() const;
    std::unique_ptr<IdleShutdownService> idleShutdown_;

    // ---- MCP server and tool gate (private)
    std::unique_ptr<MCPServerService> mcp_;
    std::shared_ptr<CLIServer> commandLine_;
    std::shared_ptr<CLIHost> commandLineHost_;
    // The handle callbacks on other threads hold to reach the model weakly;
    // checked on the main thread, where the model is also destroyed.
    std::shared_ptr<AppModel*> self_ = std::make_shared<AppModel*>(this);
    // The gate for a caller on another thread that holds the model weakly:
    // with the model gone there is nobody to ask, so nothing more runs.
    static std::optional<std::string> authorizeWeakly(const std::weak_ptr<AppModel*>& model,
                                                      const ApprovalQuestion& question, bool commandLine);
    std::unique_ptr<ToolCallService> toolCalls_;
    friend class AppModelCLIHost;

    // ---- Slim simulators (private)
    ModelProperty<std::map<std::string, SimulatorSlimState>> simulatorSlimStates_;
    ModelProperty<std::set<std::string>> slimStateFailures_;
    ModelProperty<std::map<std::string, bool>> slimSessions_;
    // The simulator as the registry's simulator list has it; none when unlisted.
    const SimulatorInfo* listedSimulator(const std::string& udid) const;
    // The catalog slim starts choose from and slim states are read with.
    const SimulatorSlimCatalog& slimCatalog() const;
    // The read of the simulator's slim state under way, else a new one.
    std::shared_future<void> startSlimStateRead(const std::string& udid);
    void storeSlimState(const std::string& udid, const std::optional<std::set<std::string>>& disabled);
    // Puts the simulator's launchd list back as the start found it and
    // drops the start's record, on a task of its own.
    void restoreLaunchdList(const std::string& udid);

    // ---- Device issues (private)
    std::unique_ptr<TroubleWatchService> troubleWatch_;

    // ---- Records of devices made for agents (private)
    std::unique_ptr<AgentDeviceRecords> agentRecords_;

    // ---- Agent host and device resolution (private)
    friend class AppAgentHost;
    std::shared_ptr<AppAgentHost> agentHost_;
    // The registry's record, read on the main thread from any thread.
    std::optional<DeviceRecord> onMainDevice(const std::string& udid) const;

    // ---- Recordings and live stream (private)
    friend struct AppModelMediaTestAccess;
    std::unique_ptr<ScreenMediaService> media_;

    // ---- Android emulators (private)
    ModelProperty<bool> restartingADB_{false};
    std::unique_ptr<AndroidSDKService> androidSDK_;
    std::unique_ptr<AndroidWiFiService> androidWiFi_;
    std::unique_ptr<EmulatorCreationService> emulatorCreation_;
    // The emulator lifecycle, the creator and the platform-tools installer
    // the app runs with, for those not given before start().
    void makeAndroidServices();
    // The device's name for messages: the listed name, else the UDID.
    std::string listedName(const std::string& udid) const;
    // The phases of launchEmulator. Prepare: the lifecycle, the emulator
    // shown (and for the user selected, its mirror asked for) and marked
    // starting; one adb doesn't list refuses; whether it is listed running.
    std::shared_ptr<AndroidLifecycle> prepareEmulatorStart(const std::string& udid, bool select,
                                                           bool& listedRunning);
    // Launches it unless it is listed running; true when it launched one
    // now. A launch the quit cut short is stopped.
    bool launchUnlessListed(const std::shared_ptr<AndroidLifecycle>& ops, const std::string& udid,
                            bool listedRunning, bool recordsStart);
    // The boot wait, a task of its own in emulatorBoots; `alive` holds while
    // the model lives.
    Task<std::string> trackEmulatorBoot(const std::shared_ptr<AndroidLifecycle>& ops, const std::string& udid,
                                        std::weak_ptr<int>& alive);
    // Removes that task's entry, unless a later start replaced it.
    void dropEmulatorBoot(const std::string& udid, const Task<std::string>& boot);
    // Follows a boot nobody waits for, its failure to the banner.
    void watchEmulatorBoot(const std::string& udid, const Task<std::string>& boot, std::weak_ptr<int> alive);
    // The caller's wait for the boot: its cancel ends the wait at once (the
    // boot goes on watched, or for a quit is stopped with what it launched).
    void awaitEmulatorBoot(const std::shared_ptr<AndroidLifecycle>& ops, const std::string& udid,
                           const Task<std::string>& boot, const std::weak_ptr<int>& alive, bool startedNow);

    // ---- Device operations (private)
    std::unique_ptr<ConnectionGuideService> connectionGuide_;
    std::unique_ptr<AppleTVPairingService> appleTVPairing_;
    std::unique_ptr<DeviceAppsService> deviceApps_;
    std::unique_ptr<AutomaticUpdatesService> updates_;
    std::unique_ptr<DeviceReportsService> deviceReports_;
    std::unique_ptr<DeviceRemovalService> removal_;
    std::unique_ptr<DeviceJobsService> deviceJobs_;
    std::unique_ptr<DeviceUnpairingService> unpairing_;
    std::unique_ptr<SimulatorRestartService> simulatorRestart_;
};

}  // namespace tolvane
