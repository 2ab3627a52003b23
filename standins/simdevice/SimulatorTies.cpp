/*
 * Keeps a VirtualDevice in step with the JSON files of two folders and with the app processes they
 * name. The constructor sets the device's hooks, reads the files once and starts a thread whose
 * loop, run(), waits in poll on an eventfd, on inotify and on a pidfd for each live app. A file
 * event leads to followAll(), where steps such as followShell() compare a file with the value last
 * handed on and call the device on a difference; a readable pidfd leads to processEnded(). The
 * other way round, a tap on the device queues a simctl command.
 */
#include "SimulatorTies.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "PrivacyDatabase.h"
#include "SystemLanguage.h"
#include "VirtualDevice.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "logging/Log.h"
#include "platform/InstallLayout.h"
#include "platform/Shell.h"
#include "xcrun/AppProcesses.h"
#include "foundation/ThreadStart.h"

namespace tolvane::simdevice {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json fileJson(const fs::path& path) {
    auto contents = paths::readContents(path);
    if (!contents) return nullptr;
    auto value = readJson(*contents);
    // A failed parse arrives as a discarded value, which is not the same as null. Turning it into
    // null leaves callers one case for a missing, unreadable or malformed file, and their
    // is_object() tests take it as nothing recorded.
    return value.is_discarded() ? json(nullptr) : value;
}

// A stand-in app process as processes.json records it.
struct AppRecord {
    // pid and started identify a process together: the system can give a number out again, so an
    // equal pid with another start is a different process.
    long pid = 0;
    unsigned long long started = 0;
    long long launched = 0;  // when it was last brought to the front
    std::string url;         // the last URL it was handed, and when (0: never)
    long long opened = 0;
};

// An app the device follows: its record and a descriptor that becomes
// readable when its process ends (-1 once it has ended).
struct FollowedApp {
    AppRecord record;
    // Owned by the entry in Impl::apps though it is a plain number, so copying the struct doesn't
    // duplicate it. It is closed once, in forget(), in processEnded() or in the destructor.
    int pidfd = -1;
};

// What runtime/location.json simulates, as the device's apps show it: a
// place as "<latitude>, <longitude>", a scenario by its name, a route from
// its first place; none when nothing is simulated.
std::optional<std::string> simulatedLocationText(const json& location) {
    if (!location.is_object()) return std::nullopt;
    auto place = [](const json& latitude, const json& longitude) -> std::optional<std::string> {
        // A member that is missing comes in as null through value()'s default, so it fails here
        // just like one of the wrong type.
        if (!latitude.is_number() || !longitude.is_number()) return std::nullopt;
        return formatDouble(latitude.get<double>(), true) + ", " + formatDouble(longitude.get<double>(), true);
    };
    const auto kind = location.value("kind", std::string());
    if (kind == "coordinate") return place(location.value("latitude", json()), location.value("longitude", json()));
    if (kind == "scenario" && location.contains("name") && location["name"].is_string())
        return location["name"].get<std::string>();
    if (kind == "route" && location.contains("waypoints") && location["waypoints"].is_array() &&
        !location["waypoints"].empty()) {
        const auto& first = location["waypoints"][0];
        // Only the first waypoint counts, and it must be a pair of numbers; otherwise the route
        // falls through to none, even if later waypoints are good.
        if (first.is_array() && first.size() == 2) {
            if (auto from = place(first[0], first[1])) return "Route from " + *from;
        }
    }
    return std::nullopt;
}

// The notification a simulator's shake posts.
constexpr const char* shakeNotification = "com.apple.UIKit.SimulatorShake";

// Calls the kernel directly with no flags; the descriptor is close-on-exec by itself. Gives -1
// when no process has the pid, and otherwise the caller must close it.
int openPidfd(long pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

std::optional<StatusBarOverride> statusBarFrom(const json& settings) {
    if (!settings.is_object() || !settings.contains("statusBar") || !settings["statusBar"].is_object())
        return std::nullopt;
    const auto& bar = settings["statusBar"];
    // Each field is taken only when its type fits, and the others keep the struct's defaults. With
    // {"time": "9:41", "battery-level": "80"} the time is set and the level, being text, is passed
    // over.
    StatusBarOverride shown;
    if (bar.contains("time") && bar["time"].is_string()) shown.time = bar["time"].get<std::string>();
    if (bar.contains("battery-level") && bar["battery-level"].is_number_integer())
        shown.batteryLevel = bar["battery-level"].get<int>();
    if (bar.contains("wifi-strength") && bar["wifi-strength"].is_number_integer())
        shown.wifiBars = bar["wifi-strength"].get<int>();
    if (bar.contains("cellular-strength") && bar["cellular-strength"].is_number_integer())
        shown.cellularBars = bar["cellular-strength"].get<int>();
    if (bar.contains("battery-state") && bar["battery-state"].is_string())
        shown.charging = bar["battery-state"].get<std::string>() == "charging";
    return shown;
}

}  // namespace

struct SimulatorTies::Impl {
    VirtualDevice& device;
    Places places;
    int inotifyFd = -1;
    int wakeFd = -1;
    // Used by the constructor, then by the follower thread, and by the destructor after the join,
    // so one thread at a time touches it and it has no lock.
    std::map<std::string, FollowedApp> apps;
    // 0 while no home process is recorded, which is also what a missing shell.json reads as.
    long shellPid = 0;
    json statusBar;  // the override last handed on (null: none)
    std::optional<std::string> lockRequest;  // the text of runtime/passcode.json last acted on
    // Unset at first, which differs from both true and false, so the first look hands the
    // appearance on whatever it is. assistiveTouch starts as false instead, so a first look that
    // finds it off calls nothing.
    std::optional<bool> dark;  // the appearance last handed on
    bool assistiveTouch = false;  // the switch last handed on
    unsigned long long shakes = 0;  // shake posts seen
    std::optional<std::optional<std::string>> location;  // the simulated location last handed on
    OwnThread thread;
    // Launches through the stand-in wait for it here, not on the device's thread.
    std::unique_ptr<DispatchQueue> launches = std::make_unique<DispatchQueue>("tolvane.simdevice.launch");

