// Apple TVs on the device list. They reach this computer only over the
// network and are known from CoreDevice, which may list one TV twice (as it
// advertises itself before pairing, and with its real UDID after) while
// usbmuxd may list it again by its address: each TV gets exactly one record.
// Also what the Apple TV pairing reads of the registry: the TVs that can
// still be paired, the ones already paired, a TV by its CoreDevice
// identifier or by the name it was just paired under, and the advertised TVs
// that the shown TV listings leave out because another listing shares their
// name.
#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "devices/DeviceName.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/HostWords.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {
namespace {

std::string tvStatusText(const std::optional<TVStatus>& tv) {
    if (!tv) return "?";
    if (!tv->pairedWithMac) return "not paired with " TOLVANE_THIS_COMPUTER;
    return tv->reachable ? "reached by CoreDevice over the network" : "paired, not reachable";
}

// The log's line for a TV listed anew or changed.
std::string tvListedLine(const DeviceRecord& built, const CoreDeviceInfo& entry) {
    std::string model = built.marketingName().value_or(built.productType.value_or("model unknown"));
    std::string line = "[" + built.logTag() + "] Apple TV, " + model + ", tvOS " + built.osVersion.value_or("?") +
                       ": " + tvStatusText(built.tv) + " (CoreDevice: " + entry.transport.value_or("no link") + ", " +
                       entry.state.value_or("no state") + ", " + entry.visibility.value_or("no class");
    if (entry.authentication) line += ", " + *entry.authentication;
    if (entry.isAdvertisedOnly()) line += ", no UDID yet";
    return line + ")";
}

}  // namespace

void DeviceRegistry::forgetMuxLinks(const std::string& udid) {
    std::erase_if(muxToUDID, [&](const auto& entry) { return entry.second.first == udid; });
}

void DeviceRegistry::mergeAppleTVs() {
    std::vector<CoreDeviceInfo> listing;
    listing.reserve(coreDevices.size());
    for (const auto& [udid, info] : coreDevices) listing.push_back(info);
    std::map<DeviceIdentifier, CoreDeviceInfo> view;
    for (const auto& info : CoreDeviceInfo::listedTVs(listing))
        view.try_emplace(info.udid, info);

    // A removed TV comes back once it has been out of reach and is reached
    // again, or at once when CoreDevice stops listing it.
    for (auto it = forgottenTVs.begin(); it != forgottenTVs.end();) {
        auto entry = view.find(it->first);
        if (entry == view.end() || (entry->second.tvReachable() && it->second)) {
            it = forgottenTVs.erase(it);
            continue;
        }
        if (!entry->second.tvReachable()) it->second = true;
        ++it;
    }
    std::vector<DeviceIdentifier> visible;
    for (const auto& [key, info] : view)
        if (!forgottenTVs.contains(key)) visible.push_back(key);

    const auto before = allDevices_.get();
    for (const auto& record : before) {
        if (!record.tv || std::binary_search(visible.begin(), visible.end(), record.udid))
            continue;
        auto listed = coreDevices.find(record.udid.text());
        std::string reason = listed == coreDevices.end()         ? "CoreDevice no longer names it"
                             : listed->second.isAdvertisedOnly() ? "its advertised entry gave way to its paired one"
                                                                 : "its advertised entry stands in for it";
        Log::info("[" + record.logTag() + "] left: " + reason);
        removeRecord(record.udid.text());
    }

    logTVEntries();

    for (const auto& key : visible) {
        const auto& entry = view.at(key);
        // usbmuxd's record of the same TV gives way to this one.
        for (const auto& record : allDevices_.get())
            if (!record.tv && !record.simulator && !record.emulator && record.udid == key) {
                auto udid = record.udid.text();
                forgetMuxLinks(udid);
                removeRecord(udid);
                break;
            }
        std::optional<DeviceRecord> existing;
        for (const auto& record : allDevices_.get())
            if (record.tv && record.udid.text() == entry.udid.text()) {
                existing = record;
                break;
            }
        auto built = DeviceRecord::tvRecord(existing ? &*existing : nullptr, entry);
        if (existing && built == *existing) continue;
        store(built);
        if (!existing || existing->tv != built.tv) Log::info(tvListedLine(built, entry));
        if (built.isConnected() && !(existing && existing->isConnected())) check(entry.udid.text());
    }

    // usbmuxd names a TV it finds on the network by its address.
    if (!hasReachableOrUnpairedTV()) return;
    const auto records = allDevices_.get();
    for (const auto& record : records) {
        if (record.simulator || record.emulator || record.androidPhone || record.watch || record.tv ||
            record.usbDeviceID || !DeviceRecord::isNetworkAddress(record.udid.text()))
            continue;
        Log::info("[" + record.logTag() + "] off the list: CoreDevice lists an Apple TV, which this address most likely is");
        auto udid = record.udid.text();
        forgetMuxLinks(udid);
        removeRecord(udid);
    }
}

