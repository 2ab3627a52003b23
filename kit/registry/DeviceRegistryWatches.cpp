// Apple Watches on the device list. usbmuxd never lists a watch: the
// registry learns of watches from CoreDevice and from the iPhones on the
// list, each asked which watches are paired with it (again every two
// minutes). Both views merge into one record per watch, keyed by its UDID in
// capitals; the record keeps the letter case of its source.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/PairedWatch.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/DispatchQueue.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"
#include "registry/RegistryMainThread.h"

namespace tolvane {

using namespace std::chrono_literals;
using registry::postToMain;
using registry::Weak;

void DeviceRegistry::lookUpWatches(const std::string& phoneUDID, bool force) {
    if (!pairedWatchSource) return;
    auto phone = anyRecord(phoneUDID);
    if (!phone) return;
    // Only an iPhone on a usbmuxd link that is ready can be asked.
    if (phone->isVirtual() || phone->isAndroid() || phone->isWatch()) return;
    if (phone->deviceClass == "iPad" || (phone->productType && phone->productType->starts_with("iPad")))
        return;
    if (!phone->usbDeviceID && !phone->networkDeviceID) return;
    if (phone->probe && phone->probe->issue()) return;
    if (!force && watchLookups.contains(phoneUDID)) return;

    watchLookups[phoneUDID] = Clock::shared()->now();
    auto noted = generation(phoneUDID);
    auto tag = phone->logTag();
    Weak weak = weak_from_this();
    readinessQueue().async([weak, source = pairedWatchSource, phoneUDID, noted, tag] {
        try {
            auto watches = source->watches(phoneUDID);
            postToMain(weak, [phoneUDID, noted, tag, watches](DeviceRegistry& r) {
                r.finishWatchLookup(phoneUDID, noted, tag, watches);
            });
        } catch (const std::exception& e) {
            Log::info("[" + tag + "] paired watches: " + displayDescription(e));
            // Asked again at the phone's next readiness answer.
            postToMain(weak, [phoneUDID](DeviceRegistry& r) { r.watchLookups.erase(phoneUDID); });
        }
    });
}

void DeviceRegistry::finishWatchLookup(const std::string& phoneUDID, std::int64_t noted,
                                       const std::string& tag, const std::vector<PairedWatch>& watches) {
    if (generation(phoneUDID) != noted || !anyRecord(phoneUDID)) return;
    auto known = phoneWatches.find(phoneUDID);
    if ((known == phoneWatches.end() || known->second != watches) && !watches.empty())
        Log::info("[" + tag + "] paired with " +
                  (watches.size() == 1 ? std::string("an Apple Watch")
                                       : std::to_string(watches.size()) + " Apple Watches"));
    phoneWatches[phoneUDID] = watches;
    mergeWatches();
}

void DeviceRegistry::renewWatchLookups(Clock::WallTime now) {
    std::vector<std::string> due;
    for (const auto& [phone, startedAt] : watchLookups)
        if (now - startedAt >= 120s) due.push_back(phone);
    for (const auto& phone : due) lookUpWatches(phone, true);
}

void DeviceRegistry::mergeWatches() {
    using Pairs = std::vector<std::pair<std::string, PairedWatch>>;

    // What the phones say, unless CoreDevice is yet to answer once: a watch
    // only a phone names would show before CoreDevice could say more of it.
    std::map<DeviceIdentifier, Pairs> phoneView;
    if (!coreDeviceSource || coreDeviceAnswered) {
        for (const auto& [phone, watches] : phoneWatches) {
            auto record = anyRecord(phone);
            std::string phoneName = record ? record->name : "iPhone";
            for (const auto& watch : watches)
                phoneView[watch.udid].emplace_back(phoneName, watch);
        }
    }
    std::map<DeviceIdentifier, CoreDeviceInfo> coreView;
    for (const auto& [udid, info] : coreDevices)
        if (info.isWatch()) coreView.try_emplace(info.udid, info);

    std::set<DeviceIdentifier> named;
    for (const auto& [key, pairs] : phoneView) named.insert(key);
    for (const auto& [key, info] : coreView) named.insert(key);
    // A removed watch that nobody names any more may come back later.
    std::erase_if(forgottenWatches, [&](const DeviceIdentifier& key) { return !named.contains(key); });
    std::set<DeviceIdentifier> visible;
    for (const auto& key : named)
        if (!forgottenWatches.contains(key)) visible.insert(key);

    const auto before = allDevices_.get();
    for (const auto& record : before) {
        if (!record.watch || visible.contains(record.udid)) continue;
        Log::info("[" + record.logTag() + "] left: neither CoreDevice nor an iPhone names it");
        removeRecord(record.udid.text());
    }

    for (const auto& key : visible) {
        auto entryIt = coreView.find(key);
        const CoreDeviceInfo* entry = entryIt == coreView.end() ? nullptr : &entryIt->second;
        auto pairsIt = phoneView.find(key);
        const Pairs noPairs;
        const Pairs& pairs = pairsIt == phoneView.end() ? noPairs : pairsIt->second;
        std::optional<DeviceRecord> existing;
        for (const auto& record : allDevices_.get())
            if (record.watch && record.udid == key) {
                existing = record;
                break;
            }

        std::string udid = entry            ? entry->udid.text()
                           : existing       ? existing->udid.text()
                           : !pairs.empty() ? pairs.front().second.udid.text()
                                            : key.canonical();
        if (existing && existing->udid.text() != udid) {
            removeRecord(existing->udid.text());
            existing.reset();
        }
        auto built =
            DeviceRecord::pairedWatch(udid, existing ? &*existing : nullptr, entry, pairs, devicectlMissing);
        if (existing && built == *existing) continue;
        store(built);
        if (!existing || existing->watch != built.watch) {
            std::string model = built.marketingName().value_or(built.productType.value_or("model unknown"));
            Log::info("[" + built.logTag() + "] Apple Watch, " + model + ", watchOS " +
                      built.osVersion.value_or("?") + ": " + watchStatusText(built.watch));
        }
        if (built.isConnected() && !(existing && existing->isConnected())) check(udid);
    }
}

}  // namespace tolvane
