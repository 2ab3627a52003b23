// Starting Android emulators for the user or an agent, and following the
// boot to its end. The boot wait is a task of its own in emulatorBoots, so
// that the emulator's shutdown or removal can cancel it; the caller either
// waits for it or leaves a watcher to show its failure in the banner.
#include <chrono>

#include "android/AndroidLifecycle.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSessionWork.h"
#include "devices/DeviceRecord.h"
#include "devicetools/SelectionTools.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// How long an emulator may take to boot.
constexpr double emulatorBootTimeout = 300;
// How often a caller waiting for the boot looks whether it was cancelled.
constexpr auto bootWaitCheck = std::chrono::milliseconds(100);


// A start the quit cut short stops the emulator it launched: with the app
// gone nothing would watch it, stop it when idle or tell the agent it runs.
// The stop runs apart from the cancelled call, which waits for it.
void stopWhatTheQuitCut(const std::shared_ptr<AndroidLifecycle>& ops, const std::string& udid) {
    if (!ops->runsAsLaunched(udid)) return;
    Task<>::detached(
        [ops, udid] {
            try {
                ops->shutdown(udid, std::nullopt);
            } catch (const std::exception& failure) {
                Log::error("[" + udid + "] couldn't stop the emulator a cut start launched: " + failure.what());
            }
        },
        "tolvane.emu-stop")
        .wait();
}

}  // namespace

std::string AppModel::listedName(const std::string& udid) const {
    const auto record = registry_->device(udid);
    return record ? record->name : udid;
}

void AppModel::startEmulator(const std::string& udid, bool select, bool waitForBoot) {
    MainQueue::sync([&] {
        if (!select && stoppedUDIDs_.get().contains(udid)) throw TolvaneError(TolvaneTools::mirroringStopped(listedName(udid)));
        if (featureUsed) featureUsed("start_emulator");
        if (idleShutDowns_.get().contains(udid)) {
            auto shutDowns = idleShutDowns_.get();
            shutDowns.erase(udid);
            setIdleShutDowns(std::move(shutDowns));
        }
    });
    launchEmulator(udid, select, waitForBoot, true);
}

std::shared_ptr<AndroidLifecycle> AppModel::prepareEmulatorStart(const std::string& udid, bool select,
                                                                 bool& listedRunning) {
    std::shared_ptr<AndroidLifecycle> ops;
    MainQueue::sync([&] {
        ops = emulators;
        if (!ops)
            throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                          ToolErrorCode::unsupported, false);
        registry_->showEmulator(udid);
        if (select) {
            stoppedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
            mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
            this->select(udid);
        }
        const auto record = registry_->device(udid);
        if (record && record->emulator) {
            if (const auto& reason = record->emulator->notInADB)
                throw TolvaneError(AndroidEmulator::notInADBMessage(record->emulator->name, *reason));
            listedRunning = record->isRunning();
        }
        setSimulatorStarting(udid, true);
    });
    // The record of an emulator out of the list (removed, then shut down)
    // may still read running, and a start left out on its word would wait
    // for a boot nobody began: the list is read afresh first.
    if (listedRunning) {
        registry_->reloadEmulators();
        MainQueue::sync([&] {
            const auto record = registry_->device(udid);
            listedRunning = record && record->emulator && record->isRunning();
        });
    }
    return ops;
}

bool AppModel::launchUnlessListed(const std::shared_ptr<AndroidLifecycle>& ops, const std::string& udid,
                                  bool listedRunning, bool recordsStart) {
    bool startedNow = false;
    if (!listedRunning) {
        try {
            startedNow = ops->start(udid);
        } catch (...) {
            const auto error = std::current_exception();
            bool quitting = false;
            MainQueue::sync([&] {
                setSimulatorStarting(udid, false);
                quitting = shuttingDown_;
            });
            if (quitting && isCancellation(error)) stopWhatTheQuitCut(ops, udid);
            // The list said it was starting: it says what became of it
            // before the caller hears why.
            if (!isCancellation(error)) registry_->reloadEmulators();
            std::rethrow_exception(error);
        }
        if (startedNow && recordsStart)
            MainQueue::sync([&] {
                auto started = startedHere_.get();
                started[udid] = now();
                setStartedHere(std::move(started));
            });
    }
    registry_->reloadEmulators();
    return startedNow;
}

