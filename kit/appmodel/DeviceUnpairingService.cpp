/*
 * Removes a device's pairings one after another on the calling thread, going to the main thread
 * for each look at the registry, the hooks or the set of devices in progress. The UDID joins that
 * set before the mirror is stopped, so no session can reopen in between. A lockdown failure ends
 * the run before the other pairings are touched. A CoreDevice failure comes after the device has
 * dropped its trust, so the registry is still told of the unpairing before the error is thrown.
 */
#include "appmodel/DeviceUnpairingService.h"

#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "native/Lockdown.h"
#include "native/RemotePairings.h"
#include "protocols/usbmux/UsbmuxClient.h"
#include "registry/DeviceRegistry.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

// How long the ended session's engine may take to let go of the device
// before the pairing goes anyway.
constexpr double unpairReleaseSeconds = 6;

}  // namespace

DeviceUnpairingService::DeviceUnpairingService(Needs needs) : needs_(std::move(needs)) {
    unpairDevice = [](const std::string& udid, std::optional<std::int64_t> deviceID) {
        Lockdown::unpair(udid, deviceID, Usbmux::defaultAddress());
    };
    unpairCoreDevice = [](const std::string& udid) { DeviceCtl::unpair(udid); };
    forgetRemotePairing = [](const std::string& udid) { RemotePairings::forget(udid, RemotePairings::folder()); };
}

// An Apple TV carries its own paired flag. For the others only the "not trusted" issue speaks
// against it: a device with no issue, or with a different one, counts as paired.
bool DeviceUnpairingService::canUnpair(const DeviceRecord& device) const {
    if (device.isVirtual() || device.isAndroidPhone()) return false;
    if (device.tv) return device.tv->pairedWithMac;
    const auto found = needs_.issue(device);
    return !found || !found->is(DeviceIssue::Case::notTrusted);
}

void DeviceUnpairingService::unpair(const std::string& udid, bool tracked) {
    std::shared_ptr<DeviceEngine> stopping;
    MainQueue::sync([&] {
        if (tracked && needs_.featureUsed) needs_.featureUsed("unpair");
        // From here on no session opens for the device.
        udids_.insert(udid);
        // The mirror is stopped first, since the next call looks for the engine of an ended
        // session.
        needs_.stopMirroring(udid);
        stopping = needs_.stoppedEngine(udid);
    });
    // Waits on the calling thread, which leaves the main thread free in the meantime.
    if (stopping) stopping->released(unpairReleaseSeconds);

    const auto& registry = needs_.registry;
    std::optional<DeviceRecord> record;
    std::function<void(const std::string&, std::optional<std::int64_t>)> lockdown;
    // The hook is copied on the main thread and called off it, so replacing it meanwhile doesn't
    // disturb this run.
    MainQueue::sync([&] {
        record = registry->device(udid);
        lockdown = unpairDevice;
    });
    // A watch or an Apple TV has no lockdown pairing with this computer.
    if (!record || !record->isCableless()) {
        // A device the registry doesn't know is tried as well, just without a usbmuxd id.
        try {
            if (lockdown) lockdown(udid, record ? record->muxDeviceID() : std::nullopt);
        } catch (...) {
            // The device stays stopped until the user starts its mirror.
            MainQueue::sync([&] { udids_.erase(udid); });
            throw;
        }
    }

    bool pairedWithCoreDevice = false;
    std::function<void(const std::string&)> coreDevice;
    MainQueue::sync([&] {
        if (forgetRemotePairing) forgetRemotePairing(udid);
        // Read before finish() reports the unpairing to the registry.
        pairedWithCoreDevice = registry->isPairedWithCoreDevice(udid);
        coreDevice = unpairCoreDevice;
    });
    // All three changes are made in one step on the main thread, so nothing there can find the
    // device released while the registry still has it as paired.
    auto finish = [&](bool xcodePairingLeft) {
        MainQueue::sync([&] {
            registry->unpaired(udid, xcodePairingLeft);
            needs_.forgetStoppedMirror(udid);
            udids_.erase(udid);
        });
    };
    if (pairedWithCoreDevice && coreDevice) {
        try {
            coreDevice(udid);
        } catch (const CancellationError&) {
            MainQueue::sync([&] { udids_.erase(udid); });
            throw;
        } catch (const std::exception& error) {
            // The device no longer trusts this computer; only Xcode's side stays.
            const std::string cause = displayDescription(error);
            MainQueue::sync([&] {
                Log::error("[" + (record ? record->logTag() : std::string("device")) +
                           "] CoreDevice didn't unpair: " + cause);
            });
            // The bookkeeping is done before the throw: the device is free again, with Xcode's
            // pairing noted as left over.
            finish(true);
            if (record)
                throw TolvaneError::localized(LocalizedString(
                    "%@ no longer trusts Tolvane, but Xcode's pairing with it couldn't be removed: %@",
                    {record->name, cause}));
            throw TolvaneError::localized(LocalizedString(
                "The device no longer trusts Tolvane, but Xcode's pairing with it couldn't be removed: %@", {cause}));
        }
    }
    finish(false);
}

}  // namespace tolvane
