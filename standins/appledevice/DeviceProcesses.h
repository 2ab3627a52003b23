#pragma once
// The virtual iPhone's running processes: a few system daemons that are
// always there, and the apps that have been opened, each with a process id
// of its own. Opening an app that already runs keeps its process; killing a
// process takes it off the list. Safe from any thread.
//
//   auto pid = state.processes().launch("com.vantorel.tolvane.testapp");
//   state.processes().kill(pid);
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::appledevice {

struct DeviceProcess {
    std::uint32_t pid = 0;
    // The executable's name ("SpringBoard", "Safari").
    std::string name;
    // The executable's full path on the device.
    std::string executablePath;
    // Empty for a daemon.
    std::string bundleIdentifier;
    bool isApplication = false;
    // When it started, seconds since 1970.
    double startDate = 0;
    bool operator==(const DeviceProcess&) const = default;
};

// A process that started or ended, with the count of launches and kills
// it made.
struct ProcessChange {
    std::uint64_t generation = 0;
    DeviceProcess process;
    bool started = false;
    bool operator==(const ProcessChange&) const = default;
};

class DeviceProcesses {
  public:
    DeviceProcesses();

    // Starts the app's process unless it already runs; its process id. The
    // name is the executable's (the bundle identifier's last part when
    // none is given), and the path where it lies (in a container of the
    // bundle identifier's when none is given).
    std::uint32_t launch(const std::string& bundleId, const std::string& name = {}, const std::string& path = {});
    // Ends the process; false when no process has that id. Process 1 (launchd)
    // can't be ended.
    bool kill(std::uint32_t pid);
    // Sends the signal (the device's numbering) to the process: one whose
    // default action ends a process ends it; the rest (0, which only asks,
    // stop, continue, child, window and the like) leave it running. False
    // when no process has that id or it can't be ended.
    bool signal(std::uint32_t pid, std::int64_t signal);
    // Told of each process that ended, after it is off the list (never
    // under this list's lock).
    void setEndedHook(std::function<void(const DeviceProcess&)> hook);
    // Starts a daemon (no bundle) at that path unless one of that name runs;
    // its process id.
    std::uint32_t startDaemon(const std::string& name, const std::string& path);
    // Starts a running daemon again under a new process id, as launchd does
    // when it is told to; its new id, or nothing when no daemon has the name.
    std::optional<std::uint32_t> restartDaemon(const std::string& name);

    // Every running process, in the order they started.
    std::vector<DeviceProcess> running() const;
    std::optional<DeviceProcess> process(std::uint32_t pid) const;
    // The running process of an app.
    std::optional<std::uint32_t> pidOf(const std::string& bundleId) const;

    // Counts the launches and kills.
    std::uint64_t generation() const;
    // Waits until the count passes `seen` or `timeout` passes; the count then.
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;
    // The launches and kills that made the count pass `seen`, oldest first
    // (only the latest few hundred are kept).
    std::vector<ProcessChange> changesSince(std::uint64_t seen) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<DeviceProcess> running_;
    std::uint32_t nextPid_ = 1;
    std::uint64_t generation_ = 0;
    std::deque<ProcessChange> changes_;
    std::function<void(const DeviceProcess&)> endedHook_;
    void changedLocked(const DeviceProcess& process, bool started);
};

}  // namespace tolvane::appledevice
