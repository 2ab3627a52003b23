// The device list and the sessions: which device gets a live session and
// with which engine, the selection, and the reconciliation of the model with
// the registry's list after every change of it.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "androidengine/AndroidEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/ConnectionGuideService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/DeviceUnpairingService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/TroubleWatchService.h"
#include "approvals/HandoffCenter.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "devices/DeviceRecord.h"
#include "engine/CleanStatusBar.h"
#include "engine/DeviceEngine.h"
#include "foundation/MainQueue.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "media/MirrorSurface.h"
#include "nativeengine/NativeEngine.h"
#include "platform/DesktopMotion.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorShortlist.h"
#include "simulatorengine/SimulatorEngine.h"
#include "toolbase/DrivenDevices.h"

namespace tolvane {

namespace {

// How long a stopped engine may take to let go of its device before the
// next session of the device starts without waiting for it.
constexpr double sessionsReleaseSeconds = 6;

bool sessionsContains(const std::set<std::string>& set, const std::string& udid) { return set.count(udid) != 0; }

// The answer points into `records`, so it holds only as long as that list lives unchanged. Null
// means the device is not listed.
const DeviceRecord* sessionsRecord(const std::vector<DeviceRecord>& records, const std::string& udid) {
    for (const auto& record : records)
        if (record.udid.text() == udid) return &record;
    return nullptr;
}

// Not simply the opposite of `sessionsVirtualRunning`: a simulator that is neither shut down,
// booting nor booted gets false from both, and so does a real device.
bool sessionsVirtualShutDown(const DeviceRecord& record) {
    if (record.simulator) return record.simulator->state == SimulatorState::shutdown;
    if (record.emulator) return record.emulator->state == AndroidEmulator::State::shutdown;
    return false;
}

bool sessionsVirtualRunning(const DeviceRecord& record) {
    if (record.simulator)
        return record.simulator->state == SimulatorState::booting || record.simulator->state == SimulatorState::booted;
    if (record.emulator) return record.emulator->state != AndroidEmulator::State::shutdown;
    return false;
}

bool sessionsOnUSB(const DeviceRecord& record) {
    if (record.usbDeviceID) return true;
    return record.androidPhone && record.androidPhone->isUSB();
}

// Whether the way to the device changed between two records of it: its
// usbmuxd number, being on USB, or its adb serial. A device CoreDevice
// reached over Wi-Fi that usbmuxd now also reaches over the network keeps
// its path.
bool sessionsPathChanged(const DeviceRecord& old, const DeviceRecord& now) {
    const auto oldID = old.muxDeviceID();
    const auto newID = now.muxDeviceID();
    // Example: a device known only through CoreDevice gains network number 7 and has no USB. The
    // number checks are skipped, USB is false on both sides, and with the same adb serial the path
    // counts as unchanged, so its mirror is not restarted.
    const bool exception = old.isCoreDeviceOnly() && now.networkDeviceID && !now.usbDeviceID &&
                           !(now.androidPhone && now.androidPhone->isUSB());
    if (!exception) {
        // A number that is new or different is a new path; the next line treats a lost number the
        // same way.
        if (newID && (!oldID || *oldID != *newID)) return true;
        if (!newID && oldID) return true;
    }
    if (sessionsOnUSB(old) != sessionsOnUSB(now)) return true;
    return old.androidSerial() != now.androidSerial();
}

// Merges the running (selected, just created) devices of a kind into its
// shortlist: eligible devices are added in list order, and entries that are
// not eligible are trimmed from the end while the list would pass five.
std::vector<std::string> sessionsMergedShortlist(const std::vector<DeviceRecord>& records,
                                                 const std::vector<std::string>& current,
                                                 const std::optional<std::string>& selected) {
    std::vector<std::string> list = current;
    // An empty shortlist is first filled from the standard pick, so the merge below starts from
    // something even when no device is running.
    if (list.empty())
        for (const auto& record : SimulatorShortlist::pick(records, {})) list.push_back(record.udid.text());
    // The selected device counts even when it is shut down. If it is of another kind it is not in
    // `records`, so it is not added.
    auto eligible = [&](const std::string& udid) {
        if (selected && *selected == udid) return true;
        const auto* record = sessionsRecord(records, udid);
        return record && record->isRunning();
    };
    std::vector<std::string> collected;
    for (const auto& record : records)
        if (eligible(record.udid.text()) &&
            std::find(list.begin(), list.end(), record.udid.text()) == list.end() &&
            std::find(collected.begin(), collected.end(), record.udid.text()) == collected.end())
            collected.push_back(record.udid.text());
    if (collected.empty()) return list;
    // Example: the list is A B C D E, only A is running, and F has just started. Five and one pass
    // five, so E is dropped from the end and the result is A B C D F. If all of the entries are
    // eligible none is dropped and the list grows past five. Going backwards keeps the indexes
    // still to visit valid after an erase.
    for (std::size_t i = list.size(); i-- > 0 && list.size() + collected.size() > 5;)
        if (!eligible(list[i])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    list.insert(list.end(), collected.begin(), collected.end());
    return list;
}

// A hand-off to the user on a device that went ends saying so, whether or
// not a session was open on it.
void endHandoffsOfDevicesGone(HandoffCenter& handoffs, const std::vector<DeviceRecord>& listed) {
    // Two sets, because a device can stay listed and yet stop taking input; the centre is told of
    // both.
    std::set<std::string> listedNow, takingInput;
    for (const auto& record : listed) {
        listedNow.insert(record.udid.text());
        if (TolvaneTools::takesInput(record)) takingInput.insert(record.udid.text());
    }
    handoffs.devicesChanged(listedNow, takingInput);
}

}  // namespace

// Made on first use. `hasStoppedEngine` is const and reads `lifecycle_` directly, so it has to
// allow for null.
AppModel::Lifecycle& AppModel::lifecycle() {
    if (!lifecycle_) lifecycle_ = std::make_shared<Lifecycle>();
    return *lifecycle_;
}

void AppModel::select(std::optional<std::string> udid) {
    // A new selection clears the notice about a departed device. `reconcileDevices` therefore sets
    // that notice after its own call of `select`.
    if (departedSelection_.get()) departedSelection_.value_.set(std::nullopt);
    selectedAsListed_.reset();
    // The name is noted while the device is still listed, because once it has left the registry
    // can no longer give it. Simulators and emulators are not noted, so their leaving raises no
    // notice.
    if (udid)
        if (const auto record = registry_->device(*udid); record && !record->isVirtual())
            selectedAsListed_ = DepartedDevice{record->udid.text(), record->name};
    selectedUDID_.value_.set(std::move(udid));
    selectionChanged();
}

void AppModel::dismissDepartedSelection() {
    if (departedSelection_.get()) departedSelection_.value_.set(std::nullopt);
}

void AppModel::selectionChanged() {
    const auto& selected = selectedUDID_.get();
    // A device that is not on the canvas is shown on its own.
    if (showsCanvas_.get() && selected && !canvas_.get()->contains(*selected)) setShowsCanvas(false);
    if (!selected) {
        connectionGuide_->refreshWalkthrough();
        updateShortlists();
        return;
    }
    const std::string udid = *selected;
    // Picking a device ends its idle release. This has to come before `session`, which refuses a
    // released device.
    idleReleasedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    // With automatic mirroring off, selecting a device opens a session only if the user asked for
    // its mirror before.
    if (autoMirror_.get() || sessionsContains(mirrorRequested_.get(), udid))
        if (auto record = registry_->device(udid)) session(*record);
    connectionGuide_->refreshWalkthrough();
    updateShortlists();
}

// Gives the device's open session or opens one. Null means that it may not or cannot have one now;
// callers may simply ask again later, as each reconciliation does for the selected device.
std::shared_ptr<DeviceSession> AppModel::session(const DeviceRecord& device) {
    const auto& udid = device.udid.text();
    if (shuttingDown_ || !device.isConnected() || !device.osVersion) return nullptr;
    // These marks are checked before the open sessions, so a device that is stopped, released,
    // being unpaired or shutting down gets null even while its old session is still in the map.
    if (sessionsContains(stoppedUDIDs_.get(), udid) || sessionsContains(idleReleasedUDIDs_.get(), udid) ||
        sessionsContains(unpairing_->udids(), udid) || sessionsContains(simulatorsStopping_.get(), udid))
        return nullptr;
    // An open session is returned before the device's issues are looked at; whether an issue
    // should end it is decided in `reconcileDevices`.
    if (auto found = sessions_.find(udid); found != sessions_.end()) return found->second;
    if (!device.isKnown() || device.issue(sessionsContains(allowedNewerOS_.get(), udid))) return nullptr;
    // A slow-mirroring emulator is started again first; its session opens
    // once the restart is over.
    if (device.isEmulator() && restartEmulatorForSpeed(device)) return nullptr;

    std::shared_ptr<DeviceEngine> engine;
    // A factory, when set, replaces the choice by kind for all devices. It may return null, which
    // ends the attempt below before anything is registered.
    if (engineFactory)
        engine = engineFactory(device);
    else if (device.isSimulator())
        engine = SimulatorEngine::make(device);
    else if (device.isAndroid())
        engine = AndroidEngine::make(device);
    else
        engine = NativeEngine::make(device, nativeTransport_.get(), mirrorQuality);
    if (!engine) return nullptr;

    auto& life = lifecycle();
    auto made = DeviceSession::make(device, engine);
    made->reducesMotion = DesktopMotion::reducesMotion;
    made->cleanStatusBar = statusBarFactory ? statusBarFactory(*engine) : nullptr;
    made->setCleanStatusBarEnabled(cleanStatusBar_.get());

    // Dismissed sensor warnings outlive the session for the rest of the launch.
    if (auto kept = life.dismissedSensorApps.find(udid); kept != life.dismissedSensorApps.end())
        made->dismissedSensorApps = kept->second;
    else
        life.dismissedSensorApps[udid] = made->dismissedSensorApps;

    // The callbacks hold a plain `this`. They check this token first, so one that comes after the
    // model's lifecycle has ended does nothing.
    std::weak_ptr<int> alive = life.alive;
    made->onTrouble = [this, alive, udid] {
        if (!alive.expired()) troubleWatch_->handleSessionTrouble(udid);
    };
    // Weak because the session owns this callback: a shared pointer captured in it would keep the
    // session alive through itself.
    std::weak_ptr<DeviceSession> weakSession = made;
    made->onLive = [this, alive, weakSession, udid] {
        auto live = weakSession.lock();
        if (alive.expired() || !live) return;
        // Once per device and run, however often its session opens.
        if (!recorded.insert("live " + udid).second) return;
        if (mirrorStartedReported) mirrorStartedReported(live->device().get());
    };

    // Entered in the map before `start`, so that whatever the start sets off already finds the
    // session under its device.
    sessions_[udid] = made;
    sessionsChanged.emit();

    // The engine last stopped on this device may still be letting go of it. The new session gets
    // it at start, together with any pending status bar restoration, so it can take both into
    // account.
    std::shared_ptr<DeviceEngine> previous;
    if (auto stopped = life.stoppedEngines.find(udid); stopped != life.stoppedEngines.end())
        previous = stopped->second;
    std::shared_future<void> restoring;
    if (auto pending = life.statusBarRestorations.find(udid); pending != life.statusBarRestorations.end()) {
        restoring = pending->second;
        // Taken out once handed over, so a later session does not get a restoration that belongs
        // to an earlier stop.
        life.statusBarRestorations.erase(pending);
    }
    made->start(previous, restoring);

    // A sink kept over a restart would otherwise wait for the screen to change, so a fresh picture
    // is asked for when the device has frames to route.
    if (routeFrames && routeFrames(udid)) engine->refreshPicture();
    return made;
}

// With `restarting` set, the recording and live stream stay for the session that follows, and a
// caller that gets no new session has to end them itself. Otherwise they end here.
void AppModel::stopSession(const std::string& udid, bool restarting) {
    // Runs before the session is looked up, so media end even without an open session, and while
    // an open one can still be found in `sessions_`.
    if (!restarting && endDeviceMedia) endDeviceMedia(udid);
    auto found = sessions_.find(udid);
    if (found == sessions_.end()) return;
    // This copy keeps the session alive after it is erased from the map, as the steps below still
    // use it.
    auto stopping = found->second;
    if (auto surface = stopping->engine->surface()) media_->releaseFrames(udid, *surface);
    sessions_.erase(found);
    sessionsChanged.emit();

    // What the session changed on an Android device stays for the engine
    // that takes over.
    if (restarting)
        if (auto android = std::dynamic_pointer_cast<AndroidEngine>(stopping->engine)) android->handOver();
    stopping->stop();

    auto& life = lifecycle();
    // Read after `stop`. Without a valid restoration an older entry is removed, so the next
    // session does not wait on a stale one.
    auto restoration = stopping->statusBarRestoration();
    if (restoration.valid())
        life.statusBarRestorations[udid] = restoration;
    else
        life.statusBarRestorations.erase(udid);

    auto engine = stopping->engine;
    // Held here so that the next `session` call can pass it on, and so that `hasStoppedEngine`
    // answers yes while the device is being let go.
    life.stoppedEngines[udid] = engine;
    std::weak_ptr<int> alive = life.alive;
    // `released` may take up to six seconds, so it is waited for off the main thread; only the
    // bookkeeping goes back there.
    Task<>::detached(
        [this, alive, engine, udid] {
            engine->released(sessionsReleaseSeconds);
            MainQueue::post([this, alive, engine, udid] {
                if (alive.expired()) return;
                // A newer stop of the device keeps its own engine here.
                auto& engines = lifecycle().stoppedEngines;
                auto held = engines.find(udid);
                if (held != engines.end() && held->second == engine) engines.erase(held);
            });
        },
        "tolvane.session-release");
}

void AppModel::restartSession(const std::string& udid) {
    auto record = registry_->device(udid);
    // Checked before stopping: a device that could not be opened again keeps the session it has.
    if (!record || !record->isConnected() || !record->osVersion) return;
    stopSession(udid, true);
    // The stop left the media running for a new session. If none opens, for example because a slow
    // emulator is restarted first, they are ended here.
    if (!session(*record) && endDeviceMedia) endDeviceMedia(udid);
}

bool AppModel::hasStoppedEngine(const std::string& udid) const {
    return lifecycle_ && lifecycle_->stoppedEngines.count(udid) != 0;
}

void AppModel::stopMirroring(const std::string& udid) {
    idleReleasedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    // The mark has to be set before the reconciliation below, which would otherwise open the
    // selected device's session again at once.
    stoppedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
    stopSession(udid, false);
    reconcileDevices();
}

void AppModel::startMirroring(const std::string& udid) {
    stoppedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    // The request is noted only while automatic mirroring is off. It lets later selections and
    // reconciliations reopen the mirror, until `stopMirroring` takes it back.
    if (!autoMirror_.get()) mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
    if (auto record = registry_->device(udid)) session(*record);
    reconcileDevices();
}

void AppModel::setSimulatorStarting(const std::string& udid, bool starting) {
    simulatorsStarting_.value_.modify([&](std::set<std::string>& udids) {
        if (starting)
            udids.insert(udid);
        else
            udids.erase(udid);
    });
}

void AppModel::endIdleRelease(const std::string& udid) {
    bool was = false;
    // The mark is removed first because `session` refuses released devices. `was` keeps the call
    // from opening a session for a device that was not released.
    idleReleasedUDIDs_.value_.modify([&](std::set<std::string>& udids) { was = udids.erase(udid) != 0; });
    if (!was) return;
    if (auto record = registry_->device(udid)) {
        Log::info("[" + record->logTag() + "] mirroring again after the idle release");
        session(*record);
    }
}

void AppModel::endIdleReleases() {
    // A copy, since each `endIdleRelease` changes the set being walked.
    const auto released = idleReleasedUDIDs_.get();
    for (const auto& udid : released) endIdleRelease(udid);
}

void AppModel::updateShortlists() {
    const auto records = registry_->devices();
    std::vector<DeviceRecord> simulators, emulators;
    for (const auto& record : records) {
        if (record.isSimulator()) simulators.push_back(record);
        if (record.isEmulator()) emulators.push_back(record);
    }
    simulatorShortlist_.value_.set(
        sessionsMergedShortlist(simulators, simulatorShortlist_.get(), selectedUDID_.get()));
    emulatorShortlist_.value_.set(sessionsMergedShortlist(emulators, emulatorShortlist_.get(), selectedUDID_.get()));
}

// Drops two kinds of marks that no longer hold: that this app started a device, and that the idle
// shutdown stopped it. Both are edited in copies and set only if something changed.
void AppModel::pruneIdleBookkeeping(const std::vector<DeviceRecord>& records) {
    if (!startedHere_.get().empty()) {
        auto kept = startedHere_.get();
        const auto& simulators = registry_->simulatorList().simulators;
        const auto& emulators = registry_->androidList().emulators;
        for (auto it = kept.begin(); it != kept.end();) {
            const auto& udid = it->first;
            bool stays = true;
            // A device just asked to start may still be listed as shut down. Without this case its
            // mark would be lost before it has booted.
            if (sessionsContains(simulatorsStarting_.get(), udid)) {
                stays = true;
            } else if (const auto* record = sessionsRecord(records, udid)) {
                stays = !(record->isVirtual() && sessionsVirtualShutDown(*record));
            } else if (Uuid::parse(udid)) {
                // An unlisted id that parses as a UUID is sought among the simulators, any other
                // among the emulators by AVD name. An empty list says nothing about the device, so
                // the mark stays.
                stays = simulators.empty() ||
                        std::any_of(simulators.begin(), simulators.end(),
                                    [&](const SimulatorInfo& s) { return s.udid.text() == udid; });
            } else {
                stays = emulators.empty() || std::any_of(emulators.begin(), emulators.end(),
                                                         [&](const AndroidEmulator& e) { return e.avdName == udid; });
            }
            if (stays) {
                ++it;
            } else {
                // Has to come before the erase below: `udid` refers to the key inside the entry
                // that the erase destroys.
                lastUsed.erase(udid);
                it = kept.erase(it);
            }
        }
        if (kept != startedHere_.get()) setStartedHere(std::move(kept));
    }

    auto shutDowns = idleShutDowns_.get();
    bool removed = false;
    for (const auto& entry : idleShutDowns_.get()) {
        const auto& udid = entry.first;
        const auto* record = sessionsRecord(records, udid);
        if (record && record->isRunning()) {
            // The mark goes only when the device runs again after being seen down. Example: still
            // running in the first pass, it is kept; down in the second, it is noted in
            // `idleSeenDown`; running in the third, it is removed. Otherwise a list that lags
            // behind the shutdown would clear the mark too early.
            if (idleSeenDown.count(udid)) {
                shutDowns.erase(udid);
                removed = true;
            }
        } else {
            idleSeenDown.insert(udid);
        }
    }
    if (removed) setIdleShutDowns(std::move(shutDowns));
}

// Brings marks, sessions, selection and shortlists in line with one snapshot of the registry's
// list. Marks come first because `session` reads them, then sessions that must end or restart,
// then the selection, and last the sessions that should open.
void AppModel::reconcileDevices() {
    if (shuttingDown_) return;
    const auto snapshot = registry_->devices();
    auto listed = [&](const std::string& udid) { return sessionsRecord(snapshot, udid) != nullptr; };
    if (deviceConnectedReported)
        for (const auto& record : snapshot)
            if (record.isConnected() && recorded.insert("connected " + record.udid.text()).second)
                deviceConnectedReported(record);

    std::map<std::string, std::string> names;
    for (const auto& record : snapshot) names.emplace(record.udid.text(), record.name);
    for (const auto& canvas : canvases_->canvases().get()) canvas->remember(names);

    // Marks of devices that left the list are forgotten.
    for (auto* field : {&stoppedUDIDs_, &idleReleasedUDIDs_}) {
        auto kept = field->get();
        std::erase_if(kept, [&](const std::string& udid) { return !listed(udid); });
        // Entries are only removed, so an equal size means nothing changed and the field need not
        // be set.
        if (kept.size() != field->get().size()) field->value_.set(std::move(kept));
    }

    // A mirror stays released only for a real device attached by USB.
    const auto released = idleReleasedUDIDs_.get();
    for (const auto& udid : released) {
        const auto* record = sessionsRecord(snapshot, udid);
        if (!record) continue;
        if (record->isVirtual() || record->isAndroid() || record->isWatch() || record->isTV() || !record->usbDeviceID)
            endIdleRelease(udid);
    }

    if (!simulatorsStarting_.get().empty()) {
        auto kept = simulatorsStarting_.get();
        // The mark goes once the device is seen booting or running. One not yet listed keeps it,
        // since its start may not have reached the list.
        std::erase_if(kept, [&](const std::string& udid) {
            const auto* record = sessionsRecord(snapshot, udid);
            return record && sessionsVirtualRunning(*record);
        });
        simulatorsStarting_.value_.set(std::move(kept));
    }
    if (!simulatorsStopping_.get().empty()) {
        auto kept = simulatorsStopping_.get();
        // `session` refuses the simulator as long as this mark stands, so it is lifted only when
        // the list shows it shut down, not when it is merely missing.
        std::erase_if(kept, [&](const std::string& udid) {
            const auto* record = sessionsRecord(snapshot, udid);
            return record && record->isVirtual() && sessionsVirtualShutDown(*record);
        });
        simulatorsStopping_.value_.set(std::move(kept));
    }

    // Comes after the starting marks are brought up to date, because it spares the devices that
    // still carry one.
    pruneIdleBookkeeping(snapshot);

    endHandoffsOfDevicesGone(*handoff_, snapshot);

    // Walks a copy, as `stopSession` and `restartSession` change `sessions_` on the way.
    const auto open = sessions_;
    for (const auto& entry : open) {
        const auto& udid = entry.first;
        const auto& running = entry.second;
        const auto* record = sessionsRecord(snapshot, udid);
        if (!record) {
            stopSession(udid, false);
            continue;
        }
        const auto issue = record->issue(sessionsContains(allowedNewerOS_.get(), udid));
        // An issue alone does not end a mirror that still accepts input; only one that takes none
        // is stopped.
        if (issue && !running->acceptsInput()) {
            Log::info("[" + record->logTag() + "] stopping the session: " + issue->label(*record).english);
            stopSession(udid, false);
            continue;
        }
        if (record->isVirtual() && !record->isConnected()) {
            Log::info("[" + record->logTag() + "] " + (record->isEmulator() ? "emulator" : "simulator") +
                      " stopped running");
            // The session gets the last record before it stops, so it no longer takes the device
            // for a running one.
            running->setDevice(*record);
            stopSession(udid, false);
            continue;
        }
        // Compared before `setDevice` replaces the old record; afterwards there would be no
        // difference left to see.
        const bool changed = sessionsPathChanged(running->device().get(), *record);
        running->setDevice(*record);
        // A real device that is merely disconnected keeps its session here; a changed path
        // restarts it only while the device is connected.
        if (record->isConnected() && changed) restartSession(udid);
    }

    // A departed device that is listed again needs no telling any more.
    if (const auto& departed = departedSelection_.get(); departed && listed(departed->udid))
        departedSelection_.value_.set(std::nullopt);
    if (!showsCanvas_.get()) {
        const auto selected = selectedUDID_.get();
        if (!selected || !listed(*selected)) {
            // The device the user was looking at left: the window says so
            // rather than showing another device without a word.
            auto departed = selectedAsListed_;
            // The notice is meant only for a device the user had selected and whose name was
            // noted. With nothing selected, or a virtual device gone, there is none.
            if (!selected || !departed || departed->udid != *selected) departed.reset();
            const auto fallback = DeviceRemovalService::defaultDevice(snapshot);
            select(fallback ? std::optional<std::string>(fallback->udid.text()) : std::nullopt);
            // Set after `select`, which clears this very field.
            if (departed) departedSelection_.value_.set(std::move(departed));
        }
    } else {
        syncCanvas(snapshot);
    }

    updateShortlists();
    refreshSlimStates();
    connectionGuide_->refreshWalkthrough();

    // Taken anew in each pass so that the noted name is the latest one. It has to follow the check
    // above, which needs the note from before the device left.
    selectedAsListed_.reset();
    if (const auto& now = selectedUDID_.get())
        if (const auto* record = sessionsRecord(snapshot, *now); record && !record->isVirtual())
            selectedAsListed_ = DepartedDevice{record->udid.text(), record->name};

    // Opens the selected device's mirror if it has none, for instance when it is connected again
    // after its session ended. `session` still refuses it if a mark forbids it.
    const auto& selected = selectedUDID_.get();
    if (selected && !sessions_.count(*selected) &&
        (autoMirror_.get() || sessionsContains(mirrorRequested_.get(), *selected)))
        if (const auto* record = sessionsRecord(snapshot, *selected)) session(*record);
    mirrorCanvasDevices();
}

// Connects to the registry once; a further call only arms the observation again.
void AppModel::observeDevices() {
    auto& life = lifecycle();
    life.devicesArmed = true;
    if (life.observingDevices) return;
    life.observingDevices = true;
    std::weak_ptr<int> alive = life.alive;
    // The registry tells of each change on the main thread; the first change
    // after arming schedules one pass, which re-arms between its two
    // reconciliations so that a change in between is not lost. The list is
    // every record less the devices the user removed, so both count.
    auto changed = [this, alive] {
        // Three changes in a row make one pass: the first disarms and posts, the other two return
        // here.
        if (alive.expired() || !lifecycle().devicesArmed) return;
        lifecycle().devicesArmed = false;
        MainQueue::post([this, alive] {
            if (alive.expired()) return;
            reconcileDevices();
            lifecycle().devicesArmed = true;
            reconcileDevices();
        });
    };
    life.devicesObserved = registry_->allDevicesChanged().connect([changed](const std::vector<DeviceRecord>&) { changed(); });
    life.removalsObserved =
        registry_->removedDevicesChanged().connect([changed](const std::vector<RemovedDevice>&) { changed(); });
}

// Starts the sessions of real devices that are not Android anew, keeping their recordings and
// streams. Those that need the user's attention are left as they are.
void AppModel::restartNativeSessions() {
    const auto open = sessions_;
    for (const auto& entry : open) {
        const auto& running = entry.second;
        const auto& device = running->device().get();
        if (running->status().get().phase == EngineStatus::Phase::needsAttention) continue;
        if (device.isVirtual() || device.isAndroid()) continue;
        auto record = registry_->device(entry.first);
        // Tested before the stop, so a device that cannot be opened again now does not lose its
        // session.
        if (!record || !record->isConnected() || !record->osVersion) continue;
        stopSession(entry.first, true);
        if (!session(*record) && endDeviceMedia) endDeviceMedia(entry.first);
    }
}

void AppModel::applyCleanStatusBarToSessions() {
    // Reaches only the sessions already open; later ones read the setting when `session` makes
    // them.
    for (const auto& entry : sessions_) entry.second->setCleanStatusBarEnabled(cleanStatusBar_.get());
}

}  // namespace tolvane
