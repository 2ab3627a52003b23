#pragma once
// The views' virtual-device work: one job runner whose failures are logged
// and shown in the virtual-device error banner, the banner itself (its
// message and heading), and the views' start and shutdown of a simulator or
// an emulator, which choose between the two as the registry and the Android
// list say. Owns the banner and the count of jobs still running; the model
// waits for them as it goes, since each job may use it to its end. Lives on
// the main thread; the jobs run on tasks of their own.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appmodel/ModelProperty.h"

namespace tolvane {

class DeviceRegistry;
struct DeviceRecord;

class DeviceJobsService {
public:
    // What the service needs from the rest of the app.
    struct Needs {
        // Says whether a device is an emulator.
        std::shared_ptr<DeviceRegistry> registry;
        // Told the name of a feature the user starts ("shut_down_emulator").
        std::function<void(const std::string&)> featureUsed;
        // Start the simulator or emulator for the user (its mirror asked
        // for, and it selected) and shut it down. Called off the main
        // thread; they block and throw.
        std::function<void(const std::string&)> startEmulator;
        std::function<void(const std::string&)> startSimulator;
        std::function<void(const std::string&)> shutDownEmulator;
        std::function<void(const std::string&)> shutDownSimulator;
    };

    explicit DeviceJobsService(Needs needs);
    DeviceJobsService(const DeviceJobsService&) = delete;
    DeviceJobsService& operator=(const DeviceJobsService&) = delete;

    // The message and heading of the virtual-device error banner.
    const ModelProperty<std::optional<std::string>>& error() const { return error_; }
    const ModelProperty<std::optional<std::string>>& errorTitle() const { return errorTitle_; }
    void setError(std::optional<std::string> message, std::optional<std::string> title);
    // Runs `job` on a task of its own and returns at once; a failure is
    // logged (tagged with the device when given) and shown in the banner
    // under `title`.
    void run(const std::optional<DeviceRecord>& device, const std::optional<std::string>& title,
             std::function<void()> job);
    // How long the model's end waits for the jobs still running.
    static constexpr std::chrono::seconds grace{30};
    // Waits, running the main queue's work, until no job runs (at most grace).
    void awaitJobs();
    // The views' start and shutdown of a simulator or an emulator, as jobs.
    void startVirtualDevice(const std::string& udid);
    void shutDownVirtualDevice(const std::string& udid);

private:
    Needs needs_;
    // Held only here: a failure reaches the banner only while it holds.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Jobs still running; they hold the count itself.
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
    ModelProperty<std::optional<std::string>> error_;
    ModelProperty<std::optional<std::string>> errorTitle_;
};

}  // namespace tolvane
