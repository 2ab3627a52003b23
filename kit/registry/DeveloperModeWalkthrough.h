#pragma once
// Follows devices through turning on Developer Mode: the user switches it on
// in Settings, the device restarts, drops off the device list and comes back.
// The connection guide uses this to show a device as restarting while it is
// away, to recognise it when it returns and to notice when it is ready.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/DeviceIdentifier.h"

namespace tolvane {

class DeviceIssue;
struct DeviceRecord;

struct DeveloperModeWalkthrough {
    struct Device {
        DeviceIdentifier udid;
        std::string name;  // refreshed while the device is listed and connected
        bool isIPad = false;
        bool isUSB = false;  // refreshed while the device is connected
        bool restarted = false;  // it came back after having left
        std::optional<Clock::WallTime> leftAt;  // first seen missing; absent while present

        bool operator==(const Device&) const = default;
    };

    // How long a device that left is waited for.
    static constexpr std::chrono::seconds patience{300};

    using IssueOf = std::function<std::optional<DeviceIssue>(const DeviceRecord&)>;

    // By UDID; a device is tracked while it has an entry. Only an Apple
    // device has Developer Mode, and one may come back from its restart told
    // in other letters (CoreDevice gives small ones, usbmuxd capitals), so
    // the key is its identifier; a record of an Android device still meets
    // an entry only by its exact text, as two whose names differ in case are
    // two devices.
    std::map<DeviceIdentifier, Device> devices;

    // Takes the whole device list, the UDID the guide shows and the way to
    // learn a record's current issue; returns the UDIDs of the devices that
    // finished (ready now), in list order.
    std::vector<std::string> update(const std::vector<DeviceRecord>& list, const std::optional<std::string>& shown,
                                    const IssueOf& issue, Clock::WallTime now);
    // The device that left most recently and is still waited for.
    std::optional<Device> awaited(Clock::WallTime now) const;
    bool hasRestarted(const DeviceIdentifier& udid) const;

    bool operator==(const DeveloperModeWalkthrough&) const = default;
};

}  // namespace tolvane
