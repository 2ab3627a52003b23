#include "appmodel/AppAgentHost.h"

#include <algorithm>

#include <fmt/format.h>

#include "android/AndroidList.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSystemImage.h"
#include "appmodel/AgentDeviceRecords.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelOnMain.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/DeviceUnpairingService.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/IdleShutdownService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/ShownIssue.h"
#include "build/BuildRunner.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/HostWords.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimState.h"

namespace tolvane {

AppAgentHost::AppAgentHost(AppModel& model) : model_(model) {
    kept_ = {model.selectedUDID().get(), model.stoppedUDIDs().get(), model.simulatorSlimStates().get(), {},
              model.allowedNewerOS_.get(), model.simulatorsStarting().get(), model.simulatorsStopping().get(), {},
              model.idleReleasedUDIDs().get(), model.shuttingDown()};
    markSessions();
    markUpdates_.push_back(model.selectedUDID().changed().connect([this](const std::optional<std::string>& udid) {
        changeMarks([&](Marks& marks) { marks.selectedUDID = udid; });
    }));
    // Each set of UDIDs the model keeps is copied to its mark at every change.
    const std::pair<const ModelProperty<std::set<std::string>>*, std::set<std::string> Marks::*> sets[] = {
        {&model.stoppedUDIDs(), &Marks::stoppedUDIDs},
        {&model.allowedNewerOS_, &Marks::allowedNewerOS},
        {&model.simulatorsStarting(), &Marks::simulatorsStarting},
        {&model.simulatorsStopping(), &Marks::simulatorsStopping},
        {&model.idleReleasedUDIDs(), &Marks::idleReleased},
    };
    for (const auto& [property, mark] : sets)
        markUpdates_.push_back(property->changed().connect([this, mark](const std::set<std::string>& udids) {
            changeMarks([&](Marks& marks) { marks.*mark = udids; });
        }));
    markUpdates_.push_back(model.simulatorSlimStates().changed().connect(
        [this](const std::map<std::string, SimulatorSlimState>& states) {
            changeMarks([&](Marks& marks) { marks.slimStates = states; });
        }));
    markUpdates_.push_back(model.sessionsChanged.connect([this] { markSessions(); }));
    markEmulatorRestarts();
    markUpdates_.push_back(model.emulatorRestartsChanged.connect([this] { markEmulatorRestarts(); }));
}

// On the main thread, at every change of the sessions: their engines and
// statuses, and a watch on each status from then on.
void AppAgentHost::markSessions() {
    std::map<std::string, SessionMark> sessions;
    sessionUpdates_.clear();
    for (const auto& [udid, session] : model_.sessions()) {
        sessions.emplace(udid, SessionMark{session->engine, session->status().get()});
        sessionUpdates_.push_back(session->status().changed().connect([this, udid](const EngineStatus& status) {
            changeMarks([&](Marks& marks) {
                if (const auto found = marks.sessions.find(udid); found != marks.sessions.end())
                    found->second.status = status;
            });
        }));
    }
    changeMarks([&](Marks& marks) { marks.sessions = std::move(sessions); });
}

void AppAgentHost::markEmulatorRestarts() {
    std::set<std::string> restarting;
    for (const auto& entry : model_.emulatorRestarts) restarting.insert(entry.first);
    changeMarks([&](Marks& marks) { marks.emulatorsRestarting = std::move(restarting); });
}

void AppAgentHost::changeMarks(const std::function<void(Marks&)>& change) {
    change(kept_);
    marks_.set(std::make_shared<const Marks>(kept_));
}

std::optional<AppAgentHost::SessionMark> AppAgentHost::session(const std::string& udid) {
    const auto marks = this->marks();
    const auto found = marks->sessions.find(udid);
    if (found == marks->sessions.end()) return std::nullopt;
    return found->second;
}

bool AppAgentHost::sessionStaysOpen(const DeviceRecord& device) {
    if (!device.isConnected() || !device.osVersion) return false;
    const auto marks = this->marks();
    const auto& udid = device.udid.text();
    return !marks->shuttingDown && marks->sessions.contains(udid) && !marks->stoppedUDIDs.contains(udid) &&
           !marks->idleReleased.contains(udid) && !marks->simulatorsStopping.contains(udid);
}

void AppAgentHost::markShuttingDown() {
    changeMarks([](Marks& marks) { marks.shuttingDown = true; });
}

bool AppAgentHost::allowsNewerOS(const std::string& udid) { return marks()->allowedNewerOS.contains(udid); }
bool AppAgentHost::isMirroringStopped(const std::string& udid) { return marks()->stoppedUDIDs.contains(udid); }
bool AppAgentHost::isSimulatorStarting(const std::string& udid) { return marks()->simulatorsStarting.contains(udid); }
bool AppAgentHost::isSimulatorStopping(const std::string& udid) { return marks()->simulatorsStopping.contains(udid); }
bool AppAgentHost::isEmulatorRestarting(const std::string& udid) { return marks()->emulatorsRestarting.contains(udid); }

// ---- Devices and selection

// Read from the registry's listing on the calling thread: agents at once
// would otherwise each wait their turn on the main thread.
std::vector<DeviceRecord> AppAgentHost::devices() { return model_.registry()->listing()->devices; }

std::vector<DeviceRecord> AppAgentHost::removedDevices() { return model_.registry()->listing()->removedHere; }

std::optional<std::string> AppAgentHost::usbmuxdProblem() { return model_.registry()->listing()->usbmuxdProblem; }

std::optional<std::string> AppAgentHost::selectedUDID() { return marks()->selectedUDID; }

void AppAgentHost::select(const std::optional<std::string>& udid) {
    MainQueue::sync([&] { model_.select(udid); });
}

DeviceRecord AppAgentHost::resolveDevice(const std::optional<std::string>& nameOrUDID) {
    return model_.resolveDevice(nameOrUDID);
}

std::shared_ptr<DeviceEngine> AppAgentHost::runningEngine(const std::string& udid) {
    const auto open = session(udid);
    return open ? open->engine : nullptr;
}

BuildRunner& AppAgentHost::buildRunner() { return *model_.buildRunner(); }
DeviceFiles& AppAgentHost::deviceFiles() { return *model_.deviceFiles(); }

void AppAgentHost::markAgentAction(const DeviceRecord& device) {
    // What an agent does may lock or unlock the device.
    {
        std::lock_guard lock(lockReadingsMutex_);
        lockReadings_.erase(device.udid.text());
    }
    MainQueue::sync([&] {
        auto found = model_.sessions().find(device.udid.text());
        if (found != model_.sessions().end()) found->second->setLastAgentAction(model_.clock_->now());
    });
}

// Told as the window tells it, from the same state: the copies change in
// the main thread's turn that changes what the window shows.
std::optional<DeviceIssue> AppAgentHost::issue(const DeviceRecord& device) { return issueIn(*marks(), device); }

std::optional<DeviceIssue> AppAgentHost::issueIn(const Marks& marks, const DeviceRecord& device) {
    const auto found = marks.sessions.find(device.udid.text());
    const EngineStatus* status = found == marks.sessions.end() ? nullptr : &found->second.status;
    return shownIssue(device, status, marks.allowedNewerOS.contains(device.udid.text()));
}

// A simulator or emulator never tells; a device tells through a session
// that takes input, else through its issue as listed now: a lock stops the
// session's input, and the list tells once it is unlocked, so a caller that
// watches for the unlock learns of it. Nothing is started or woken to answer.
std::optional<bool> AppAgentHost::isLocked(const DeviceRecord& device) {
    if (device.isVirtual()) return std::nullopt;
    const auto marks = this->marks();
    const auto found = marks->sessions.find(device.udid.text());
    if (found != marks->sessions.end() && DeviceSession::acceptsInput(found->second.status))
        return found->second.engine->isLocked();
    std::optional<bool> listed;
    for (const auto& record : model_.registry()->listing()->devices) {
        if (record.udid.text() != device.udid.text() || !record.isConnected()) continue;
        const auto issue = issueIn(*marks, record);
        listed = issue && issue->is(DeviceIssue::Case::locked);
    }
    return listed;
}

std::optional<bool> AppAgentHost::recentLockState(const DeviceRecord& device) {
    if (device.isVirtual()) return std::nullopt;
    const auto session = this->session(device.udid.text());
    if (!session || !DeviceSession::acceptsInput(session->status)) return isLocked(device);
    constexpr auto standing = std::chrono::seconds(1);
    const auto& engine = session->engine;
    const auto now = model_.clock_->monotonic();
    const auto lastInput = engine->lastInputTime();
    {
        std::lock_guard lock(lockReadingsMutex_);
        const auto found = lockReadings_.find(device.udid.text());
        if (found != lockReadings_.end() && found->second.engine.lock() == engine &&
            found->second.lastInput == lastInput && now - found->second.at < standing)
            return found->second.locked;
    }
    const auto locked = engine->isLocked();
    std::lock_guard lock(lockReadingsMutex_);
    // Readings of devices whose session ended go with the next one read.
    std::erase_if(lockReadings_, [](const auto& reading) { return reading.second.engine.expired(); });
    lockReadings_[device.udid.text()] = {engine, lastInput, now, locked};
    return locked;
}

std::optional<std::filesystem::path> AppAgentHost::startRecording(const std::string& udid) {
    const auto agent = MCPAgent::current();
    return onMain([&] { return model_.media().startRecording(udid, agent); });
}

// Waits for the movie on the caller's thread.
std::optional<SavedRecording> AppAgentHost::stopRecording(const std::string& udid) {
    return model_.media().stopRecording(udid);
}

std::vector<std::string> AppAgentHost::takeAgentNotices() {
    const auto agent = MCPAgent::current();
    return agent ? model_.media().takeAgentNotices(*agent) : std::vector<std::string>{};
}

std::optional<DeviceRecord> AppAgentHost::endedRecording(const std::optional<std::string>& nameOrUDID,
                                                         const std::optional<std::string>& sessionUDID) {
    return onMain([&] { return model_.media().endedRecording(nameOrUDID, sessionUDID); });
}

// ---- Simulators

std::optional<double> AppAgentHost::bootWaitOfCall() {
    const auto call = MCPCall::current();
    if (call && call->wantsData) return std::nullopt;
    return SimulatorLifecycle::agentBootWait;
}

SimulatorList AppAgentHost::simulatorList() {
    return onMain([&] { return model_.registry()->simulatorList(); });
}

// A full start of a simulator that runs slimmed down shuts it down first,
// as shut_down_simulator would (a recording of it ends, and the caller is
// told); one that runs in full only has its boot awaited.
std::vector<std::string> AppAgentHost::bootSimulator(const std::string& udid, bool full) {
    if (!full) {
        model_.startSimulator(udid, false, true, std::nullopt, bootWaitOfCall());
        return {};
    }
    std::vector<std::string> ended;
    const bool running = onMain([&] {
        const auto& simulators = model_.registry()->simulatorList().simulators;
        auto found = std::find_if(simulators.begin(), simulators.end(), [&](const SimulatorInfo& simulator) {
            return simulator.udid.text() == udid;
        });
        return found != simulators.end() && found->isRunning();
    });
    if (running) {
        auto lifecycle = onMain([&] { return model_.simulators; });
        lifecycle->waitUntilBooted(udid, bootWaitOfCall().value_or(SimulatorLifecycle::bootTimeout));
        model_.registry()->reloadSimulators();
        model_.readSlimState(udid);
        const auto state = slimState(udid);
        if (state && state->isSlim()) ended = shutDownSimulatorFor(udid, "start_simulator full=true");
    }
    model_.startSimulator(udid, false, true, std::optional<bool>(false), bootWaitOfCall());
    return ended;
}

std::optional<SimulatorSlimState> AppAgentHost::slimState(const std::string& udid) {
    const auto marks = this->marks();
    const auto found = marks->slimStates.find(udid);
    if (found == marks->slimStates.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> AppAgentHost::shutDownSimulator(const std::string& udid) {
    return shutDownSimulatorFor(udid, "shut_down_simulator");
}

std::vector<std::string> AppAgentHost::shutDownSimulatorFor(const std::string& udid, const std::string& call) {
    MainQueue::sync([&] {
        if (model_.featureUsed) model_.featureUsed("shut_down_simulator");
    });
    return model_.media().endRecordingBy(udid, MCPAgent::current(), call, [&] { model_.shutDownSimulator(udid); });
}

std::optional<std::string> AppAgentHost::idleShutdownNote(const std::string& udid) {
    return onMain([&] { return model_.idleShutdown().idleShutdownNote(udid); });
}

std::string AppAgentHost::createSimulator(const SimulatorDeviceType& type, const std::optional<SimulatorRuntime>& runtime,
                                          const std::optional<std::string>& name, bool select, bool full) {
    auto chosen = onMain([&] {
        if (model_.featureUsed) model_.featureUsed("create_simulator");
        return runtime ? runtime : model_.registry()->simulatorList().newestRuntime(type);
    });
    if (!chosen) {
        const auto platform = type.platform();
        const char* platformName = platform == SimulatorPlatform::watchOS  ? "watchOS"
                                   : platform == SimulatorPlatform::tvOS    ? "tvOS"
                                   : platform == SimulatorPlatform::visionOS ? "visionOS"
                                                                             : "iOS";
        throw TolvaneError::localized(LocalizedString(
            "No installed %@ runtime runs %@. Add one in Xcode › Settings › Components.", {platformName, type.name}));
    }
    auto lifecycle = onMain([&] { return model_.simulators; });
    const auto simulatorName = name.value_or(type.name);
    // A simulator made is recorded as the agent's before anything may stop
    // the call: the create and its record run apart from the call, and the
    // call waits for both even once it is cancelled (the app quitting, the
    // agent gone). Cut between the two, the simulator would stay behind as
    // if it were the user's, and its deletion would ask the user.
    const auto runtimeIdentifier = chosen->identifier;
    auto creation = Task<std::string>::detached(
        [this, lifecycle, simulatorName, type, runtimeIdentifier, select] {
            auto made = lifecycle->create(simulatorName, type.identifier, runtimeIdentifier);
            if (!select) {
                const auto unrecorded = onMain([&] { return model_.agentRecords().rememberSimulator(made, true); });
                if (unrecorded) undoUnrecordedCreation(*lifecycle, made, simulatorName, *unrecorded);
            }
            return made;
        },
        "tolvane.create-simulator");
    auto udid = creation.value();
    model_.registry()->reloadSimulators();
    this_task::checkCancellation();  // made and recorded, but not started
    model_.startSimulator(udid, select, true, full ? std::optional<bool>(false) : std::nullopt, bootWaitOfCall());
    return udid;
}

// A simulator the record of those agents made doesn't hold would be left
// behind: nothing of the app's would ever delete it without asking. It goes
// again before it starts; when it can't, it stays in this run's record
// (written with the next write that succeeds) and the agent is told so.
void AppAgentHost::undoUnrecordedCreation(SimulatorLifecycle& lifecycle, const std::string& udid,
                                          const std::string& name, const std::string& reason) {
    try {
        lifecycle.deleteSimulator(udid);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        model_.registry()->reloadSimulators();
        throw TolvaneError(fmt::format("{} (udid {}) was made but isn't started: Tolvane couldn't record it among the "
                                       "simulators agents made ({}), nor delete it again ({}). Free some space on "
                                       TOLVANE_THIS_COMPUTER "'s disk, then start it (start_simulator simulator=\"{}\") "
                                       "or delete it (shut_down_simulator delete=true).",
                                       name, udid, reason, displayDescription(error), udid),
                           ToolErrorCode::failed, false);
    }
    onMain([&] { model_.agentRecords().rememberSimulator(udid, false); });
    model_.registry()->reloadSimulators();
    throw TolvaneError(fmt::format("{} wasn't kept: Tolvane couldn't record it among the simulators agents made ({}), "
                                   "so it deleted it again. Free some space on " TOLVANE_THIS_COMPUTER
                                   "'s disk, then try again.",
                                   name, reason),
                       ToolErrorCode::failed, false);
}

bool AppAgentHost::isAgentSimulator(const std::string& udid) {
    return onMain([&] { return model_.agentRecords().holds(udid, AgentDeviceRecords::simulatorsKey); });
}

void AppAgentHost::deleteSimulator(const std::string& udid) { model_.deleteSimulator(udid); }

// ---- Android

AndroidList AppAgentHost::androidList() { return model_.registry()->listing()->android; }

void AppAgentHost::refreshAndroidDevices() { model_.registry()->reloadEmulators(); }

// The system images installed in the SDK for this computer's processor,
// newest first.
std::vector<AndroidSystemImage> AppAgentHost::androidSystemImages() {
    const auto locate = onMain([&] { return model_.androidSDK().locateSDK; });
    const auto sdk = locate ? locate() : AndroidSDK::locate();
    auto images = AndroidSystemImage::installed(sdk.installRoot, AndroidRepository::hostABI);
    return images;
}

std::string AppAgentHost::createEmulator(const AndroidDeviceProfile& profile, const AndroidSystemImage& image,
                                         const std::string& name) {
    return model_.emulatorCreation().createEmulator(profile, image, name);
}

bool AppAgentHost::isAgentEmulator(const std::string& udid) {
    return onMain([&] { return model_.agentRecords().holds(udid, AgentDeviceRecords::emulatorsKey); });
}

std::vector<std::string> AppAgentHost::androidEmulatorsBeingCreated() {
    return onMain([&] { return model_.emulatorCreation().emulatorJobs(); });
}

void AppAgentHost::bootEmulator(const std::string& udid) { model_.startEmulator(udid, false, true); }

std::vector<std::string> AppAgentHost::shutDownEmulator(const std::string& udid) {
    MainQueue::sync([&] {
        if (model_.featureUsed) model_.featureUsed("shut_down_emulator");
    });
    return model_.media().endRecordingBy(udid, MCPAgent::current(), "shut_down_simulator",
                                         [&] { model_.shutDownEmulator(udid); });
}

std::string AppAgentHost::duplicateEmulator(const DeviceRecord& device) {
    // A copy made at an agent's request is that agent's, as an emulator it
    // created is: deleting it asks nobody.
    const auto copy = model_.emulatorCreation().duplicateEmulator(device.udid.text());
    MainQueue::sync([&] { model_.agentRecords().rememberEmulator(copy, true); });
    return copy;
}
void AppAgentHost::wipeEmulatorData(const DeviceRecord& device) {
    model_.emulatorCreation().wipeEmulatorData(device.udid.text());
}
void AppAgentHost::deleteEmulator(const DeviceRecord& device) {
    model_.emulatorCreation().deleteEmulator(device.udid.text());
}

void AppAgentHost::connectAndroidWiFi(const DeviceRecord& device) {
    model_.androidWiFi().connect(device.udid.text());
}

void AppAgentHost::disconnectAndroidWiFi(const DeviceRecord& device) {
    model_.androidWiFi().disconnect(device.udid.text());
}

// ---- Mirroring

bool AppAgentHost::isMirroringStopped(const DeviceRecord& device) {
    return isMirroringStopped(device.udid.text());
}

// Returns at once; the model opens the session when the device can be mirrored.
void AppAgentHost::startMirroring(const DeviceRecord& device) {
    MainQueue::sync([&] { model_.startMirroring(device.udid.text()); });
}

// Returns once the device is let go, or after 6 seconds.
std::vector<std::string> AppAgentHost::stopMirroring(const DeviceRecord& device) {
    return model_.media().endRecordingBy(device.udid.text(), MCPAgent::current(), "stop_mirroring", [&] {
        auto engine = onMain([&]() -> std::shared_ptr<DeviceEngine> {
            auto found = model_.sessions().find(device.udid.text());
            auto ended = found == model_.sessions().end() ? nullptr : found->second->engine;
            model_.stopMirroring(device.udid.text());
            return ended;
        });
        if (engine) engine->released(6);
    });
}

void AppAgentHost::reconnect(const DeviceRecord& device) {
    MainQueue::sync([&] { model_.recheck(device.udid.text()); });
}

// Virtual devices and Android phones have no pairing with this computer;
// an untrusted device has one only when it is paired through the device
// services, which aren't reached here.
bool AppAgentHost::canUnpair(const DeviceRecord& device) {
    return onMain([&] { return model_.unpairing().canUnpair(device); });
}

void AppAgentHost::unpair(const DeviceRecord& device) {
    model_.unpairing().unpair(device.udid.text(), false);
}

// A simulator or emulator leaves the app's list; any other device stays
// known but off the list, so the user can add it back. A running simulator
// or emulator is shut down too, and awaited, so that a start of it
// afterwards finds it shut down and the list takes it back; a failed
// shutdown leaves it running and off the list.
void AppAgentHost::remove(const DeviceRecord& device) {
    const auto shutdown = onMain([&] {
        if (device.isVirtual()) return model_.removal().removeDevice(device.udid.text(), false);
        model_.removal().removeRealDevice(device.udid.text(), false);
        return Task<>();
    });
    shutdown.wait();
}

}  // namespace tolvane
