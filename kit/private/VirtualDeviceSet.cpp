#include "private/VirtualDeviceSet.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Paths.h"
#include "logging/Log.h"
#include "platform/ProcessList.h"
#include "private/VirtualSimDevice.h"
#include "foundation/ThreadStart.h"

namespace tolvane::priv {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, DeviceState>, 5> stateTexts{{
    {"Creating", DeviceState::creating},
    {"Shutdown", DeviceState::shutdown},
    {"Booting", DeviceState::booting},
    {"Booted", DeviceState::booted},
    {"Shutting Down", DeviceState::shuttingDown},
}};

// A file the stand-in replaces whole; a read that doesn't parse (caught
// between two writers' renames, or cut short) is tried again a few times.
std::optional<nlohmann::json> readReplacedJson(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto contents = paths::readContents(path);
        if (!contents) return std::nullopt;
        auto value = readJson(*contents);
        if (!value.is_discarded()) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

// What the notifications are computed from: the devices' names and states,
// the pairs and the runtimes.
struct SetSnapshot {
    std::map<std::string, SimulatorRecord> devices;
    std::set<std::string> pairs;
    std::optional<std::string> runtimes;
};

std::vector<std::string> deviceFolderNames(const fs::path& home) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "devices", ec)) {
        auto name = entry.path().filename().string();
        if (Uuid::parse(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

SetSnapshot takeSnapshot(const fs::path& home) {
    SetSnapshot snapshot;
    for (const auto& name : deviceFolderNames(home)) {
        if (auto record = readSimulatorRecord(home / "devices" / name))
            snapshot.devices[record->udid] = *record;
    }
    if (auto pairs = readReplacedJson(home / "pairs.json"); pairs && pairs->is_object()) {
        for (const auto& [pair, members] : pairs->items()) snapshot.pairs.insert(pair);
    }
    snapshot.runtimes = paths::readContents(home / "runtimes.json");
    return snapshot;
}

// The program that plays a booted device, as the stand-in records it in the
// device's runtime folder: its id and its start in clock ticks.
struct DeviceProgram {
    std::int32_t pid = 0;
    std::uint64_t started = 0;
    bool operator==(const DeviceProgram&) const = default;
};

std::optional<DeviceProgram> recordedProgram(const fs::path& deviceFolder) {
    auto value = readReplacedJson(deviceFolder / "runtime" / "simdevice.json");
    if (!value || !value->is_object()) return std::nullopt;
    const auto pid = value->find("pid");
    const auto started = value->find("started");
    if (pid == value->end() || !pid->is_number_integer() || started == value->end() || !started->is_number_unsigned())
        return std::nullopt;
    return DeviceProgram{pid->get<std::int32_t>(), started->get<std::uint64_t>()};
}

bool programRuns(const DeviceProgram& program) {
    const auto start = ProcessList::machine().start(program.pid);
    return start && start->ticks == program.started;
}

// syscall: glibc 2.36 declares pidfd_open without C linkage for C++.
int openProcessHandle(std::int32_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

XpcValue deviceNotification(const char* name, const std::string& udid) {
    return XpcValue::dictionary(
        {{"notification", XpcValue::string(name)}, {"device", XpcValue::string(udid)}});
}

XpcValue pairNotification(const char* name, const std::string& pair) {
    return XpcValue::dictionary({{"notification", XpcValue::string(name)}, {"pair", XpcValue::string(pair)}});
}

std::vector<XpcValue> setChanges(const SetSnapshot& before, const SetSnapshot& after) {
    std::vector<XpcValue> changes;
    for (const auto& [udid, record] : before.devices) {
        if (!after.devices.contains(udid)) changes.push_back(deviceNotification("device_removed", udid));
    }
    for (const auto& [udid, record] : after.devices) {
        auto old = before.devices.find(udid);
        if (old == before.devices.end()) {
            changes.push_back(deviceNotification("device_added", udid));
            continue;
        }
        if (old->second.name != record.name) changes.push_back(deviceNotification("device_renamed", udid));
        if (old->second.state != record.state) changes.push_back(deviceNotification("device_state", udid));
    }
    for (const auto& pair : before.pairs) {
        if (!after.pairs.contains(pair)) changes.push_back(pairNotification("device_pair_removed", pair));
    }
    for (const auto& pair : after.pairs) {
        if (!before.pairs.contains(pair)) changes.push_back(pairNotification("device_pair_added", pair));
    }
    if (before.runtimes != after.runtimes) {
        changes.push_back(
            XpcValue::dictionary({{"notification", XpcValue::string("availableDevices_changed")}}));
    }
    return changes;
}

constexpr auto pollingInterval = std::chrono::milliseconds(250);

}  // namespace

std::optional<SimulatorRecord> readSimulatorRecord(const fs::path& deviceFolder) {
    auto value = readReplacedJson(deviceFolder / "device.json");
    if (!value || !value->is_object()) return std::nullopt;
    SimulatorRecord record{jsonmember::text(*value, "udid").value_or(""),
                           jsonmember::text(*value, "name").value_or(""),
                           jsonmember::text(*value, "state").value_or("")};
    if (record.udid != deviceFolder.filename().string()) return std::nullopt;
    if (record.state.empty()) record.state = "Shutdown";
    // A simulator whose program ended (killed, crashed) is shut down, as the
    // platform reports one that crashed, whatever its record still says.
    if (record.state == "Booted") {
        const auto program = recordedProgram(deviceFolder);
        if (!program || !programRuns(*program)) record.state = "Shutdown";
    }
    return record;
}

DeviceState deviceStateFromText(std::string_view text) {
    for (const auto& [name, state] : stateTexts) {
        if (name == text) return state;
    }
    return DeviceState::shutdown;
}

// Looks at the home after every change inotify reports (or every quarter
// second when polling) and hands on what changed since the last look.
class DeviceSetWatcher {
  public:
    DeviceSetWatcher(fs::path home, VirtualDeviceSet::Watching watching,
                     std::function<void(const std::vector<XpcValue>&)> deliver)
        : home_(std::move(home)), deliver_(std::move(deliver)) {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (watching == VirtualDeviceSet::Watching::inotify) {
            inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            if (inotifyFd_ < 0) Log::error("simulator set: no inotify, looking every 250 ms instead");
        }
        watchFolders();
        snapshot_ = takeSnapshot(home_);
        watchPrograms();
        thread_ = OwnThread([this] { run(); });
    }

    ~DeviceSetWatcher() {
        stopping_ = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        for (const auto& [udid, watched] : programs_) ::close(watched.fd);
        if (inotifyFd_ >= 0) ::close(inotifyFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
    }

  private:
    // Watches the home, devices/ and every device folder; true when the
    // home itself is watched (so that later folders are seen to come).
    void watchFolders() {
        if (inotifyFd_ < 0) return;
        constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        homeWatched_ = ::inotify_add_watch(inotifyFd_, home_.c_str(), folderEvents | IN_ONLYDIR) >= 0;
        ::inotify_add_watch(inotifyFd_, (home_ / "devices").c_str(), folderEvents | IN_ONLYDIR);
        for (const auto& name : deviceFolderNames(home_)) {
            ::inotify_add_watch(inotifyFd_, (home_ / "devices" / name).c_str(), IN_MOVED_TO | IN_ONLYDIR);
        }
    }

    // Whether the events read name something the snapshot holds.
    bool drainEvents() {
        bool relevant = false;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            auto got = ::read(inotifyFd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
                // Temporary files of the stand-in's writes and its log and
                // lock come and go without changing the set.
                if ((event->mask & IN_Q_OVERFLOW) || name == "devices" || name == "device.json" ||
                    name == "pairs.json" || name == "runtimes.json" || Uuid::parse(name))
                    relevant = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return relevant;
    }

    // Holds a process handle on the program of every booted device of the
    // snapshot: a program's end changes no file, and its handle is what
    // tells of it. A program that ended before its handle was had makes the
    // next look come at once.
    void watchPrograms() {
        std::map<std::string, WatchedProgram> kept;
        for (const auto& [udid, record] : snapshot_.devices) {
            if (record.state != "Booted") continue;
            const auto program = recordedProgram(home_ / "devices" / udid);
            if (!program) continue;
            if (auto old = programs_.find(udid); old != programs_.end() && old->second.program == *program) {
                kept.emplace(udid, old->second);
                programs_.erase(old);
                continue;
            }
            const int fd = openProcessHandle(program->pid);
            if (fd >= 0 && programRuns(*program)) {
                kept.emplace(udid, WatchedProgram{*program, fd});
                continue;
            }
            if (fd >= 0) ::close(fd);
            lookAgain_ = true;
        }
        for (const auto& [udid, watched] : programs_) ::close(watched.fd);
        programs_ = std::move(kept);
    }

    void run() {
        setCurrentThreadName("tolvane.simulators.watch");
        while (!stopping_) {
            const bool inotifyWorks = inotifyFd_ >= 0 && homeWatched_;
            std::vector<pollfd> fds{pollfd{stopFd_, POLLIN, 0}};
            if (inotifyFd_ >= 0) fds.push_back(pollfd{inotifyFd_, POLLIN, 0});
            const std::size_t firstProgram = fds.size();
            for (const auto& [udid, watched] : programs_) fds.push_back(pollfd{watched.fd, POLLIN, 0});
            const int timeout = std::exchange(lookAgain_, false) ? 0
                                : inotifyWorks                   ? -1
                                                                 : static_cast<int>(pollingInterval.count());
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
            if (stopping_ || (fds[0].revents & POLLIN)) break;
            const bool programEnded = std::any_of(fds.begin() + static_cast<std::ptrdiff_t>(firstProgram), fds.end(),
                                                  [](const pollfd& fd) { return fd.revents != 0; });
            const bool inotifyReady = inotifyFd_ >= 0 && (fds[1].revents & POLLIN);
            if (inotifyReady && !drainEvents() && !programEnded) continue;
            watchFolders();
            auto now = takeSnapshot(home_);
            auto changes = setChanges(snapshot_, now);
            snapshot_ = std::move(now);
            watchPrograms();
            if (!changes.empty()) deliver_(changes);
        }
    }

    fs::path home_;
    std::function<void(const std::vector<XpcValue>&)> deliver_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    bool homeWatched_ = false;
    std::atomic<bool> stopping_{false};
    SetSnapshot snapshot_;
    struct WatchedProgram {
        DeviceProgram program;
        int fd = -1;
    };
    std::map<std::string, WatchedProgram> programs_;  // by UDID; touched by the watching thread only
    bool lookAgain_ = false;
    OwnThread thread_;
};

struct VirtualDeviceSet::Registration {
    std::shared_ptr<DispatchQueue> queue;
    std::function<void(const XpcValue&)> handler;
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
};

VirtualDeviceSet::VirtualDeviceSet(fs::path home, Watching watching)
    : home_(std::move(home)), watching_(watching) {}

VirtualDeviceSet::~VirtualDeviceSet() {
    std::unique_ptr<DeviceSetWatcher> watcher;
    {
        std::lock_guard guard(mutex_);
        watcher = std::move(watcher_);
    }
}

std::vector<std::shared_ptr<Device>> VirtualDeviceSet::devices() {
    std::vector<std::shared_ptr<Device>> list;
    for (const auto& name : deviceFolderNames(home_)) {
        auto folder = home_ / "devices" / name;
        if (!readSimulatorRecord(folder)) continue;
        list.push_back(std::make_shared<VirtualSimDevice>(folder, *Uuid::parse(name)));
    }
    return list;
}

std::uint64_t VirtualDeviceSet::registerNotificationHandler(std::shared_ptr<DispatchQueue> queue,
                                                            std::function<void(const XpcValue&)> handler) {
    std::lock_guard guard(mutex_);
    const auto token = nextToken_++;
    handlers_[token] = std::make_shared<Registration>(Registration{std::move(queue), std::move(handler)});
    if (!watcher_) {
        watcher_ = std::make_unique<DeviceSetWatcher>(
            home_, watching_, [this](const std::vector<XpcValue>& notifications) { deliver(notifications); });
    }
    return token;
}

void VirtualDeviceSet::unregisterNotificationHandler(std::uint64_t token) {
    std::unique_ptr<DeviceSetWatcher> idle;
    {
        std::lock_guard guard(mutex_);
        auto found = handlers_.find(token);
        if (found == handlers_.end()) return;
        *found->second->live = false;
        handlers_.erase(found);
        if (handlers_.empty()) idle = std::move(watcher_);
    }
    // Stopped outside the lock: its thread may be delivering, which takes it.
}

void VirtualDeviceSet::deliver(const std::vector<XpcValue>& notifications) {
    std::lock_guard guard(mutex_);
    for (const auto& [token, registration] : handlers_) {
        for (const auto& notification : notifications) {
            // Copied by name: clang 14, which builds the fuzz targets, can't
            // capture a structured binding.
            registration->queue->async([held = registration, notification] {
                if (*held->live) held->handler(notification);
            });
        }
    }
}

}  // namespace tolvane::priv
