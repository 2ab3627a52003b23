// The registry's CoreDevice view: a polling loop for the registry's life
// (every 10 s, every 60 s after three failures in a row) and one-off
// refreshes. Each listing is applied in one pass: the Wi-Fi reach of iPhones
// and iPads (new records for those usbmuxd doesn't list), then the watch
// records, then the Apple TV records.
#include <algorithm>
#include <set>
#include <string>

#include "foundation/Task.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "native/CoreDeviceSource.h"
#include "registry/DeviceRegistry.h"
#include "registry/RegistryMainThread.h"

namespace tolvane {

using namespace std::chrono_literals;
using registry::onMain;
using registry::postToMain;
using registry::Weak;

// The listing runs in its own task and only its result is posted to the main thread. The task
// holds the source itself but the registry only weakly, so a slow listing doesn't keep the
// registry alive. This path leaves coreDeviceFailures alone, so a success here doesn't by itself
// shorten the polling pause.
void DeviceRegistry::refreshCoreDevices() {
    if (!coreDeviceSource) return;
    Weak weak = weak_from_this();
    Task<void>::spawn(
        [weak, source = coreDeviceSource] {
            try {
                auto listing = source->list(Clock::shared()->now());
                postToMain(weak, [listing](DeviceRegistry& r) { r.applyCoreDevices(listing); });
            } catch (...) {
                // A failed one-off listing changes nothing; the polling goes on.
            }
        },
        "tolvane.coredevice");
}

void DeviceRegistry::startCoreDevicePolling() {
    // A second call while a polling task is stored does nothing, so two loops never run side by
    // side. Without a source, lookStarted isn't set either.
    if (!coreDeviceSource || coreDevicePolling) return;
    lookStarted = true;
    Pending polling;
    // Shared by the stored Pending and the task, so that the loop can see a cancellation made from
    // outside it.
    polling.cancelled = std::make_shared<std::atomic<bool>>(false);
    Weak weak = weak_from_this();
    polling.task = Task<void>::spawn(
        [weak, flag = polling.cancelled, source = coreDeviceSource] {
            try {
                while (!*flag) {
                    std::optional<std::vector<CoreDeviceInfo>> listing;
                    std::string failure;
                    try {
                        listing = source->list(Clock::shared()->now());
                    } catch (const CancellationError&) {
                        // Rethrown to the outer handler, which ends the loop; otherwise a
                        // cancellation could be counted as a failed listing.
                        throw;
                    } catch (const std::exception& e) {
                        failure = displayDescription(e);
                    }
                    auto pause =
                        onMain<std::chrono::nanoseconds>(weak, [flag, listing, failure](DeviceRegistry& r) {
                            // Checked again on the main thread, because the polling may have been
                            // cancelled while the listing ran. The negative pause tells the loop
                            // to stop without applying the result.
                            if (*flag) return std::chrono::nanoseconds(-1);
                            return r.coreDevicePass(listing, failure);
                        });
                    if (!pause || pause->count() < 0) return;
                    // The pause starts after the pass, so the time between two listings is the
                    // pause plus the time that the listing and the pass take.
                    this_task::sleep(*pause);
                }
            } catch (const CancellationError&) {
            }
        },
        "tolvane.coredevice");
    coreDevicePolling = std::move(polling);
}

// Runs on the main thread for each polling result and returns the pause before the next. A failure
// leaves coreDevices as the last good listing filled it. Failures one and two return 10 s, the
// third returns 60 s, and a success sets the count to 0 and returns to 10 s.
std::chrono::nanoseconds DeviceRegistry::coreDevicePass(
    const std::optional<std::vector<CoreDeviceInfo>>& listing, const std::string& failure) {
    if (listing) {
        applyCoreDevices(*listing);
        coreDeviceFailures = 0;
    } else {
        // One line per run of failures.
        if (coreDeviceFailures == 0) Log::info("CoreDevice: " + failure);
        ++coreDeviceFailures;
        bool missing = CoreDeviceInfo::isMissingDevicectl(failure);
        // Watches are merged again only at the first answer or when the missing state flips. Ten
        // failures of the same kind in a row therefore cause at most one merge.
        if (!coreDeviceAnswered || missing != devicectlMissing) {
            devicectlMissing = missing;
            coreDeviceAnswered = true;
            mergeWatches();
        }
    }
    renewWatchLookups(Clock::shared()->now());
    // Set after a failed pass too: it says that a pass has finished, not that a listing succeeded.
    coreDevicesListedOnce = true;
    return coreDeviceFailures >= 3 ? std::chrono::nanoseconds(60s) : std::chrono::nanoseconds(10s);
}

void DeviceRegistry::applyCoreDevices(const std::vector<CoreDeviceInfo>& listing) {
    // Taken before coreDevices is cleared, so that the end of this method can tell whether the
    // result changed and emit only then.
    const auto sameNameBefore = sameNamePairableTVs();
    coreDevices.clear();
    for (const auto& info : listing)
        coreDevices.try_emplace(info.udid.text(), info);  // the first of a UDID wins

    std::set<std::string> wifi;
    for (const auto& info : listing)
        if (info.reachableOverWiFi()) wifi.insert(info.udid.text());
    // A removed device that CoreDevice stopped reaching may come back later.
    std::erase_if(forgottenCoreDevices, [&](const std::string& udid) { return !wifi.contains(udid); });

    // A copy, because store() changes the list while this loop runs.
    const auto records = allDevices_.get();
    for (auto record : records) {
        if (record.simulator || record.emulator || record.watch || record.tv) continue;
        // A forgotten device counts as unreachable even while CoreDevice still reaches it.
        bool reach = wifi.contains(record.udid.text()) && !forgottenCoreDevices.contains(record.udid.text());
        if (reach == record.coreDeviceWiFi) continue;
        record.coreDeviceWiFi = reach;
        store(record);
        Log::info("[" + record.logTag() + "] CoreDevice " + (reach ? "reaches it" : "no longer reaches it") +
                  " over Wi-Fi");
        // Tested after the change of reach. A device that lost Wi-Fi but has another link stays
        // and loses any pending removal; one with no link left is scheduled for removal rather
        // than dropped at once.
        if (record.isConnected()) {
            if (auto it = pendingRemoval.find(record.udid.text()); it != pendingRemoval.end()) {
                it->second.cancel();
                pendingRemoval.erase(it);
            }
            // Only when CoreDevice is the sole link, with neither a USB nor a network device ID.
            if (reach && !record.usbDeviceID && !record.networkDeviceID) check(record.udid.text());
        } else {
            scheduleRemoval(record.udid.text());
        }
    }

    for (const auto& info : listing) {
        // Because anyRecord is asked anew for each entry, a UDID listed twice doesn't get a second
        // record once the first is stored.
        if (!wifi.contains(info.udid.text()) || forgottenCoreDevices.contains(info.udid.text()) ||
            anyRecord(info.udid.text()))
            continue;
        // A device listed without a name goes by its UDID.
        DeviceRecord record(info.udid, info.name.value_or(info.udid.text()));
        record.productType = info.productType;
        record.osVersion = info.osVersion;
        record.deviceClass = info.deviceType;
        auto colors = storedEnclosureColors();
        if (auto color = colors.find(info.udid.text()); color != colors.end())
            record.enclosureColor = color->second;
        record.coreDeviceWiFi = true;
        store(record);
        Log::info("[" + record.logTag() + "] reached by CoreDevice over Wi-Fi (usbmuxd doesn't list it), " +
                  record.platformName() + " " + record.osVersion.value_or("?"));
        check(record.udid.text());
    }

    coreDeviceAnswered = true;
    // Cleared by every listing that succeeds, so a later failure for a missing devicectl counts as
    // a change in coreDevicePass and merges the watches again.
    devicectlMissing = false;
    mergeWatches();
    mergeAppleTVs();
    if (sameNamePairableTVs() != sameNameBefore) sameNamePairableTVsChanged_.emit();
}

// Answers from the last listing applied, whether or not the TV is reachable over Wi-Fi.
bool DeviceRegistry::coreDeviceListsTV(const DeviceIdentifier& udid) const {
    return std::any_of(coreDevices.begin(), coreDevices.end(), [&](const auto& entry) {
        return entry.second.isTV() && entry.second.udid == udid;
    });
}

}  // namespace tolvane
