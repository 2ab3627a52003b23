// Shutting down the simulators and emulators this app started once nothing
// has used them for the chosen number of minutes.
#include "appmodel/IdleShutdownService.h"

#include <algorithm>
#include <utility>

#include "approvals/HandoffCenter.h"
#include "build/BuildRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/HostWords.h"
#include "foundation/MainQueue.h"
#include "logging/Log.h"
#include "mcp/MCPServer.h"
#include "registry/DeviceRegistry.h"
#include "simulator/IdleShutdown.h"
#include "simulator/SimulatorActivity.h"

namespace tolvane {

namespace {

using WallTime = IdleShutdownService::WallTime;

// Raises `latest` to a later candidate; an empty candidate changes nothing, and an empty `latest`
// takes any time.
void idleLater(std::optional<WallTime>& latest, const std::optional<WallTime>& candidate) {
    if (candidate && (!latest || *candidate > *latest)) latest = candidate;
}

}  // namespace

IdleShutdownService::IdleShutdownService(Needs needs) : needs_(std::move(needs)) {
    busySimulators = [] { return SimulatorActivity::busySimulators(); };
    frontmostBundleID = [] { return std::optional<std::string>(); };
}

IdleShutdownService::~IdleShutdownService() = default;

// Turns what is on screen now into recorded uses. The frontmost app doesn't tell which simulator
// is meant, so its time is kept once and later applied to every simulator, while shown devices are
// noted one by one.
void IdleShutdownService::noteSimulatorUse(WallTime now) {
    if (frontmostBundleID) {
        const auto front = frontmostBundleID();
        if (front && (*front == "com.apple.iphonesimulator" || *front == "com.apple.dt.Devices"))
            simulatorAppUsed_ = now;
    }
    for (const auto& udid : needs_.shownDevices()) needs_.noteUse(udid, now);
}

// Searches the map both ways, since a device may be a key or a value. With A mapped to P, asking
// for A gives P and asking for P gives A; several keys may share one value.
std::vector<std::string> IdleShutdownService::pairedSimulators(const DeviceIdentifier& udid) const {
    std::vector<std::string> paired;
    const auto& phones = needs_.registry->simulatorList().pairedPhones;
    if (auto phone = phones.find(udid); phone != phones.end()) paired.push_back(phone->second.text());
    for (const auto& entry : phones)
        if (entry.second == udid) paired.push_back(entry.first.text());
    return paired;
}

std::vector<std::string> IdleShutdownService::idleSimulators(WallTime now) {
    const auto& startedHere = needs_.startedHere();
    if (!needs_.enabled() || startedHere.empty()) return {};
    // Comes before the return below, so that uses are still recorded while a tool call or a build
    // holds every shutdown off.
    noteSimulatorUse(now);
    if (MCPServer::toolsRunning() > 0 || needs_.buildRunner->isRunning()) return {};
    std::set<std::string> pendingHandoffs;
    for (const auto& request : needs_.handoff->pending()) pendingHandoffs.insert(request.deviceUDID);

    std::vector<IdleShutdown::Candidate> candidates;
    for (const auto& entry : startedHere) {
        const auto& udid = entry.first;
        auto record = needs_.registry->device(udid);
        if (!record || !record->isVirtual() || !record->isConnected()) continue;
        std::vector<std::string> related{udid};
        if (record->isSimulator())
            for (const auto& paired : pairedSimulators(record->udid)) related.push_back(paired);
        // A simulator stays up when either it or one paired with it is busy or awaits a hand-off.
        if (std::any_of(related.begin(), related.end(), [&](const std::string& one) {
                return needs_.busy(one) || pendingHandoffs.count(one);
            }))
            continue;
        // The latest of all these times counts. Started at 10:00, armed at 10:20 and last used at
        // 10:05, a device is idle only from 10:20. The start time is always there, so the value is
        // never empty when it is read below.
        std::optional<WallTime> lastUse = std::max(entry.second, needs_.armed());
        if (record->isSimulator()) idleLater(lastUse, simulatorAppUsed_);
        for (const auto& one : related) idleLater(lastUse, needs_.lastUse(one));
        candidates.push_back(IdleShutdown::Candidate{udid, *lastUse});
    }
    return IdleShutdown::due(candidates, now, needs_.minutes() * 60.0);
}

// Decisions and shared state are handled in short turns on the main thread; the process scan and
// the shutdowns block between them, on the caller's thread.
void IdleShutdownService::shutDownIdleSimulators(WallTime now) {
    std::vector<std::string> due;
    bool anySimulator = false;
    MainQueue::sync([&] {
        // Leaves `due` empty, so an overlapping call returns before the guard below exists and
        // can't clear the running pass's flag.
        if (checkingIdle_) return;
        due = idleSimulators(now);
        if (due.empty()) return;
        checkingIdle_ = true;
        for (const auto& udid : due) {
            auto record = needs_.registry->device(udid);
            if (record && record->isSimulator()) anySimulator = true;
        }
    });
    if (due.empty()) return;
    // However the pass ends, the next one may start.
    struct ClearChecking {
        IdleShutdownService* service;
        ~ClearChecking() {
            // An exception leaving a destructor would end the process.
            try {
                MainQueue::sync([&] { service->checkingIdle_ = false; });
            } catch (...) {
            }
        }
    } clearChecking{this};
    const auto startedAt = needs_.clock->monotonic();

    // An empty set means that no simulator is being debugged, no value that it isn't known. With
    // only emulators due the scan is skipped and the set stays empty.
    std::optional<std::set<std::string>> busy = std::set<std::string>();
    if (anySimulator) {
        busy = busySimulators ? busySimulators() : std::nullopt;
        MainQueue::sync([&] {
            // True when nothing changed since the last scan, so only a change is logged: the first
            // failure and the first success after it.
            if (busy.has_value() == !idleScanFailed_) return;
            idleScanFailed_ = !busy.has_value();
            Log::info(idleScanFailed_ ? "idle simulators: " TOLVANE_THIS_COMPUTER
                                        "'s processes couldn't be read; none shuts down until they can"
                                      : "idle simulators: " TOLVANE_THIS_COMPUTER
                                        "'s processes can be read again");
        });
    }

    for (const auto& udid : due) {
        std::optional<DeviceRecord> record;
        MainQueue::sync([&] {
            // Moves the pass's start time on by the time spent so far, unaffected by changes to
            // the wall clock. If the first device took 40 seconds in a pass begun at 12:00:00, the
            // second is judged at 12:00:40.
            const auto at =
                now + std::chrono::duration_cast<WallTime::duration>(needs_.clock->monotonic() - startedAt);
            // Asked again for each device, because a use, a build or a hand-off may have begun
            // while the one before was shutting down.
            const auto still = idleSimulators(at);
            if (std::find(still.begin(), still.end(), udid) == still.end()) return;
            record = needs_.registry->device(udid);
            // An emulator leaves here with its record set, so it is shut down whatever the scan
            // said.
            if (!record || !record->isSimulator()) return;
            // Without a readable process list a debugged app can't be ruled out, so the simulator
            // stays up.
            if (!busy) {
                record.reset();
                return;
            }
            std::vector<std::string> related{udid};
            for (const auto& paired : pairedSimulators(record->udid)) related.push_back(paired);
            for (const auto& one : related)
                if (busy->count(one)) {
                    Log::info("[" + record->logTag() + "] not shut down while idle: an app in " +
                              (one == udid ? "it" : "its paired simulator") + " is being debugged or tested");
                    // Being debugged counts as a use, which starts the idle time over.
                    needs_.noteUse(udid, at);
                    record.reset();
                    return;
                }
        });
        if (record) shutDownIdle(*record);
    }
}

void IdleShutdownService::shutDownIdle(const DeviceRecord& device) {
    int minutes = 0;
    MainQueue::sync([&] {
        minutes = needs_.minutes();
        Log::info("[" + device.logTag() + "] shutting down: Tolvane started it and nothing used it for " +
                  std::to_string(minutes) + " minutes (Settings › General › Shut Down Idle Simulators)");
        // Stored before the shutdown starts, so the note for agents is there as soon as the device
        // goes down; a failure below takes it back.
        needs_.setShutDownAfter(device.udid.text(), minutes);
    });
    try {
        needs_.shutDown(device);
        MainQueue::sync([&] {
            if (onIdleShutdown) onIdleShutdown(device, minutes);
        });
    } catch (const std::exception& error) {
        const std::string description = error.what();
        MainQueue::sync([&] {
            needs_.setShutDownAfter(device.udid.text(), std::nullopt);
            // Restarts the idle time, so a device that fails to shut down isn't tried again at
            // every pass.
            needs_.noteUse(device.udid.text(), needs_.clock->now());
            Log::error("[" + device.logTag() + "] couldn't shut it down while idle: " + description);
        });
    }
}

// Answers only while a number of minutes is stored for the device, and names that stored number,
// not the current setting.
std::optional<std::string> IdleShutdownService::idleShutdownNote(const std::string& udid) const {
    const auto minutes = needs_.shutDownAfter(udid);
    if (!minutes) return std::nullopt;
    return "Tolvane shut it down after " + IdleShutdown::englishTitle(*minutes) +
           " unused (Settings › General › Shut Down Idle Simulators).";
}

}  // namespace tolvane
