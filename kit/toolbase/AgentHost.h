#pragma once
// What the agent tools reach the app through: the device list and the
// selection, running engines, simulators and emulators, mirroring, windows,
// settings, projects, diagnostics and the canvas. Tool handlers only ever see
// this interface. Operations with a default answer as a host without the
// feature would: empty lists, false or nothing, and actions fail with a
// sentence for the agent. A host must provide the pure operations.
//
// Tool handlers call these from their own threads and wait for the answer;
// a host whose state lives on the main queue moves there itself. The
// defaults keep no state and may run on any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "approvals/AgentAppSettings.h"
#include "media/SavedRecording.h"

namespace tolvane {

struct AgentAppInfo;
struct AndroidDeviceProfile;
struct AndroidList;
struct AndroidSystemImage;
struct BuildProject;
class BuildRunner;
class DeviceEngine;
class DeviceFiles;
class DeviceIssue;
struct DeviceRecord;
struct SimulatorDeviceType;
struct SimulatorList;
struct SimulatorRuntime;
struct SimulatorSlimState;
struct ViewHierarchySnapshot;
struct WebViewTarget;

class AgentHost {
public:
    virtual ~AgentHost() = default;

    // Devices and selection.
    virtual std::vector<DeviceRecord> devices() = 0;
    virtual std::vector<DeviceRecord> removedDevices();
    // Why the usbmuxd the user named lists no real Apple device, when it
    // can't be reached.
    virtual std::optional<std::string> usbmuxdProblem();
    virtual std::optional<std::string> selectedUDID() = 0;
    virtual void select(const std::optional<std::string>& udid) = 0;
    // The device a tool call means by a name or UDID (or none given); throws
    // a sentence for the agent when it can't tell.
    virtual DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID) = 0;
    virtual std::shared_ptr<DeviceEngine> runningEngine(const std::string& udid);
    virtual BuildRunner& buildRunner() = 0;
    virtual DeviceFiles& deviceFiles() = 0;
    // Notes on the device's running session, when it has one, that an agent acted on it now.
    virtual void markAgentAction(const DeviceRecord& device) = 0;
    virtual std::optional<DeviceIssue> issue(const DeviceRecord& device) = 0;
    // Locked, unlocked, or nothing when the host can't tell.
    virtual std::optional<bool> isLocked(const DeviceRecord& device);
    // The same for a list of devices read many times a second: a reading
    // of a moment ago may stand. Default: isLocked.
    virtual std::optional<bool> recentLockState(const DeviceRecord& device);
    // The file the new recording goes to; nothing when the device is already
    // recording or its last recording is still being saved. Throws why it
    // can't start (its disk has no room).
    virtual std::optional<std::filesystem::path> startRecording(const std::string& udid) = 0;
    // The saved recording; nothing when the device wasn't recording. A
    // recording that ended before its stop (the device went) is answered
    // here, once.
    virtual std::optional<SavedRecording> stopRecording(const std::string& udid) = 0;
    // The device of a recording that ended before its stop (the device
    // went) and that no stop has answered yet: the one `nameOrUDID` names,
    // or without one the one whose UDID is `sessionUDID`. Found also when
    // the device is no longer listed. None by default.
    virtual std::optional<DeviceRecord> endedRecording(const std::optional<std::string>& nameOrUDID,
                                                       const std::optional<std::string>& sessionUDID);
    // What the calling agent is told with its next answer, once: a
    // recording of its that stopped early (its disk filled). Any thread,
    // and cheap: every answer asks. None by default.
    virtual std::vector<std::string> takeAgentNotices();

