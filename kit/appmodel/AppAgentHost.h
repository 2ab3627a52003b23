#pragma once
// The app's answer to the agent tools: every host requirement the app can
// meet, through the app model. Tool handlers call it from their own threads;
// each requirement moves to the main thread for the model's state (but for
// what agents read on every call: the device list, from the registry's
// listing, and the marks and sessions below, from copies kept at every
// change, each on the caller's thread) and waits (boots, registry reloads,
// engine queries, releases) on the caller's thread, so the main thread
// never waits for itself. AppAgentHost.cpp answers for the devices, the
// simulators and emulators and their mirroring; AppAgentHostApp.cpp for the
// app's own side: its windows, what it is and how it is set, the canvas.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/EngineStatus.h"
#include "foundation/Clock.h"
#include "foundation/Snapshot.h"
#include "foundation/Signal.h"
#include "simulator/SimulatorSlimState.h"
#include "toolbase/AgentHost.h"

namespace tolvane {

class AppModel;
class SimulatorLifecycle;

class AppAgentHost final : public AgentHost {
public:
    // The model owns its host and outlives it.
    // Made on the main thread.
    explicit AppAgentHost(AppModel& model);

    // The bound in seconds on the waits for a boot that the current call
    // makes: an agent's over MCP answers short of its client's minute
    // (SimulatorLifecycle::agentBootWait); the command line waits as long as
    // the boot takes (none).
    static std::optional<double> bootWaitOfCall();

    std::vector<DeviceRecord> devices() override;
    std::vector<DeviceRecord> removedDevices() override;
    std::optional<std::string> usbmuxdProblem() override;
    std::optional<std::string> selectedUDID() override;
    void select(const std::optional<std::string>& udid) override;
    DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID) override;
    std::shared_ptr<DeviceEngine> runningEngine(const std::string& udid) override;
    BuildRunner& buildRunner() override;
    DeviceFiles& deviceFiles() override;
    void markAgentAction(const DeviceRecord& device) override;
    std::optional<DeviceIssue> issue(const DeviceRecord& device) override;
    std::optional<bool> isLocked(const DeviceRecord& device) override;
    std::optional<bool> recentLockState(const DeviceRecord& device) override;
    std::optional<std::filesystem::path> startRecording(const std::string& udid) override;
    std::optional<SavedRecording> stopRecording(const std::string& udid) override;
    std::optional<DeviceRecord> endedRecording(const std::optional<std::string>& nameOrUDID,
                                               const std::optional<std::string>& sessionUDID) override;
    std::vector<std::string> takeAgentNotices() override;

    SimulatorList simulatorList() override;
    std::vector<std::string> bootSimulator(const std::string& udid, bool full) override;
    std::optional<SimulatorSlimState> slimState(const std::string& udid) override;
    std::vector<std::string> shutDownSimulator(const std::string& udid) override;
    std::optional<std::string> idleShutdownNote(const std::string& udid) override;
    std::string createSimulator(const SimulatorDeviceType& type, const std::optional<SimulatorRuntime>& runtime,
                                const std::optional<std::string>& name, bool select, bool full) override;
    bool isAgentSimulator(const std::string& udid) override;
    void deleteSimulator(const std::string& udid) override;

    AndroidList androidList() override;
    std::vector<AndroidSystemImage> androidSystemImages() override;
    std::string createEmulator(const AndroidDeviceProfile& profile, const AndroidSystemImage& image,
                               const std::string& name) override;
    bool isAgentEmulator(const std::string& udid) override;
    std::vector<std::string> androidEmulatorsBeingCreated() override;
    void bootEmulator(const std::string& udid) override;
    std::vector<std::string> shutDownEmulator(const std::string& udid) override;
    std::string duplicateEmulator(const DeviceRecord& device) override;
    void wipeEmulatorData(const DeviceRecord& device) override;
    void deleteEmulator(const DeviceRecord& device) override;
    void refreshAndroidDevices() override;
    void connectAndroidWiFi(const DeviceRecord& device) override;
    void disconnectAndroidWiFi(const DeviceRecord& device) override;

    bool isMirroringStopped(const DeviceRecord& device) override;
    void startMirroring(const DeviceRecord& device) override;
    std::vector<std::string> stopMirroring(const DeviceRecord& device) override;
    void reconnect(const DeviceRecord& device) override;
    void unpair(const DeviceRecord& device) override;
    bool canUnpair(const DeviceRecord& device) override;
    void remove(const DeviceRecord& device) override;

    ViewHierarchySnapshot viewHierarchy(const DeviceRecord& device, DeviceEngine& engine, bool pictures) override;
    void showViewHierarchy(const ViewHierarchySnapshot& snapshot, const DeviceRecord& device) override;
    void openWebInspector(const WebViewTarget& target, const DeviceRecord& device) override;