    Impl(VirtualDevice& device, Places places) : device(device), places(std::move(places)) {}

    void forget(const std::string& bundleID) {
        auto found = apps.find(bundleID);
        if (found == apps.end()) return;
        // An app whose process ended by itself already has -1 here: processEnded() has closed the
        // descriptor and told the device, so only the entry is left to remove.
        if (found->second.pidfd >= 0) {
            ::close(found->second.pidfd);
            device.terminateApp(bundleID);
        }
        apps.erase(found);
    }

    void followApps() {
        std::map<std::string, AppRecord> now;
        auto saved = fileJson(places.runtime / "processes.json");
        if (saved.is_object()) {
            for (const auto& [bundleID, entry] : saved.items()) {
                if (!entry.is_object()) continue;
                // Members that are absent take the same defaults as AppRecord, so an entry without
                // "opened" counts as never having been handed a URL.
                now[bundleID] = AppRecord{entry.value("pid", 0L), entry.value("started", 0ULL),
                                          entry.value("launched", 0LL), entry.value("url", std::string()),
                                          entry.value("opened", 0LL)};
            }
        }
        // Gone from the record, or another process now: the app ended.
        std::vector<std::string> ended;
        // The names are collected first because forget() erases from the map this loop walks. An
        // app restarted between two looks, say from pid 40 to pid 52, is ended here and then found
        // as new below, so the device sees both steps.
        for (const auto& [bundleID, app] : apps) {
            auto found = now.find(bundleID);
            if (found == now.end() || found->second.pid != app.record.pid ||
                found->second.started != app.record.started)
                ended.push_back(bundleID);
        }
        for (const auto& bundleID : ended) forget(bundleID);
        // New, or brought forward since: the last one launched ends in front.
        struct Launch {
            std::string bundleID;
            AppRecord record;
            bool handedURL = false;
        };
        std::vector<Launch> launched;
        for (const auto& [bundleID, record] : now) {
            auto found = apps.find(bundleID);
            // The launched time alone decides whether a known app is looked at again; an unchanged
            // one keeps its stored record. A URL therefore reaches the device together with a new
            // launched time.
            if (found != apps.end() && found->second.record.launched == record.launched) continue;
            // Compared with the stored record, which is replaced only further down. If launched
            // goes from 5 to 9 while opened stays 5, the app comes forward without its old URL
            // being opened a second time.
            const bool handedURL = record.opened != 0 && (found == apps.end() || record.opened != found->second.record.opened);
            if (found == apps.end()) {
                FollowedApp app{record, -1};
                // Its process must be the recorded one, alive after the
                // descriptor is open; a record of a process that has ended
                // is followed without one.
                int fd = openPidfd(record.pid);
                // Checking before opening would leave a gap in which the process could end and its
                // pid go to another one. An open descriptor stays with the process it was opened
                // for.
                if (fd >= 0 && standin::isAlive(standin::AppProcess{record.pid, record.started}))
                    app.pidfd = fd;
                else if (fd >= 0)
                    ::close(fd);
                found = apps.emplace(bundleID, app).first;
            }
            found->second.record = record;
            // An app without a descriptor stays in the map but is not shown, and a later launched
            // time with the same pid doesn't change that.
            if (found->second.pidfd >= 0) launched.push_back({bundleID, record, handedURL});
        }
        // The map gives the apps by bundle ID, not by time. With com.a launched at 20 and com.b at
        // 10, the sort hands com.b over first, so com.a ends in front.
        std::sort(launched.begin(), launched.end(),
                  [](const Launch& a, const Launch& b) { return a.record.launched < b.record.launched; });
        for (const auto& launch : launched) {
            if (!device.launchApp(launch.bundleID, static_cast<std::int32_t>(launch.record.pid)))
                Log::info(fmt::format("virtual device: {} runs, but no screens show it", launch.bundleID));
            else if (launch.handedURL)
                device.openURL(launch.bundleID, launch.record.url);
        }
    }