Task<std::string> AppModel::trackEmulatorBoot(const std::shared_ptr<AndroidLifecycle>& ops, const std::string& udid,
                                              std::weak_ptr<int>& alive) {
    Task<std::string> boot;
    MainQueue::sync([&] {
        alive = lifecycle().alive;
        boot = Task<std::string>::detached([ops, udid] { return ops->waitUntilBooted(udid, emulatorBootTimeout); },
                                           "tolvane.emu-boot");
        emulatorBoots[udid] = boot;
    });
    return boot;
}

void AppModel::dropEmulatorBoot(const std::string& udid, const Task<std::string>& boot) {
    // Later starts replace the entry; each end removes only its own.
    const auto entry = emulatorBoots.find(udid);
    if (entry != emulatorBoots.end() && entry->second.sameTask(boot)) emulatorBoots.erase(entry);
}

void AppModel::watchEmulatorBoot(const std::string& udid, const Task<std::string>& boot, std::weak_ptr<int> alive) {
    // A watcher follows a boot nobody waits for while the model lives.
    Task<>::detached(
        [this, alive, registry = registry_, udid, boot] {
            std::exception_ptr failure;
            try {
                boot.value();
            } catch (...) {
                failure = std::current_exception();
            }
            bool present = true;
            MainQueue::sync([&] {
                if (alive.expired()) {
                    present = false;
                    return;
                }
                if (failure) {
                    setSimulatorStarting(udid, false);
                    if (!isCancellation(failure)) {
                        const auto record = registry_->device(udid);
                        Log::error("[" + (record ? record->logTag() : std::string("emulator")) +
                                   "] didn't finish starting: " + errorDescription(failure));
                        deviceJobs_->setError(displayDescription(failure), std::nullopt);
                    }
                }
                markUsedIfStartedHere(udid);
                dropEmulatorBoot(udid, boot);
            });
            if (present) registry->reloadEmulators();
        },
        "tolvane.emu-watch");
}

void AppModel::awaitEmulatorBoot(const std::shared_ptr<AndroidLifecycle>& ops, const std::string& udid,
                                 const Task<std::string>& boot, const std::weak_ptr<int>& alive, bool startedNow) {
    try {
        // The caller's own cancel (the app quits, or the agent went) ends
        // its wait at once, not when the boot ends minutes later.
        while (!boot.waitFor(bootWaitCheck)) this_task::checkCancellation();
        boot.value();
    } catch (...) {
        const auto error = std::current_exception();
        if (this_task::isCancelled()) {
            bool quitting = false;
            MainQueue::sync([&] { quitting = shuttingDown_; });
            if (!quitting) {
                // The agent went: the boot goes on, followed as one nobody
                // waits for.
                watchEmulatorBoot(udid, boot, alive);
                std::rethrow_exception(error);
            }
            boot.cancel();
            MainQueue::sync([&] {
                setSimulatorStarting(udid, false);
                dropEmulatorBoot(udid, boot);
            });
            if (startedNow) stopWhatTheQuitCut(ops, udid);
            std::rethrow_exception(error);
        }
        std::string name;
        MainQueue::sync([&] {
            setSimulatorStarting(udid, false);
            dropEmulatorBoot(udid, boot);
            markUsedIfStartedHere(udid);
            name = listedName(udid);
        });
        registry_->reloadEmulators();
        if (isCancellation(error))
            throw TolvaneError::localized(LocalizedString("%@ was shut down before it finished starting.", {name}));
        throw;
    }
    MainQueue::sync([&] { dropEmulatorBoot(udid, boot); });
    registry_->reloadEmulators();
    MainQueue::sync([&] { markUsedIfStartedHere(udid); });
}

void AppModel::launchEmulator(const std::string& udid, bool select, bool waitForBoot, bool recordsStart) {
    bool listedRunning = false;
    const auto ops = prepareEmulatorStart(udid, select, listedRunning);
    const bool startedNow = launchUnlessListed(ops, udid, listedRunning, recordsStart);
    std::weak_ptr<int> alive;
    const auto boot = trackEmulatorBoot(ops, udid, alive);
    if (!waitForBoot) return watchEmulatorBoot(udid, boot, alive);
    awaitEmulatorBoot(ops, udid, boot, alive, startedNow);
}

}  // namespace tolvane
