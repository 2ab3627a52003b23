#pragma once
// Unpairing a real device from this computer: its mirror ends, its engine
// lets go, and the lockdown pairing, the remote-pairing record and Xcode's
// CoreDevice pairing are removed in that order. Owns the devices being
// unpaired (none of them gets a session) and the three removal hooks a test
// replaces. Lives on the main thread; the unpairing itself is made off it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

class DeviceEngine;
class DeviceIssue;
class DeviceRegistry;
struct DeviceRecord;

class DeviceUnpairingService {
public:
    // What the service needs from the rest of the app; each is called on
    // the main thread.
    struct Needs {
        // Lists the devices, knows which CoreDevice has paired, and is told
        // of each unpairing.
        std::shared_ptr<DeviceRegistry> registry;
        // Told the name of a feature the user starts ("unpair").
        std::function<void(const std::string&)> featureUsed;
        // Ends the device's mirror as the user's stop does.
        std::function<void(const std::string&)> stopMirroring;
        // The engine of the device's ended session that may still hold it; none.
        std::function<std::shared_ptr<DeviceEngine>(const std::string&)> stoppedEngine;
        // Takes the device out of the mirrors the user stopped.
        std::function<void(const std::string&)> forgetStoppedMirror;
        // The issue shown for a device.
        std::function<std::optional<DeviceIssue>(const DeviceRecord&)> issue;
    };

    explicit DeviceUnpairingService(Needs needs);
    DeviceUnpairingService(const DeviceUnpairingService&) = delete;
    DeviceUnpairingService& operator=(const DeviceUnpairingService&) = delete;

    // Ends the device's mirror, waits (at most 6 s) for its engine to let
    // go, then removes the lockdown pairing (not of a watch or an Apple TV),
    // the remote-pairing record and Xcode's CoreDevice pairing, and tells
    // the registry. Blocks: call it off the main thread. A lockdown failure
    // is thrown as it is and leaves the mirror stopped; a CoreDevice failure
    // is thrown as a TolvaneError saying the device no longer trusts this
    // app but Xcode's pairing stays. `tracked` counts the use for analytics.
    void unpair(const std::string& udid, bool tracked);
    // Whether the app can remove the device's pairing: a real Apple device
    // that trusts this computer (an Apple TV paired with it).
    bool canUnpair(const DeviceRecord& device) const;
    // Devices being unpaired; none of them gets a session.
    const std::set<std::string>& udids() const { return udids_; }

    // Removes the lockdown pairing of the device (UDID, usbmuxd id if any).
    // Called off the main thread; may throw.
    std::function<void(const std::string&, std::optional<std::int64_t>)> unpairDevice;
    // Removes Xcode's CoreDevice pairing; may throw. DeviceCtl::unpair by default.
    std::function<void(const std::string&)> unpairCoreDevice;
    // Deletes the device's remote-pairing record; never throws.
    std::function<void(const std::string&)> forgetRemotePairing;

private:
    Needs needs_;
    std::set<std::string> udids_;
};

}  // namespace tolvane
