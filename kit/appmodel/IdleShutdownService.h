#pragma once
// Shutting down the simulators and emulators this app started once nothing
// has used them for the chosen number of minutes: which are due, the pass
// that shuts them down one at a time, and the note agents read about a
// device it shut down. It owns the pass's own state (a pass running, whether
// this computer's processes can be read, the last use of the Simulator app)
// and the hooks that read the desktop; the settings, the started devices,
// their last uses and the shutdowns it made are the model's, handed in as
// functions. Lives on the main thread; the pass blocks and runs off it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

class BuildRunner;
class Clock;
class DeviceIdentifier;
class DeviceRegistry;
class HandoffCenter;
struct DeviceRecord;

class IdleShutdownService {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // What the service needs from the rest of the app; the functions are
    // called on the main thread unless they say otherwise.
    struct Needs {
        // Lists the devices and which simulators are paired.
        std::shared_ptr<DeviceRegistry> registry;
        // Whose time a pass's steps are measured in.
        std::shared_ptr<Clock> clock;
        // Whose running build, and whose hand-offs waiting for a device,
        // keep devices running.
        std::shared_ptr<BuildRunner> buildRunner;
        std::shared_ptr<HandoffCenter> handoff;
        // Whether idle devices shut down at all now: the setting is on and
        // the app isn't quitting.
        std::function<bool()> enabled;
        // The devices this app started, each with when.
        std::function<const std::map<std::string, WallTime>&()> startedHere;
        // The idle minutes after which a device shuts down.
        std::function<int()> minutes;
        // Idle time is counted from no earlier than this.
        std::function<WallTime()> armed;
        // Whether the device is starting, stopping, recorded or live-streamed.
        std::function<bool(const std::string& udid)> busy;
        // The devices a window on screen shows now; none without windows.
        std::function<std::set<std::string>()> shownDevices;
        // When the device was last used, by the user or an agent; none
        // when it never was.
        std::function<std::optional<WallTime>(const std::string& udid)> lastUse;
        // Notes the device as used at that time.
        std::function<void(const std::string& udid, WallTime)> noteUse;
        // The idle minutes after which this app shut the device down, none
        // when it didn't; and storing them (none: dropping them).
        std::function<std::optional<int>(const std::string& udid)> shutDownAfter;
        std::function<void(const std::string& udid, std::optional<int>)> setShutDownAfter;
        // Shuts the simulator or emulator down. Called off the main thread;
        // throws what the shutdown reports.
        std::function<void(const DeviceRecord&)> shutDown;
    };

    explicit IdleShutdownService(Needs needs);
    ~IdleShutdownService();
    IdleShutdownService(const IdleShutdownService&) = delete;
    IdleShutdownService& operator=(const IdleShutdownService&) = delete;

    // The started devices due for shutdown at `now`, longest unused first.
    std::vector<std::string> idleSimulators(WallTime now);
    // One pass: shuts down, one at a time, every device still due. Blocks:
    // call it off the main thread.
    void shutDownIdleSimulators(WallTime now);
    // An idle-shutdown pass runs now.
    bool checkingIdle() const { return checkingIdle_; }
    // Why an agent finds the device shut down, when this app did it.
    std::optional<std::string> idleShutdownNote(const std::string& udid) const;

    // Reports that an idle device was shut down after so many minutes; none by default.
    std::function<void(const DeviceRecord&, int)> onIdleShutdown;
    // The frontmost application's bundle identifier; none by default.
    std::function<std::optional<std::string>()> frontmostBundleID;
    // Simulators in which an app is being debugged or tested; none when the
    // processes can't be read. Callable from any thread; by default this
    // computer's processes are read.
    std::function<std::optional<std::set<std::string>>()> busySimulators;

private:
    void noteSimulatorUse(WallTime now);
    std::vector<std::string> pairedSimulators(const DeviceIdentifier& udid) const;
    void shutDownIdle(const DeviceRecord& device);

    Needs needs_;
    std::optional<WallTime> simulatorAppUsed_;
    bool checkingIdle_ = false;
    bool idleScanFailed_ = false;
};

}  // namespace tolvane
