#pragma once
// What the virtual phone remembers, kept in its home folder (mode 0700):
// state.json with its settings, installed packages, clipboard, locale, logs
// and what is on its screen, and fs/, the phone's own file system, where
// /sdcard, /data/local/tmp and the apps' data folders live.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::androiddevice {

// The battery as the phone's battery service reports it, with the numbers
// of Android's BatteryManager.
struct PhoneBattery {
    bool acPowered = false;
    bool usbPowered = true;
    int status = 2;  // 1 unknown, 2 charging, 3 discharging, 4 not charging, 5 full
    int health = 2;  // 1 unknown, 2 good, 3 overheat, 4 dead, 5 over voltage, 6 unspecified failure, 7 cold
    bool present = true;
    int level = 87;  // percent
    bool operator==(const PhoneBattery&) const = default;
};

struct PhoneOptions {
    std::filesystem::path home;
    std::string model = "Pixel 9";
    std::string serial;            // ro.serialno; derived from the model when empty
    bool demandAuth = false;       // the phone has not allowed this computer
    bool silent = false;           // the phone takes connections but never answers: adb lists it offline
    // Its /system/framework/uiautomator.jar is older than the computer's
    // view hierarchy helper needs (uiautomator's own dump still works).
    bool oldUiAutomator = false;
    // The screen in pixels (portrait) and its density in dots per inch,
    // where the phone's make differs from the screens file's display (an
    // emulator takes them from its AVD).
    std::optional<std::pair<int, int>> displaySize;
    std::optional<int> displayDensity;
    // Properties that replace built-in ones (an emulator's API level);
    // setprop still wins over them.
    std::map<std::string, std::string> properties;
    // The battery until the host sets another (an emulator's is on AC, full).
    PhoneBattery battery;
};

// A text message the phone received.
struct PhoneSms {
    std::string address;  // the sender's number
    std::string body;
    double time = 0;  // seconds since the epoch
};

// Where the phone's location provider says it is.
struct PhoneLocation {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude;  // metres
    bool operator==(const PhoneLocation&) const = default;
};

struct InstalledPackage {
    std::string name;
    std::string apkPath;  // "/data/app/…/base.apk"
    bool system = false;
    std::string label;
    std::string activity;  // the launcher activity, ".MainActivity"
    std::string versionCode = "1";
    std::string versionName = "1.0";  // empty: the manifest gives none
    // What the manifest declares of the platform, as decimals; a target it
    // leaves out is its minimum, and a minimum it leaves out is 1.
    std::string minSdk = "24";
    std::string targetSdk = "35";
    // The link schemes its activities open.
    std::vector<std::string> linkSchemes{};
};

struct LogLine {
    std::string buffer;   // "main", "crash", "system"
    char priority = 'I';  // V D I W E F
    std::string tag;
    std::string message;
    double time = 0;      // seconds since the epoch
    int pid = 0;
};

class PhoneState {
public:
    explicit PhoneState(PhoneOptions options);

    const PhoneOptions& options() const { return options_; }
    std::string serial() const;

    // getprop: the built-in properties and those set since, sorted by name.
    std::map<std::string, std::string> properties() const;
    std::optional<std::string> property(std::string_view key) const;
    void setProperty(const std::string& key, const std::string& value);

    // settings: namespaces "system", "secure", "global".
    std::optional<std::string> setting(std::string_view space, std::string_view key) const;
    void putSetting(const std::string& space, const std::string& key, const std::string& value);
    bool deleteSetting(const std::string& space, const std::string& key);
    std::map<std::string, std::string> settings(std::string_view space) const;

    std::vector<InstalledPackage> packages() const;
    std::optional<InstalledPackage> package(std::string_view name) const;
    void install(InstalledPackage package);
    bool uninstall(std::string_view name);

    std::string clipboard() const;
    void setClipboard(std::string text);

    // The address the phone has on its Wi-Fi network ("10.0.2.16", an
    // emulator's, until the program sets the one the computer reaches it at).
    std::string networkAddress() const;
    void setNetworkAddress(std::string address);

    // The location and the accelerometer's reading (m/s² on x, y, z) that
    // the host set, as an emulator's console sets them; none until then.
    std::optional<PhoneLocation> location() const;
    void setLocation(PhoneLocation location);
    std::optional<std::array<double, 3>> acceleration() const;
    void setAcceleration(std::array<double, 3> acceleration);
    PhoneBattery battery() const;
    void setBattery(PhoneBattery battery);
    // The inbox, oldest first.
    std::vector<PhoneSms> messages() const;
    void receiveSms(PhoneSms message);

    void log(LogLine line);
    // The log a phone starts with, in place of everything logged before.
    void restartLog();
    std::vector<LogLine> logLines(const std::vector<std::string>& buffers) const;
    void clearLog(const std::vector<std::string>& buffers);
    // Number of lines ever logged, for followers that wait for new ones.
    std::size_t logCount() const;
    // A process id for a program that starts now; never one handed out before.
    int newPid();
    // One for an app's process, which runs under the app's user id: the
    // log's lines of that process name it.
    int newAppPid(int uid);
    std::optional<int> uidOfPid(int pid) const;
    // The phone's clock: seconds since the epoch, with their fraction.
    static double now();

    // The screen's state as the screen code keeps it (its own JSON text).
    std::string screenState() const;
    void setScreenState(std::string json);

    // The host path of a path on the phone, under fs/; none for a path that
    // is not absolute or that climbs out with "..".
    std::optional<std::filesystem::path> hostPath(std::string_view devicePath) const;
    std::filesystem::path fsRoot() const { return options_.home / "fs"; }

    // A count of changes to anything the phone keeps, for those that follow
    // the phone (the mirror's picture): every change adds one, and so does
    // noteChange(), which wakes the followers without changing anything.
    std::uint64_t changes() const;
    void noteChange();
    // Waits until the count passes `seen` or the time is up; the count then.
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    void load();
    void save() const;  // under mutex_

    PhoneOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> setProperties_;
    std::map<std::string, std::map<std::string, std::string>> settings_;
    std::vector<InstalledPackage> packages_;
    std::string clipboard_;
    std::string networkAddress_ = "10.0.2.16";
    std::optional<PhoneLocation> location_;
    std::optional<std::array<double, 3>> acceleration_;
    std::optional<PhoneBattery> battery_;
    std::vector<PhoneSms> messages_;
    std::vector<LogLine> log_;
    std::size_t logCount_ = 0;
    int lastPid_ = 5000;
    std::map<int, int> appUids_;  // pid → uid, of the apps' processes
    std::string screenState_;
    mutable std::uint64_t changes_ = 0;
    mutable std::condition_variable changed_;
};

// The Linux user id an app's processes run under, 10000 and its app number:
// the launcher's is 10150, the other packages' 10201 on, in the order the
// phone holds them.
int appUid(const PhoneState& state, std::string_view package);

// The built-in properties of a phone of this model and serial.
std::map<std::string, std::string> builtInProperties(const std::string& model, const std::string& serial);

}  // namespace tolvane::androiddevice
