#pragma once
// The stand-in's simulators: a folder of JSON files that every invocation
// reads and writes under one file lock.
//
//   <home>/.lock              the lock every command holds while it works
//   <home>/.owner-only        left once the home was closed to other users
//   <home>/runtimes.json      the runtimes, each as `simctl list -j` prints it
//   <home>/devicetypes.json   the device types, likewise
//   <home>/pairs.json         watch pairs: pair UUID → {"watch", "phone"}
//   <home>/faults.json        rules that make commands fail, hang or print
//   <home>/invocations.log    every command line received, one JSON array a line
//                             (0600; past 1 MiB it moves to invocations.log.1)
//   <home>/audio-devices.json the Mac's audio devices devicectl lists
//   <home>/devices/<UDID>/device.json   one simulator and its state
//   <home>/devices/<UDID>/data/         its data folder (apps' containers,
//                                       preferences)
//   <home>/devices/<UDID>/apps.json     its installed apps
//   <home>/devices/<UDID>/settings.json its settings as devicectl sets them
//   <home>/devices/<UDID>/runtime/      what lives only while it is booted
//                                       (running apps, pasteboard, location,
//                                       launchd, notifications, opened URLs)
//   <home>/RuntimeRoots/<runtime>/      the runtimes' system apps
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::standin {

using nlohmann::json;

// One simulator as its device.json holds it.
struct Device {
    std::string udid;
    std::string name;
    std::string deviceTypeIdentifier;
    std::string runtimeIdentifier;
    std::string state = "Shutdown";  // as simctl writes it: Shutdown, Booted, Booting, ...
    std::optional<std::string> lastBootedAt;  // ISO 8601, whole seconds, UTC
    bool isAvailable = true;

    bool booted() const { return state == "Booted"; }
};

class SimulatorHome {
public:
    // $TOLVANE_SIM_HOME when set, else $XDG_DATA_HOME/tolvane-standins/Simulators.
    // A fresh default folder also gets Xcode's usual simulators; a folder
    // named by TOLVANE_SIM_HOME starts with runtimes and device types only.
    static SimulatorHome fromEnvironment();

    SimulatorHome(std::filesystem::path root, bool seedDevices);
    ~SimulatorHome();
    SimulatorHome(SimulatorHome&&) noexcept;
    SimulatorHome(const SimulatorHome&) = delete;
    SimulatorHome& operator=(const SimulatorHome&) = delete;

    // The lock is held from the first lock() on; commands that wait for
    // something let go of it while they wait.
    void lock();
    void unlock();

    const std::filesystem::path& root() const { return root_; }

    json runtimes() const;
    json deviceTypes() const;
    std::optional<json> runtime(std::string_view identifierOrName) const;
    std::optional<json> deviceType(std::string_view identifierOrName) const;

    std::vector<Device> devices() const;
    // A device by UDID (any letter case), by name, or "booted" (the first
    // booted one); nothing when none matches.
    std::optional<Device> findDevice(std::string_view argument) const;
    // As findDevice, else the tool's "Invalid device" failure.
    Device device(std::string_view argument) const;
    // As device, else the failure for a device that isn't booted.
    Device bootedDevice(std::string_view argument) const;
    void save(const Device& device) const;
    void remove(const Device& device) const;

    json pairs() const;
    void savePairs(const json& pairs) const;

    std::filesystem::path deviceFolder(const std::string& udid) const;
    std::filesystem::path dataFolder(const std::string& udid) const;
    std::filesystem::path runtimeFolder(const std::string& udid) const;

private:
    void closeToOthersOnce() const;
    void seed() const;
    void sweepUnfinishedWrites();
    std::filesystem::path root_;
    bool seedDevices_ = false;
    int lockFd_ = -1;
    bool locked_ = false;
    bool swept_ = false;
};

// UUID text: 8-4-4-4-12 hexadecimal digits.
bool isUuid(std::string_view text);
// A new random UUID in upper case.
std::string newUuid();
// Now as ISO 8601 UTC to the second ("2026-12-16T23:14:50Z").
std::string isoNow();

// JSON files: a missing or unreadable file reads as `fallback`; writes go to
// a temporary file renamed into place. What the simulators keep (their
// records, their apps and what those keep) is the user's alone: the file
// 0600, and the folders made on the way 0700, whatever the umask.
json readJson(const std::filesystem::path& path, json fallback);
void writeJson(const std::filesystem::path& path, const json& value);
std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, std::string_view text);
// Appends the text to one of the simulators' logs, made 0600 when it is
// new; a log that can't be written to is left as it is.
void appendText(const std::filesystem::path& path, std::string_view text);
// A file where the caller named it (a --json-output file, a build's
// products), in folders made as the umask says.
void writeNamedText(const std::filesystem::path& path, std::string_view text);

}  // namespace tolvane::standin