    void followShell() {
        auto record = fileJson(places.runtime / "shell.json");
        long pid = record.is_object() ? record.value("pid", 0L) : 0;
        if (pid == shellPid) return;
        // When the record goes away pid is 0, and that is handed on as well. The language is set
        // before the process below, so it is in place when the device learns of the new home
        // process.
        shellPid = pid;
        // A new home process starts in the language the preferences name now.
        device.setLanguage(preferredLanguage(places.data));
        device.setShellProcess(static_cast<std::int32_t>(pid));
    }

    void followStatusBar() {
        auto settings = fileJson(places.deviceFolder / "settings.json");
        json bar = settings.is_object() && settings.contains("statusBar") ? settings["statusBar"] : json(nullptr);
        // The raw JSON is compared, so a change in a key that statusBarFrom() doesn't read also
        // hands the override on again. A removed override compares as null and passes none to the
        // device.
        if (bar == statusBar) return;
        statusBar = bar;
        device.setStatusBarOverride(statusBarFrom(settings));
    }

    // runtime/passcode.json, {"passcode": "<digits>" or null}, written whole
    // by whoever locks the device (tests): every new text of it locks the
    // device with that passcode, or with none. The passcode is never logged.
    void followPasscode() {
        auto text = paths::readContents(places.runtime / "passcode.json");
        // A deleted file leaves lockRequest as it was, so writing the very same text again later
        // doesn't lock the device.
        if (!text || text == lockRequest) return;
        // Remembered before it is checked, so a malformed text is reported once and not again at
        // each later change in the folders.
        lockRequest = text;
        const auto request = readJson(*text);
        if (!request.is_object() || !request.contains("passcode") ||
            !(request["passcode"].is_string() || request["passcode"].is_null())) {
            Log::error("virtual device: passcode.json holds no passcode; the device stays as it is");
            return;
        }
        std::optional<std::string> passcode;
        if (request["passcode"].is_string()) passcode = request["passcode"].get<std::string>();
        // An empty string means the same as null: the device locks without a passcode.
        if (passcode && passcode->empty()) passcode.reset();
        device.lockWithPasscode(std::move(passcode));
        Log::info("virtual device: locked through passcode.json");
    }

    // devicectl keeps the appearance as "userInterfaceStyle"; light unless
    // it says dark.
    void followAppearance() {
        auto settings = fileJson(places.deviceFolder / "settings.json");
        // A missing style comes back as null, which is unequal to "dark" and so counts as light.
        const bool now = settings.is_object() && settings.value("userInterfaceStyle", json()) == "dark";
        if (dark == now) return;
        dark = now;
        device.setDarkMode(now);
    }

