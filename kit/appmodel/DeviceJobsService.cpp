/*
 * Runs blocking device work on tasks of its own and brings each failure back to the main thread,
 * where it becomes a log line and the banner's text. Starting and shutting down a virtual device
 * both go through run, which counts a job before it is spawned and uncounts it as it ends.
 * awaitJobs watches that same count while it keeps the main queue moving.
 */
#include "appmodel/DeviceJobsService.h"

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

DeviceJobsService::DeviceJobsService(Needs needs) : needs_(std::move(needs)) {}

void DeviceJobsService::setError(std::optional<std::string> message, std::optional<std::string> title) {
    // The heading goes first, so whoever is told of the new message already finds its own heading
    // beside it.
    errorTitle_.value_.set(std::move(title));
    error_.value_.set(std::move(message));
}

void DeviceJobsService::run(const std::optional<DeviceRecord>& device, const std::optional<std::string>& title,
                            std::function<void()> job) {
    std::weak_ptr<int> alive = alive_;
    const auto tag = device ? std::optional<std::string>(device->logTag()) : std::nullopt;
    auto running = running_;
    // Counted before the spawn, so an awaitJobs called right after run can't miss a job that
    // hasn't begun.
    ++*running;
    Task<>::spawn(
        [this, alive, tag, title, job = std::move(job), running] {
            // The model's last use is the end of this job: from then on it may go.
            struct Ended {
                // The task's own share of the count, so the decrement stays valid for a job that
                // outlasts the grace period and the service.
                std::shared_ptr<std::atomic<int>> running;
                ~Ended() { --*running; }
            } ended{running};
            try {
                job();
            } catch (...) {
                const auto error = std::current_exception();
                // Waits for the main thread while the job is still counted, so awaitJobs doesn't
                // return between a failure and its banner.
                MainQueue::sync([&] {
                    if (alive.expired()) return;
                    Log::error((tag ? "[" + *tag + "] " : std::string("simulator: ")) + errorDescription(error));
                    setError(displayDescription(error), title);
                });
            }
        },
        "tolvane.device-job");
}

void DeviceJobsService::awaitJobs() {
    const auto running = running_;
    if (*running == 0) return;
    // Their work on the main queue runs meanwhile, or they would wait for
    // the very thread that waits for them.
    if (!MainQueue::runUntil([&] { return *running == 0; }, grace))
        Log::error(fmt::format("{} virtual-device jobs still running as the app model goes", running->load()));
}

void DeviceJobsService::startVirtualDevice(const std::string& udid) {
    const auto record = needs_.registry->device(udid);
    bool emulator = record && record->isEmulator();
    // An emulator the registry has no record of is still recognised by its AVD name in the Android
    // list; whatever is found in neither place is started as a simulator.
    if (!emulator)
        for (const auto& listed : needs_.registry->androidList().emulators)
            if (listed.avdName == udid) emulator = true;
    run(std::nullopt, std::nullopt, [this, udid, emulator] {
        if (emulator)
            needs_.startEmulator(udid);
        else
            needs_.startSimulator(udid);
    });
}

void DeviceJobsService::shutDownVirtualDevice(const std::string& udid) {
    const auto record = needs_.registry->device(udid);
    const bool emulator = record && record->isEmulator();
    run(std::nullopt, std::nullopt, [this, udid, emulator] {
        MainQueue::sync([&] {
            if (needs_.featureUsed) needs_.featureUsed(emulator ? "shut_down_emulator" : "shut_down_simulator");
        });
        if (emulator)
            needs_.shutDownEmulator(udid);
        else
            needs_.shutDownSimulator(udid);
    });
}

}  // namespace tolvane
