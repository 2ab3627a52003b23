#pragma once
// One device as a place to put apps on: installs an app file, launches,
// uninstalls and lists apps, and names the device for an Xcode build. It
// needs no running engine, so any device in the list can be used; it picks
// simctl for simulators, devicectl for real Apple devices and adb for
// Android devices.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devices/SimulatorTypes.h"
#include "foundation/TolvaneError.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

struct DeviceRecord;
namespace ADB {
class Failure;
}

struct AppTarget {
    std::string udid;  // for an Android emulator, its AVD name
    bool isSimulator = false;
    SimulatorPlatform platform = SimulatorPlatform::iOS;
    std::optional<std::string> androidSerial;  // present: an Android device
    // Present for an Android device that can't be reached now: every
    // operation fails with this sentence and runs nothing.
    std::optional<AgentText> offlineAndroid;

    AppTarget(std::string udid, bool isSimulator);
    explicit AppTarget(const DeviceRecord& device);

    // xcodebuild's destination option for this device.
    std::string destination() const;
    // The SDK an Xcode build for this device uses.
    std::string sdk() const;

    // Installs the app file at `path` (on this machine); the bundle id
    // (Android: package) of what was installed when it is known.
    std::optional<std::string> install(const std::string& path) const;
    // Starts the app, restarting it when it already runs.
    void launch(const std::string& bundleID) const;
    void uninstall(const std::string& bundleID) const;
    std::vector<DeviceCtl::AppInfo> apps() const;

    // The Android install: checks the file, installs it with adb and names
    // the package that was installed when it can.
    static std::optional<std::string> installAPK(const std::string& path, const std::string& serial);
    // The package names "pm list packages" lists.
    static std::set<std::string> installedPackages(const std::string& serial);
    // The package name aapt2 (of the newest build tools) reads from the file.
    static std::optional<std::string> apkPackageName(const std::string& path);
    // The advice for the first known package-manager failure code in an adb
    // install failure's output and message; none when it holds none (the
    // failure then stands as it is).
    static std::optional<TolvaneError> installFailureHint(const ADB::Failure& failure);

    bool operator==(const AppTarget&) const = default;
};

}  // namespace tolvane