    std::vector<std::string> bugReportSettings() override;
    std::optional<std::string> mirrorStatus(const DeviceRecord& device) override;
    void openInBrowser(const std::string& location) override;
    bool isHeadless() override;
    bool canAskUser() override;
    AgentAppInfo appInfo() override;
    AgentAppSettings appSettings() override;
    void changeAppSettings(const AgentAppSettings::Change& change) override;
    std::vector<BuildProject> buildProjects() override;
    bool canExportDiagnostics() override;
    void exportDiagnostics(const std::filesystem::path& destination) override;
    void tryNewerOS(const DeviceRecord& device) override;
    std::vector<std::string> canvasDeviceUDIDs() override;
    bool isCanvasShown() override;
    std::string canvasName() override;
    void addToCanvas(const std::vector<DeviceRecord>& devices) override;
    void removeFromCanvas(const std::vector<DeviceRecord>& devices) override;
    void arrangeCanvas() override;

    // An open session as agents read it: its engine and its status.
    struct SessionMark {
        std::shared_ptr<DeviceEngine> engine;
        EngineStatus status;
    };
    // What resolving an agent's device reads of the model, from the copies
    // below on the caller's thread.
    std::optional<SessionMark> session(const std::string& udid);
    bool allowsNewerOS(const std::string& udid);
    bool isMirroringStopped(const std::string& udid);
    bool isSimulatorStarting(const std::string& udid);
    bool isSimulatorStopping(const std::string& udid);
    bool isEmulatorRestarting(const std::string& udid);
    // Whether the model would hand out the device's session as it is, with
    // nothing to open: the session is open, its mirror neither stopped nor
    // released for idleness, the simulator not stopping and the app not
    // quitting.
    bool sessionStaysOpen(const DeviceRecord& device);
    // On the main thread, as the quit sequence begins: no session is handed
    // out from the copies from then on.
    void markShuttingDown();

private:
    // The model's marks agents read on every call, copied on the main thread
    // at each change, so that calls read them on their own threads: each
    // change publishes a whole new copy, and a read holds the lock only to
    // take the copy of the moment, so agents reading at once don't queue
    // behind one another's reads.
    struct Marks {
        std::optional<std::string> selectedUDID;
        std::set<std::string> stoppedUDIDs;
        std::map<std::string, SimulatorSlimState> slimStates;
        std::map<std::string, SessionMark> sessions;
        std::set<std::string> allowedNewerOS;
        std::set<std::string> simulatorsStarting;
        std::set<std::string> simulatorsStopping;
        std::set<std::string> emulatorsRestarting;
        std::set<std::string> idleReleased;
        bool shuttingDown = false;
    };
    Marks kept_;  // the main thread's
    Snapshot<Marks> marks_{std::make_shared<const Marks>()};
    std::shared_ptr<const Marks> marks() const { return marks_.get(); }
    // On the main thread: changes the marks and publishes them.
    void changeMarks(const std::function<void(Marks&)>& change);
    std::vector<Connection> markUpdates_;
    // The open sessions' status changes; made again with every change of the sessions.
    std::vector<Connection> sessionUpdates_;
    void markSessions();
    void markEmulatorRestarts();
    // A mirrored device's lock state as last read, for the device list that
    // agents poll: each reading is a round trip to the device (an adb shell,
    // a request over the tunnel), ten times a list's own cost. A reading
    // stands for a second, and only while no input has gone to the device
    // since and its session's engine is the same.
    struct LockReading {
        std::weak_ptr<DeviceEngine> engine;
        std::optional<double> lastInput;
        Clock::Instant at;
        std::optional<bool> locked;
    };
    std::mutex lockReadingsMutex_;
    std::map<std::string, LockReading> lockReadings_;

    // The device's issue from one reading of the marks (shownIssue), as
    // AppModel::issue tells it on the main thread.
    static std::optional<DeviceIssue> issueIn(const Marks& marks, const DeviceRecord& device);

    // Deletes a simulator just made whose entry in the record of those
    // agents made couldn't be written (`reason`), and throws what the agent
    // is told.
    [[noreturn]] void undoUnrecordedCreation(SimulatorLifecycle& lifecycle, const std::string& udid,
                                             const std::string& name, const std::string& reason);
    // Shuts the simulator down for `call`, the tool the agent called;
    // answers what else that ended, for the calling agent.
    std::vector<std::string> shutDownSimulatorFor(const std::string& udid, const std::string& call);

    AppModel& model_;
};

}  // namespace tolvane