    // Simulators.
    virtual SimulatorList simulatorList();
    // Boots the simulator, restarting one that runs slimmed down when `full`;
    // answers what else that ended, as shutDownSimulator does.
    virtual std::vector<std::string> bootSimulator(const std::string& udid, bool full);
    virtual std::optional<SimulatorSlimState> slimState(const std::string& udid);
    // Shuts the simulator down; answers what else that ended, in sentences
    // for the calling agent (a recording of its screen: whose, and where its
    // movie is saved).
    virtual std::vector<std::string> shutDownSimulator(const std::string& udid);
    virtual std::optional<std::string> idleShutdownNote(const std::string& udid);
    // The UDID of the new simulator.
    virtual std::string createSimulator(const SimulatorDeviceType& type, const std::optional<SimulatorRuntime>& runtime,
                                        const std::optional<std::string>& name, bool select, bool full);
    virtual bool isAgentSimulator(const std::string& udid);
    virtual void deleteSimulator(const std::string& udid);

    // Android.
    virtual AndroidList androidList();
    virtual std::vector<AndroidSystemImage> androidSystemImages();
    // The identifier of the new emulator.
    virtual std::string createEmulator(const AndroidDeviceProfile& profile, const AndroidSystemImage& image,
                                       const std::string& name);
    virtual bool isAgentEmulator(const std::string& udid);
    virtual std::vector<std::string> androidEmulatorsBeingCreated();
    virtual void bootEmulator(const std::string& udid);
    // As shutDownSimulator, for an emulator.
    virtual std::vector<std::string> shutDownEmulator(const std::string& udid);

    // Mirroring, connections and removal.
    virtual bool isMirroringStopped(const DeviceRecord& device);
    virtual void startMirroring(const DeviceRecord& device);
    // Answers what else the stop ended, as shutDownSimulator does.
    virtual std::vector<std::string> stopMirroring(const DeviceRecord& device);
    virtual void reconnect(const DeviceRecord& device);
    virtual void unpair(const DeviceRecord& device);
    // True unless the device's issue says it doesn't trust this computer.
    virtual bool canUnpair(const DeviceRecord& device);
    virtual void remove(const DeviceRecord& device);

    // Inspection windows.
    virtual ViewHierarchySnapshot viewHierarchy(const DeviceRecord& device, DeviceEngine& engine, bool pictures);
    virtual void showViewHierarchy(const ViewHierarchySnapshot& snapshot, const DeviceRecord& device);
    virtual void openWebInspector(const WebViewTarget& target, const DeviceRecord& device);

    // The app.
    virtual std::vector<std::string> bugReportSettings();
    virtual std::optional<std::string> mirrorStatus(const DeviceRecord& device);
    virtual void openInBrowser(const std::string& location);
    virtual bool isHeadless();
    // Whether anyone can answer the user's side of a request now (a window,
    // a terminal, a notification that answers); may wait a moment to learn.
    virtual bool canAskUser();
    virtual AgentAppInfo appInfo();
    virtual AgentAppSettings appSettings();
    virtual void changeAppSettings(const AgentAppSettings::Change& change);
    virtual std::vector<BuildProject> buildProjects();

    // Emulator and Android phone upkeep.
    // The copy's identifier (its AVD name).
    virtual std::string duplicateEmulator(const DeviceRecord& device);
    virtual void wipeEmulatorData(const DeviceRecord& device);
    virtual void deleteEmulator(const DeviceRecord& device);
    virtual void connectAndroidWiFi(const DeviceRecord& device);
    virtual void disconnectAndroidWiFi(const DeviceRecord& device);
    virtual void refreshAndroidDevices();

    // Whether exportDiagnostics can write an archive here, known before
    // anyone is asked to allow one.
    virtual bool canExportDiagnostics();
    virtual void exportDiagnostics(const std::filesystem::path& destination);
    // Lets the device be used although its OS is newer than known.
    virtual void tryNewerOS(const DeviceRecord& device);

    // The canvas.
    virtual std::vector<std::string> canvasDeviceUDIDs();
    virtual bool isCanvasShown();
    virtual std::string canvasName();
    virtual void addToCanvas(const std::vector<DeviceRecord>& devices);
    virtual void removeFromCanvas(const std::vector<DeviceRecord>& devices);
    virtual void arrangeCanvas();
};

}  // namespace tolvane