std::string DeviceRegistry::tvEntryText(const CoreDeviceInfo& entry) {
    return fmt::format("{} {} {} {} {} [{}]", entry.isAdvertisedOnly() ? "advertised" : "known",
                       entry.paired ? "paired" : "unpaired", entry.transport.value_or("no link"),
                       entry.state.value_or("no state"), entry.visibility.value_or("no class"),
                       entry.shape.value_or(""));
}

void DeviceRegistry::logTVEntries() {
    std::vector<CoreDeviceInfo> entries;
    for (const auto& [udid, info] : coreDevices)
        if (info.isTV()) entries.push_back(info);
    sortCoreDeviceListings(entries);
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const auto& entry : entries) texts.push_back(tvEntryText(entry));
    if (texts == loggedTVEntries) return;
    loggedTVEntries = texts;
    if (texts.empty())
        Log::info("CoreDevice lists no Apple TV now");
    else
        Log::info(fmt::format("CoreDevice lists {} Apple TV entr{}: {}", texts.size(), texts.size() == 1 ? "y" : "ies",
                              fmt::join(texts, " | ")));
}

void DeviceRegistry::showPairableTVs() {
    std::vector<CoreDeviceInfo> listing;
    for (const auto& [udid, info] : coreDevices) listing.push_back(info);
    // A pairable TV the user removed is offered again.
    for (const auto& info : CoreDeviceInfo::listedTVs(listing))
        if (!info.paired) forgottenTVs.erase(info.udid);
    mergeAppleTVs();
    refreshCoreDevices();
}

std::optional<DeviceRecord> DeviceRegistry::appleTV(const DeviceIdentifier& identifier) const {
    for (auto& record : devices())
        if (record.tv && record.tv->identifier == identifier)
            return record;
    return std::nullopt;
}

std::optional<DeviceRecord> DeviceRegistry::newlyPairedTV(std::string_view name,
                                                          const std::set<DeviceIdentifier>& before) const {
    std::vector<DeviceRecord> candidates;
    for (auto& record : devices())
        if (record.tv && record.tv->pairedWithMac && !before.contains(record.udid))
            candidates.push_back(record);
    // The name as given (in any letter case) before its loose form, so a TV
    // whose name differs only in accents is never taken for it.
    auto named = DeviceName::matches(name, candidates,
                                     [](const DeviceRecord& r) { return std::vector<std::string>{r.name}; });
    if (!named.found.empty()) return named.found.front();
    if (candidates.size() == 1) return candidates.front();
    return std::nullopt;
}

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

std::set<DeviceIdentifier> DeviceRegistry::pairedTVs() const {
    std::set<DeviceIdentifier> paired;
    for (const auto& record : devices())
        if (record.tv && record.tv->pairedWithMac) paired.insert(record.udid);
    return paired;
}

std::optional<DeviceIdentifier> DeviceRegistry::coreDeviceIdentifier(std::string_view udid) const {
    auto it = coreDevices.find(std::string(udid));
    if (it == coreDevices.end()) return std::nullopt;
    return it->second.identifier;
}

std::vector<DeviceRecord> DeviceRegistry::sameNamePairableTVs() const {
    std::vector<CoreDeviceInfo> all;
    all.reserve(coreDevices.size());
    for (const auto& [udid, info] : coreDevices) all.push_back(info);
    std::set<std::string> shown;
    for (const auto& info : CoreDeviceInfo::listedTVs(all)) shown.insert(info.udid.text());

    std::vector<CoreDeviceInfo> leftOut;
    for (const auto& info : all)
        if (info.isTV() && info.isAdvertisedOnly() && !info.paired && !shown.contains(info.udid.text()))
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
