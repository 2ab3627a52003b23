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

void AppModel::launchEmulator(const std::string& udid, bool select, bool waitForBoot, bool recordsStart) {
    std::shared_ptr<AndroidLifecycle> ops;
    bool listedRunning = false;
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
            listedRunning = record->emulator->state != AndroidEmulator::State::shutdown;
        }
        setSimulatorStarting(udid, true);
    });

    // A start the quit cut short stops the emulator it launched: with the
    // app gone nothing would watch it, stop it when idle or tell the agent
    // it runs. The stop runs apart from the cancelled call, which waits for
    // it.
    auto stopWhatTheQuitCut = [ops, udid] {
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
    };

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
            if (quitting && isCancellation(error)) stopWhatTheQuitCut();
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

    Task<std::string> boot;
    std::weak_ptr<int> alive;
    MainQueue::sync([&] {
        alive = lifecycle().alive;
        boot = Task<std::string>::detached([ops, udid] { return ops->waitUntilBooted(udid, emulatorBootTimeout); },
                                           "tolvane.emu-boot");
        emulatorBoots[udid] = boot;
    });
    // Later starts replace the entry; each end removes only its own.
    auto dropOwnBoot = [this, udid, boot] {
        const auto entry = emulatorBoots.find(udid);
        if (entry != emulatorBoots.end() && entry->second.sameTask(boot)) emulatorBoots.erase(entry);
    };
    // A watcher follows a boot nobody waits for while the model lives.
    auto watchBoot = [this, alive, udid, boot, dropOwnBoot] {
        Task<>::detached(
            [this, alive, registry = registry_, udid, boot, dropOwnBoot] {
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
                    dropOwnBoot();
                });
                if (present) registry->reloadEmulators();
            },
            "tolvane.emu-watch");
    };

    if (!waitForBoot) return watchBoot();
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
                watchBoot();
                std::rethrow_exception(error);
            }
            boot.cancel();
            MainQueue::sync([&] {
                setSimulatorStarting(udid, false);
                dropOwnBoot();
            });
            if (startedNow) stopWhatTheQuitCut();
            std::rethrow_exception(error);
        }
        std::string name;
        MainQueue::sync([&] {
            setSimulatorStarting(udid, false);
            dropOwnBoot();
            markUsedIfStartedHere(udid);
            name = listedName(udid);
        });
        if (isCancellation(error))
            throw TolvaneError::localized(LocalizedString("%@ was shut down before it finished starting.", {name}));
        throw;
    }
    MainQueue::sync(dropOwnBoot);
    registry_->reloadEmulators();
    MainQueue::sync([&] { markUsedIfStartedHere(udid); });
}

}  // namespace tolvane
