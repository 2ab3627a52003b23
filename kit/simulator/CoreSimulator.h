#pragma once
// The one door into the simulator framework: which developer folder is
// used, whether the framework loaded, the serial queue that CoreSimulator
// work runs on, the default device set, devices by UDID and the watch of the
// device set. A namespace without instances; the device and display
// wrappers are SimDevice and SimDisplay.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DispatchQueue.h"

namespace tolvane::priv {
class DeviceSet;
}

namespace tolvane {

class SimDevice;

namespace CoreSimulator {

// The seven device-set notifications that count as a change of the set.
inline constexpr std::array<std::string_view, 7> watchedNotifications{
    "device_added",           "device_removed",    "device_renamed",     "device_state",
    "availableDevices_changed", "device_pair_added", "device_pair_removed",
};

inline constexpr const char* frameworkPath = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";
inline constexpr const char* defaultDeveloperFolder = "/Applications/Xcode.app/Contents/Developer";
inline constexpr const char* xcodeSelectLink = "/var/db/xcode_select_link";

// The developer folder, resolved once per process.
const std::string& developerFolder();
// The rule behind it: a non-empty DEVELOPER_DIR as it is; else the target of
// the Xcode link when something exists there; else the default folder.
std::string resolveDeveloperFolder(const std::optional<std::string>& developerDir,
                                   const std::filesystem::path& link);

// Whether the framework loaded; see the definition for how "once" is kept.
bool isLoaded();

// "tolvane.coresimulator": every blocking CoreSimulator call of the back end
// runs here, one at a time.
DispatchQueue& queue();
// Submits work to the queue and returns at once.
void enqueue(std::function<void()> work);

// The default device set of the developer folder. Throws TolvaneError
// "This version of CoreSimulator isn't supported", "No CoreSimulator
// service" or "No simulator device set" (or the framework's own text).
// Does not check isLoaded(); callers do.
std::shared_ptr<priv::DeviceSet> defaultDeviceSet();

// The device with that UDID, compared without regard to case. Throws
// "The iOS Simulator isn't installed (Xcode is needed)", "No simulator
// <udid>", or the guarded calls' errors.
std::shared_ptr<SimDevice> device(const std::string& udid);

// A registration of a device-set notification handler. The set stays alive
// while the watch does.
class DeviceWatch {
public:
    DeviceWatch(std::shared_ptr<priv::DeviceSet> set, std::uint64_t token)
        : set_(std::move(set)), token_(token) {}
    const std::shared_ptr<priv::DeviceSet>& set() const { return set_; }
    std::uint64_t token() const { return token_; }
    // Takes the handler off the set; a platform exception raised doing so
    // reaches the caller (holders guard it with "stop watching simulators").
    void unregister();

private:
    std::shared_ptr<priv::DeviceSet> set_;
    std::uint64_t token_;
};

// Calls `changed` (on "tolvane.simulators.notifications") for each of the
// seven watched notifications. Nothing when the framework is not loaded or
// the set can't be watched.
std::shared_ptr<DeviceWatch> watchDevices(std::function<void()> changed);

}  // namespace CoreSimulator
}  // namespace tolvane
