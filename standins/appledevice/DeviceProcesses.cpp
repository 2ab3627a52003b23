/*
 * Keeps the list of the virtual device's processes and a numbered log of starts and ends. One
 * mutex guards the list, the pid counter and the log. Methods that start or end a process edit the
 * list and then call changedLocked under that same lock, so a watcher woken by waitForChange finds
 * both already updated through changesSince. The ended hook is the exception, as kill calls it
 * after letting the lock go.
 */
#include "appledevice/DeviceProcesses.h"

#include <algorithm>

namespace tolvane::appledevice {

namespace {

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The first processes go in without changedLocked, so the count starts at 0 and the log empty.
DeviceProcesses::DeviceProcesses() {
    const auto now = secondsNow();
    auto daemon = [&](const char* name, const char* path) {
        running_.push_back(DeviceProcess{nextPid_, name, path, {}, false, now});
        // launchd gets 1, the next daemon 30, then 31, 32 and 33; launches count on from 300.
        nextPid_ = nextPid_ == 1 ? 30 : nextPid_ + 1;
    };
    daemon("launchd", "/sbin/launchd");
    daemon("SpringBoard", "/System/Library/CoreServices/SpringBoard.app/SpringBoard");
    daemon("backboardd", "/usr/libexec/backboardd");
    daemon("lockdownd", "/usr/libexec/lockdownd");
    daemon("remoted", "/usr/libexec/remoted");
    nextPid_ = 300;
}

std::uint32_t DeviceProcesses::launch(const std::string& bundleId, const std::string& name, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& process : running_)
        if (process.bundleIdentifier == bundleId) return process.pid;
    auto executable = name;
    if (executable.empty()) {
        // "com.vantorel.tolvane.testapp" gives "testapp"; an identifier without a dot is used
        // whole.
        const auto dot = bundleId.rfind('.');
        executable = dot == std::string::npos ? bundleId : bundleId.substr(dot + 1);
    }
    DeviceProcess process{nextPid_++, executable,
                          !path.empty() ? path
                                        : "/private/var/containers/Bundle/Application/" + bundleId + "/" + executable +
                                              ".app/" + executable,
                          bundleId, true, secondsNow()};
    running_.push_back(process);
    changedLocked(process, true);
    return process.pid;
}

bool DeviceProcesses::kill(std::uint32_t pid) {
    DeviceProcess ended;
    std::function<void(const DeviceProcess&)> hook;
    {
        std::lock_guard lock(mutex_);
        if (pid == 1) return false;
        // Process 1 was refused above, before the search, so signal can't end it either.
        const auto found = std::find_if(running_.begin(), running_.end(), [&](const auto& p) { return p.pid == pid; });
        if (found == running_.end()) return false;
        ended = *found;
        running_.erase(found);
        changedLocked(ended, false);
        hook = endedHook_;
    }
    // The hook runs on copies with the lock released, so it may call back into this list.
    if (hook) hook(ended);
    return true;
}

bool DeviceProcesses::signal(std::uint32_t pid, std::int64_t signal) {
    // 9 and 15 end a process; 0, negative numbers, 16 to 23, 28, 29 and those above 31 only check
    // that it exists. No lock is taken here, because kill and process each take the mutex, which
    // isn't recursive.
    const bool ends = signal > 0 && signal <= 31 && !(signal >= 16 && signal <= 23) && signal != 28 && signal != 29;
    return ends ? kill(pid) : process(pid).has_value();
}

void DeviceProcesses::setEndedHook(std::function<void(const DeviceProcess&)> hook) {
    std::lock_guard lock(mutex_);
    endedHook_ = std::move(hook);
}

void DeviceProcesses::changedLocked(const DeviceProcess& process, bool started) {
    // What a slow watcher can still catch up on.
    constexpr std::size_t kept = 512;
    // The caller holds the mutex, so the count and the log move together. After 600 changes the
    // log holds 89 to 600, and a watcher that last saw 50 misses 51 to 88.
    ++generation_;
    changes_.push_back(ProcessChange{generation_, process, started});
    if (changes_.size() > kept) changes_.pop_front();
    changed_.notify_all();
}

std::vector<ProcessChange> DeviceProcesses::changesSince(std::uint64_t seen) const {
    std::lock_guard lock(mutex_);
    std::vector<ProcessChange> after;
    for (const auto& change : changes_)
        if (change.generation > seen) after.push_back(change);
    return after;
}

std::uint32_t DeviceProcesses::startDaemon(const std::string& name, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& process : running_)
        if (process.bundleIdentifier.empty() && process.name == name) return process.pid;
    DeviceProcess process{nextPid_++, name, path, {}, false, secondsNow()};
    running_.push_back(process);
    changedLocked(process, true);
    return process.pid;
}

std::optional<std::uint32_t> DeviceProcesses::restartDaemon(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(running_.begin(), running_.end(),
                                    [&](const auto& p) { return p.bundleIdentifier.empty() && p.name == name; });
    if (found == running_.end() || found->pid == 1) return std::nullopt;
    // Copied before the erase, which invalidates the iterator.
    const DeviceProcess ended = *found;
    running_.erase(found);
    DeviceProcess again = ended;
    again.pid = nextPid_++;
    again.startDate = secondsNow();
    running_.push_back(again);
    // Two changes are logged, the end first, so the count rises by 2.
    changedLocked(ended, false);
    changedLocked(again, true);
    return again.pid;
}

std::vector<DeviceProcess> DeviceProcesses::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::optional<DeviceProcess> DeviceProcesses::process(std::uint32_t pid) const {
    std::lock_guard lock(mutex_);
    for (const auto& process : running_)
        if (process.pid == pid) return process;
    return std::nullopt;
}

std::optional<std::uint32_t> DeviceProcesses::pidOf(const std::string& bundleId) const {
    std::lock_guard lock(mutex_);
    // Daemons have an empty identifier, so without the check an empty argument would find launchd.
    for (const auto& process : running_)
        if (!bundleId.empty() && process.bundleIdentifier == bundleId) return process.pid;
    return std::nullopt;
}

std::uint64_t DeviceProcesses::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t DeviceProcesses::waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns at once when the count is already past `seen`; after a timeout the result is not
    // above `seen`.
    changed_.wait_for(lock, timeout, [&] { return generation_ > seen; });
    return generation_;
}

}  // namespace tolvane::appledevice
