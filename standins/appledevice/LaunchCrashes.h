#pragma once
// Apps the virtual iPhone lets crash as they launch, as an app with a fault
// in its start does: the app service answers the launch with its process,
// which has ended by then; the app never comes to the front, and the device
// writes a crash report that waits for the next flush into the store.
//
// Control command (ServiceControl.h):
//   crash-on-launch <bundle id> [off]   ok   the app crashes at each launch from now on (off: no more)
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace tolvane::appledevice {

class DeviceState;

class LaunchCrashes {
  public:
    explicit LaunchCrashes(DeviceState& device) : device_(device) {}

    bool crashes(const std::string& bundle) const;
    void set(const std::string& bundle, bool crashes);
    // The launch of `bundle` as process `pid` crashes: the process ends and
    // its report waits for the next flush.
    void crash(const std::string& bundle, std::uint32_t pid);

  private:
    DeviceState& device_;
    mutable std::mutex mutex_;
    std::set<std::string> bundles_;
};

}  // namespace tolvane::appledevice