    void followAssistiveTouch() {
        auto settings = fileJson(places.deviceFolder / "settings.json");
        const bool on = settings.is_object() && settings.value("assistiveTouch", false) == true;
        if (on == assistiveTouch) return;
        assistiveTouch = on;
        device.setAssistiveTouch(on);
    }

    unsigned long long shakePosts() {
        auto posted = fileJson(places.runtime / "notify.json");
        if (!posted.is_object() || !posted.contains(shakeNotification) || !posted[shakeNotification].is_object())
            return 0;
        // posted is not const, so a missing "posts" is inserted as null and fails the number test
        // below instead of being an invalid access. Zero and negative counts give 0 before the
        // conversion to unsigned.
        const auto& count = posted[shakeNotification]["posts"];
        return count.is_number_integer() && count.get<long long>() > 0 ? count.get<unsigned long long>() : 0;
    }

    void followShakes() {
        const auto posts = shakePosts();
        // The count only moves shakes upward. A jump from 3 to 5 between two looks gives one
        // shake, and a count that falls, as when the file is gone, gives none.
        if (posts <= shakes) return;
        shakes = posts;
        device.shake();
    }

    void followLocation() {
        auto now = simulatedLocationText(fileJson(places.runtime / "location.json"));
        if (location == now) return;
        location = now;
        device.setSimulatedLocation(std::move(now));
    }

    void followAll() {
        followShell();
        followApps();
        followStatusBar();
        followPasscode();
        followAppearance();
        followAssistiveTouch();
        followShakes();
        followLocation();
    }

    // An app's process ended on its own.
    void processEnded(int fd) {
        for (auto& [bundleID, app] : apps) {
            if (app.pidfd != fd) continue;
            ::close(fd);
            // With -1 run() stops polling the ended process, and forget() won't close the number
            // or end the app again. The entry stays until processes.json drops or replaces it.
            app.pidfd = -1;
            device.terminateApp(bundleID);
            Log::info(fmt::format("virtual device: {} ended", bundleID));
            return;
        }
    }

    void run() {
        for (;;) {
            // Built anew each round because followAll() and processEnded() change the descriptors.
            // wakeFd must stay first: the test of watched[0] below relies on it.
            std::vector<pollfd> watched{{wakeFd, POLLIN, 0}};
            if (inotifyFd >= 0) watched.push_back({inotifyFd, POLLIN, 0});
            for (const auto& [bundleID, app] : apps)
                if (app.pidfd >= 0) watched.push_back({app.pidfd, POLLIN, 0});
            // Without inotify the files are looked at four times a second.
            int ready = ::poll(watched.data(), watched.size(), inotifyFd >= 0 ? -1 : 250);
            // After an interrupted poll the revents are still the zeros set above, so the round
            // finds nothing ready and the loop goes on.
            if (ready < 0 && errno != EINTR) return;
            if (watched[0].revents) return;
            std::vector<int> ended;
            bool changed = inotifyFd < 0;
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (!watched[i].revents) continue;
                if (watched[i].fd == inotifyFd) {
                    alignas(inotify_event) char buffer[4096];
                    // Empties the queue, which would otherwise keep poll returning at once; the
                    // descriptor is non-blocking, so the last read fails instead of waiting. What
                    // the events say is not used, since followAll() reads the files afresh.
                    while (::read(inotifyFd, buffer, sizeof buffer) > 0) {
                    }
                    changed = true;
                } else {
                    ended.push_back(watched[i].fd);
                }
            }
            // Must come before followAll(), which may close a descriptor and open another with the
            // same number. If 12 had ended and been reused for a new app, processEnded(12) would
            // then end the new one.
            for (int fd : ended) processEnded(fd);
            if (changed) followAll();
        }
    }

    void launchThroughStandin(const std::string& bundleID) { simctlInTurn("launch", "launching", bundleID); }
    void terminateThroughStandin(const std::string& bundleID) { simctlInTurn("terminate", "ending", bundleID); }

