/*
 * Follows devices through the Developer Mode restart, from one device list to the next. update()
 * first goes through the listed devices, where it adds, refreshes or finishes entries, and then
 * through the entries, where it times those missing from the list. The other two methods read the
 * same map and change nothing.
 */
#include "registry/DeveloperModeWalkthrough.h"

#include <algorithm>

#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

namespace {

// Whether the record is of the tracked device: an Apple device's whatever
// the case its identifier is told in, an Android device's only as told.
bool isOf(const DeviceRecord& record, const DeviceIdentifier& tracked) {
    return record.udid == tracked && (!record.isAndroid() || record.udid.text() == tracked.text());
}

}  // namespace

std::vector<std::string> DeveloperModeWalkthrough::update(const std::vector<DeviceRecord>& list,
                                                          const std::optional<std::string>& shown,
                                                          const IssueOf& issue, Clock::WallTime now) {
    std::vector<std::string> finished;
    for (const auto& record : list) {
        // A listed but unconnected record neither refreshes its entry nor clears leftAt; the
        // second loop still counts it as listed, so no new absence starts.
        if (!record.isConnected()) continue;
        const auto problem = issue(record);
        auto tracked = devices.find(record.udid);
        if (tracked != devices.end() && !isOf(record, tracked->first)) tracked = devices.end();
        // Only the device the guide shows starts being followed, and only
        // while Developer Mode is what keeps it from being used.
        const bool starts =
            problem && problem->is(DeviceIssue::Case::developerModeOff) && shown == record.udid.text();
        if (tracked == devices.end() && !starts) continue;

        Device device;
        if (tracked != devices.end()) {
            device = tracked->second;
        } else {
            device.udid = record.udid;
            device.isIPad = record.isIPad();
        }
        device.name = record.name;
        device.isUSB = record.isUSB();
        // A set leftAt means an earlier list lacked the device, so this is its return; restarted
        // then stays true until the entry goes.
        if (device.leftAt) {
            device.leftAt.reset();
            device.restarted = true;
        }
        // Any issue, not just Developer Mode, keeps the entry. One that finishes is erased, so the
        // next update doesn't report it again.
        if (record.isKnown() && !problem) {
            if (tracked != devices.end()) devices.erase(tracked);
            finished.push_back(record.udid.text());
        } else if (tracked != devices.end()) {
            tracked->second = std::move(device);
        } else {
            devices.emplace(record.udid, std::move(device));
        }
    }

    for (auto it = devices.begin(); it != devices.end();) {
        const bool listed = std::any_of(list.begin(), list.end(), [&](const DeviceRecord& record) {
            return isOf(record, it->first);
        });
        if (listed) {
            ++it;
        } else if (!it->second.leftAt) {
            it->second.leftAt = now;
            ++it;
        } else if (now - *it->second.leftAt > patience) {
            // Reached after strictly more than 300 s: a device first missed at 12:00:00 is kept at
            // 12:05:00 and goes with an update at 12:05:01. erase() gives the next entry, so the
            // iterator isn't advanced here.
            it = devices.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

std::optional<DeveloperModeWalkthrough::Device> DeveloperModeWalkthrough::awaited(Clock::WallTime now) const {
    const Device* latest = nullptr;
    for (const auto& [udid, device] : devices) {
        // update() may not have run since the wait ran out, so an expired entry is skipped here
        // too.
        if (!device.leftAt || now - *device.leftAt > patience) continue;
        if (!latest || *device.leftAt > *latest->leftAt) latest = &device;
    }
    if (!latest) return std::nullopt;
    return *latest;
}

bool DeveloperModeWalkthrough::hasRestarted(const DeviceIdentifier& udid) const {
    auto it = devices.find(udid);
    return it != devices.end() && it->second.restarted;
}

}  // namespace tolvane
