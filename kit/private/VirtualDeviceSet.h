#pragma once
// The stand-in's simulators as the platform's device set: each devices/<UDID>/
// folder with a device.json is a device, and changes to the folder (devices
// added, removed, renamed or changing state, pairs and runtimes changed)
// reach registered handlers as notifications, through inotify or, where it
// can't be had, by looking again every quarter second. A booted device whose
// program has ended is shut down, as the platform tells of a simulator that
// crashed: the end of the program is a change of its state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "private/SimPlatform.h"

namespace tolvane::priv {

// One simulator as its device.json says, read without the stand-in's lock
// (its files are written under a temporary name and renamed into place);
// "Booted" only while the program recorded in its runtime folder runs.
struct SimulatorRecord {
    std::string udid;
    std::string name;
    std::string state;  // the stand-in's text: "Shutdown", "Booted", ...
};
std::optional<SimulatorRecord> readSimulatorRecord(const std::filesystem::path& deviceFolder);
// The platform's number for a state text; Shutdown for a text it doesn't know.
DeviceState deviceStateFromText(std::string_view text);

class DeviceSetWatcher;

class VirtualDeviceSet : public DeviceSet, public std::enable_shared_from_this<VirtualDeviceSet> {
  public:
    enum class Watching { inotify, polling };
    explicit VirtualDeviceSet(std::filesystem::path home, Watching watching = Watching::inotify);
    ~VirtualDeviceSet() override;

    std::vector<std::shared_ptr<Device>> devices() override;
    std::uint64_t registerNotificationHandler(std::shared_ptr<DispatchQueue> queue,
                                              std::function<void(const XpcValue&)> handler) override;
    void unregisterNotificationHandler(std::uint64_t token) override;

    const std::filesystem::path& home() const { return home_; }

  private:
    struct Registration;
    void deliver(const std::vector<XpcValue>& notifications);

    std::filesystem::path home_;
    Watching watching_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Registration>> handlers_;
    std::uint64_t nextToken_ = 1;
    std::unique_ptr<DeviceSetWatcher> watcher_;
};

}  // namespace tolvane::priv
