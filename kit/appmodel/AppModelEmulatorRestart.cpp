// Restarting a slow-mirroring emulator once for a 60 fps mirror, and the
// user's adb restart.
#include <algorithm>
#include <chrono>

#include "android/AndroidLifecycle.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/DeviceJobsService.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

bool restartCancelled(const std::exception_ptr& error) {
    return this_task::isCancelled() || isCancellation(error);
}

// Reads of the list after an adb restart until every running emulator is
// in adb again.
constexpr int adbRestartReads = 10;
constexpr std::chrono::milliseconds adbRestartPause{500};

}  // namespace

std::optional<Task<>> AppModel::restartEmulatorForSpeed(const DeviceRecord& device) {
    const auto& udid = device.udid.text();
    if (auto running = emulatorRestarts.find(udid); running != emulatorRestarts.end()) return running->second;
    // An emulator that something else started (Android Studio, a shell, an
    // earlier session of the user's) is that one's to end: its mirror stays
    // as fast as it runs.
    if (!device.emulator || !device.emulator->slowMirror || !device.isConnected() || restartedForSpeed.contains(udid) ||
        stoppedUDIDs_.get().contains(udid) || shuttingDown_ || !startedHere_.get().contains(udid))
        return std::nullopt;
    restartedForSpeed.insert(udid);
    Log::info("[" + device.logTag() + "] starting it again for a 60 fps mirror: " + *device.emulator->slowMirror);
    const auto serial = device.androidSerial();
    std::weak_ptr<int> alive = lifecycle().alive;
    auto restart = Task<>::spawn(
        [this, alive, registry = registry_, udid, serial, record = device] {
            bool gone = false;
            bool startedByApp = false;
            std::shared_ptr<AndroidLifecycle> ops;
            MainQueue::sync([&] {
                gone = alive.expired();
                if (gone) return;
                startedByApp = startedHere_.get().contains(udid);
                ops = emulators;
            });
            if (gone) return;
            try {
                if (!ops)
                    throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                                  ToolErrorCode::unsupported, false);
                ops->shutdown(udid, serial);
                MainQueue::sync([&] {
                    if (alive.expired()) throw CancellationError();
                    setSimulatorStarting(udid, true);
                    if (startedByApp) {
                        auto started = startedHere_.get();
                        started[udid] = now();
                        setStartedHere(std::move(started));
                    }
                });
                registry->reloadEmulators();
                this_task::checkCancellation();
                MainQueue::sync([&] {
                    if (alive.expired()) throw CancellationError();
                });
                launchEmulator(udid, false, true, startedByApp);
                MainQueue::sync([&] {
                    if (alive.expired()) return;
                    emulatorRestarts.erase(udid);
                    emulatorRestartsChanged.emit();
                    reconcileDevices();
                });
            } catch (...) {
                const auto error = std::current_exception();
                const bool cancelled = restartCancelled(error);
                MainQueue::sync([&] {
                    if (alive.expired()) return;
                    setSimulatorStarting(udid, false);
                    if (!cancelled) {
                        Log::error("[" + record.logTag() + "] couldn't start it again: " + errorDescription(error));
                        deviceJobs_->setError(displayDescription(error), std::nullopt);
                    }
                    emulatorRestarts.erase(udid);
                    emulatorRestartsChanged.emit();
                    reconcileDevices();
                });
                if (cancelled) throw CancellationError();
                throw;
            }
        },
        "tolvane.emu-restart");
    emulatorRestarts[udid] = restart;
    emulatorRestartsChanged.emit();
    return restart;
}

std::optional<DeviceRecord> AppModel::awaitSpeedRestart(const DeviceRecord& device, const Task<>& restart) {
    try {
        restart.value();
    } catch (const CancellationError&) {
        throw TolvaneError(device.name + " was shut down while it started again.");
    }
    std::optional<DeviceRecord> fresh;
    MainQueue::sync([&] { fresh = registry_->device(device.udid.text()); });
    return fresh;
}

void AppModel::restartADB() {
    if (restartingADB_.get()) return;
    restartingADB_.value_.set(true);
    deviceJobs_->run(std::nullopt, Localization::lookup("Couldn't Restart adb"), [this] {
        Log::info("adb: restarting its server (Restart adb)");
        std::shared_ptr<AndroidLifecycle> ops;
        std::shared_ptr<Clock> clock;
        MainQueue::sync([&] {
            ops = emulators;
            clock = clock_;
        });
        // The flag falls whichever way the restart ends.
        struct Done {
            AppModel* model;
            ~Done() {
                MainQueue::sync([&] { model->restartingADB_.value_.set(false); });
            }
        } done{this};
        if (!ops)
            throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                          ToolErrorCode::unsupported, false);
        ops->restartADB();
        for (int read = 0; read < adbRestartReads; ++read) {
            registry_->reloadEmulators();
            bool missing = false;
            MainQueue::sync([&] {
                const auto& devices = registry_->devices();
                missing = std::any_of(devices.begin(), devices.end(), [](const DeviceRecord& record) {
                    return record.emulator && record.emulator->notInADB;
                });
            });
            if (!missing) break;
            clock->sleep(adbRestartPause);
        }
    });
}

}  // namespace tolvane
