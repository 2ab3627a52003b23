// The views' virtual-device work: one job runner that shows failures in the
// banner, the start and shutdown actions, and the emulator shutdown.
#include <fmt/format.h>

#include "android/AndroidLifecycle.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

void AppModel::setSimulatorError(std::optional<std::string> message, std::optional<std::string> title) {
    simulatorErrorTitle_.value_.set(std::move(title));
    simulatorError_.value_.set(std::move(message));
}

void AppModel::runDeviceJob(const std::optional<DeviceRecord>& device, const std::optional<std::string>& title,
                            std::function<void()> job) {
    std::weak_ptr<int> alive = lifecycle().alive;
    const auto tag = device ? std::optional<std::string>(device->logTag()) : std::nullopt;
    auto running = lifecycle().runningDeviceJobs;
    ++*running;
    Task<>::spawn(
        [this, alive, tag, title, job = std::move(job), running] {
            // The model's last use is the end of this job: from then on it may go.
            struct Ended {
                std::shared_ptr<std::atomic<int>> running;
                ~Ended() { --*running; }
            } ended{running};
            try {
                job();
            } catch (...) {
                const auto error = std::current_exception();
                MainQueue::sync([&] {
                    if (alive.expired()) return;
                    Log::error((tag ? "[" + *tag + "] " : std::string("simulator: ")) + errorDescription(error));
                    setSimulatorError(displayDescription(error), title);
                });
            }
        },
        "tolvane.device-job");
}

void AppModel::awaitDeviceJobs() {
    if (!lifecycle_) return;
    const auto running = lifecycle_->runningDeviceJobs;
    if (*running == 0) return;
    // Their work on the main queue runs meanwhile, or they would wait for
    // the very thread that waits for them.
    if (!MainQueue::runUntil([&] { return *running == 0; }, deviceJobsGrace))
        Log::error(fmt::format("{} virtual-device jobs still running as the app model goes", running->load()));
}

void AppModel::startVirtualDevice(const std::string& udid) {
    const auto record = registry_->device(udid);
    bool emulator = record && record->isEmulator();
    if (!emulator)
        for (const auto& listed : registry_->androidList().emulators)
            if (listed.avdName == udid) emulator = true;
    runDeviceJob(std::nullopt, std::nullopt, [this, udid, emulator] {
        if (emulator)
            startEmulator(udid, true, false);
        else
            startSimulator(udid, true, false, std::nullopt);
    });
}

void AppModel::shutDownVirtualDevice(const std::string& udid) {
    const auto record = registry_->device(udid);
    const bool emulator = record && record->isEmulator();
    runDeviceJob(std::nullopt, std::nullopt, [this, udid, emulator] {
        MainQueue::sync([&] {
            if (featureUsed) featureUsed(emulator ? "shut_down_emulator" : "shut_down_simulator");
        });
        if (emulator)
            shutDownEmulator(udid);
        else
            shutDownSimulator(udid);
    });
}

void AppModel::shutDownEmulator(const std::string& udid) {
    std::shared_ptr<AndroidLifecycle> ops;
    std::optional<std::string> serial;
    bool stops = false;
    MainQueue::sync([&] {
        // A start under way gives up; a restart takes itself out of the map.
        if (auto boot = emulatorBoots.find(udid); boot != emulatorBoots.end()) {
            boot->second.cancel();
            emulatorBoots.erase(boot);
        }
        if (auto restart = emulatorRestarts.find(udid); restart != emulatorRestarts.end()) restart->second.cancel();
        const auto record = registry_->device(udid);
        const bool running = record && record->emulator && record->emulator->state != AndroidEmulator::State::shutdown;
        if (!running && !simulatorsStarting_.get().contains(udid)) return;
        ops = emulators;
        if (!ops)
            throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                          ToolErrorCode::unsupported, false);
        stops = true;
        simulatorsStopping_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
        stopSession(udid, false);
        if (record) serial = record->androidSerial();
    });
    if (!stops) return;
    try {
        ops->shutdown(udid, serial);
    } catch (...) {
        MainQueue::sync([&] {
            simulatorsStopping_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        });
        throw;
    }
    MainQueue::sync([&] { setSimulatorStarting(udid, false); });
    // The reconciliation ends the stop once the list shows it shut down.
    registry_->reloadEmulators();
}

}  // namespace tolvane