    // One simctl command for an app, after those asked before it.
    void simctlInTurn(std::string command, std::string doing, const std::string& bundleID) {
        // The hook returns at once and the command runs later on the queue, so the names are held
        // by value. Nothing is reported back to the device from here: a launch shows up through
        // processes.json and followApps().
        launches->async([this, command = std::move(command), doing = std::move(doing), bundleID] {
            try {
                auto run = Shell::run(places.xcrun.string(), {"simctl", command, places.udid, bundleID}, std::nullopt,
                                      30, std::nullopt, false, std::nullopt, nullptr);
                if (run.status != 0)
                    Log::error(fmt::format("virtual device: {} {} failed: {}", doing, bundleID, run.stderrText()));
            } catch (const std::exception& error) {
                Log::error(fmt::format("virtual device: {} {} failed: {}", doing, bundleID, error.what()));
            }
        });
    }
};

SimulatorTies::SimulatorTies(VirtualDevice& device, Places places)
    : impl_(std::make_unique<Impl>(device, std::move(places))) {
    auto& d = *impl_;
    // The device runs without the database too; a failure here is only logged.
    try {
        makePrivacyDatabase(d.places.data);
    } catch (const std::exception& error) {
        Log::error(fmt::format("virtual device: no privacy database: {}", error.what()));
    }
    // Holds its own copy of the data path. An error while looking the permission up counts as a
    // refusal.
    device.setPastePermission([data = d.places.data](const std::string& bundleID) {
        try {
            return pasteAllowed(data, bundleID);
        } catch (const std::exception& error) {
            Log::error(fmt::format("virtual device: paste refused, {}", error.what()));
            return false;
        }
    });
    if (!d.places.xcrun.empty()) {
        // Without xcrun the device keeps the hooks it has. These refer to Impl, so the destructor
        // has to replace them before Impl goes.
        device.setLaunchHook([&d](const std::string& bundleID) { d.launchThroughStandin(bundleID); });
        device.setTerminateHook([&d](const std::string& bundleID) { d.terminateThroughStandin(bundleID); });
    }

    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d.inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    constexpr std::uint32_t fileEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;
    // The folders are watched, not the files, so a file that is created later or replaced by a
    // rename is noticed too. If either watch fails both are given up, and run() polls on a timer,
    // because one watch alone would miss the other folder's changes.
    if (d.inotifyFd >= 0 && (::inotify_add_watch(d.inotifyFd, d.places.runtime.c_str(), fileEvents | IN_ONLYDIR) < 0 ||
                             ::inotify_add_watch(d.inotifyFd, d.places.deviceFolder.c_str(), fileEvents | IN_ONLYDIR) < 0)) {
        ::close(d.inotifyFd);
        d.inotifyFd = -1;
    }
    if (d.inotifyFd < 0) Log::error("virtual device: no inotify, looking at the simulator's files every 250 ms");
    // What the files say now, before anything changes them; shakes posted
    // before the device started are over.
    d.shakes = d.shakePosts();
    // Comes after the watches are set, so a write during this first look is queued and leads to
    // another. It also comes before the thread starts, so the two don't run followAll() at once.
    d.followAll();
    d.thread = OwnThread([&d] { d.run(); });
}

SimulatorTies::~SimulatorTies() {
    auto& d = *impl_;
    std::uint64_t one = 1;
    (void)!::write(d.wakeFd, &one, sizeof one);
    // The thread must be gone before the descriptors it polls are closed and the map it walks is
    // read below.
    d.thread.join();
    // Captures the device itself and not d, because this hook outlives Impl.
    d.device.setLaunchHook([&device = d.device](const std::string& bundleID) { device.launchApp(bundleID); });
    d.device.setTerminateHook({});
    d.device.setPastePermission([](const std::string&) { return false; });
    // Goes after the hooks are replaced, since they put their commands on this queue, and while
    // the rest of Impl, which queued commands use, still exists.
    d.launches.reset();
    // Only the descriptors are released; the apps are not ended on the device.
    for (auto& [bundleID, app] : d.apps)
        if (app.pidfd >= 0) ::close(app.pidfd);
    if (d.inotifyFd >= 0) ::close(d.inotifyFd);
    ::close(d.wakeFd);
}

fs::path SimulatorTies::xcrunBesideThisProgram() {
    std::error_code ec;
    auto beside = InstallLayout::programPath().value_or(fs::path()).parent_path() / "xcrun";
    // The error code keeps a failed lookup from throwing; it counts as not found. An empty path
    // given as Places::xcrun leaves the launch and terminate hooks unset.
    return fs::exists(beside, ec) ? beside : fs::path();
}

}  // namespace tolvane::simdevice
