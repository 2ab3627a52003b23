// What the Apple TV pairing reads of the registry: the TVs that can still be
// paired, the ones already paired, a TV's CoreDevice identifier, and the
// advertised TVs that the shown TV listings leave out because another
// listing shares their name.
#include <algorithm>
#include <string>

#include "registry/DeviceRegistry.h"

namespace tolvane {

void DeviceRegistry::mergeAppleTVs() {}

bool DeviceRegistry::hasReachableOrUnpairedTV() const {
    const auto& list = allDevices_.get();
    return std::any_of(list.begin(), list.end(),
                       [](const DeviceRecord& r) { return r.tv && (r.tv->reachable || !r.tv->pairedWithMac); });
}

std::vector<DeviceRecord> DeviceRegistry::pairableTVs() const {
    std::vector<DeviceRecord> pairable;
    for (auto& record : devices())
        if (record.tv && !record.tv->pairedWithMac) pairable.push_back(std::move(record));
    return pairable;
}

std::set<std::string> DeviceRegistry::pairedTVs() const {
    std::set<std::string> paired;
    for (const auto& record : devices())
        if (record.tv && record.tv->pairedWithMac) paired.insert(record.udid);
    return paired;
}

std::optional<std::string> DeviceRegistry::coreDeviceIdentifier(std::string_view udid) const {
    auto it = coreDevices.find(std::string(udid));
    if (it == coreDevices.end()) return std::nullopt;
    return it->second.identifier;
}

std::vector<DeviceRecord> DeviceRegistry::sameNamePairableTVs() const {
    std::vector<CoreDeviceInfo> all;
    all.reserve(coreDevices.size());
    for (const auto& [udid, info] : coreDevices) all.push_back(info);
    std::set<std::string> shown;
    for (const auto& info : CoreDeviceInfo::listedTVs(all)) shown.insert(info.udid);

    std::vector<CoreDeviceInfo> leftOut;
    for (const auto& info : all)
        if (info.isTV() && info.isAdvertisedOnly() && !info.paired && !shown.contains(info.udid))
            leftOut.push_back(info);
    sortCoreDeviceListings(leftOut);

    std::vector<DeviceRecord> records;
    records.reserve(leftOut.size());
    for (const auto& info : leftOut) {
        DeviceRecord record(info.udid, info.name && !info.name->empty() ? *info.name : "Apple TV");
        record.productType = info.productType;
        record.osVersion = info.osVersion;
        record.deviceClass = "AppleTV";
        record.tv = TVStatus{false, false, info.identifier};
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tolvane
