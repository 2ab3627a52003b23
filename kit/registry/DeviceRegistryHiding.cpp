// Taking devices off the list: hiding simulators and emulators, removing
// real devices (kept known, offered back), forgetting any device, and the
// persisted lists behind them.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

using nlohmann::json;

void DeviceRegistry::hideSimulator(const std::string& udid) {
    addedSimulators.erase(udid);
    hiddenSimulators_.modify([&](std::set<std::string>& hidden) { hidden.insert(udid); });
    saveHiddenSimulators();
    // A real device that shares the UDID stays.
    allDevices_.modify([&](std::vector<DeviceRecord>& records) {
        std::erase_if(records,
                      [&](const DeviceRecord& r) { return r.udid.text() == udid && r.isSimulator(); });
    });
}

void DeviceRegistry::hideEmulator(const std::string& udid) {
    hiddenEmulators_.modify([&](std::set<std::string>& hidden) { hidden.insert(udid); });
    saveHiddenEmulators();
    allDevices_.modify([&](std::vector<DeviceRecord>& records) {
        std::erase_if(records,
                      [&](const DeviceRecord& r) { return r.udid.text() == udid && r.isEmulator(); });
    });
}

void DeviceRegistry::forget(const std::string& udid) {
    // Simulators and emulators still exist: they are only hidden. A hidden
    // one that is no longer listed is hidden again from its listing.
    auto record = anyRecord(udid);
    if (record && record->isSimulator()) return hideSimulator(udid);
    const auto& simulators = simulatorList_.get().simulators;
    if (std::any_of(simulators.begin(), simulators.end(),
                    [&](const SimulatorInfo& s) { return s.udid.text() == udid; }))
        return hideSimulator(udid);
    if (record && record->isEmulator()) return hideEmulator(udid);
    const auto& emulators = androidList_.get().emulators;
    if (std::any_of(emulators.begin(), emulators.end(), [&](const AndroidEmulator& e) { return e.avdName == udid; }))
        return hideEmulator(udid);

    // The merges read these sets so that the next listing doesn't bring the
    // device straight back.
    if (record && record->isAndroidPhone()) {
        forgottenPhones.insert(udid);
    } else if (record && record->watch) {
        forgottenWatches.insert(DeviceIdentifier(udid));
    } else if (record && record->tv) {
        forgottenTVs[DeviceIdentifier(udid)] = !record->tv->reachable;
    } else {
        if (auto it = pendingRemoval.find(udid); it != pendingRemoval.end()) {
            it->second.cancel();
            pendingRemoval.erase(it);
        }
        auto listing = coreDevices.find(udid);
        if (listing != coreDevices.end() && listing->second.reachableOverWiFi()) forgottenCoreDevices.insert(udid);
    }
    removeRecord(udid);
}

void DeviceRegistry::removeFromList(const std::string& udid) {
    auto record = anyRecord(udid);
    if (!record || record->isVirtual() || isRemoved(*record)) return;
    removedDevices_.modify([&](std::vector<RemovedDevice>& removed) {
        removed.push_back({record->udid, record->name, record->symbolName()});
    });
    removedDevices_.modify([](std::vector<RemovedDevice>& removed) { sortRemovedDevices(removed); });
    saveRemovedDevices();
    Log::info("[" + record->logTag() + "] removed from the list");
}

void DeviceRegistry::addToList(const std::string& udid) {
    const DeviceIdentifier device(udid);
    auto matches = [&](const RemovedDevice& r) { return r.udid == device; };
    const auto& removed = removedDevices_.get();
    if (std::none_of(removed.begin(), removed.end(), matches)) return;
    removedDevices_.modify([&](std::vector<RemovedDevice>& list) { std::erase_if(list, matches); });
    saveRemovedDevices();
    auto record = anyRecord(udid);
    Log::info("[" + (record ? record->logTag() : std::string("device")) + "] added back to the list");
}

std::vector<DeviceRecord> DeviceRegistry::removedDevicesHere() const {
    std::vector<DeviceRecord> here;
    for (const auto& record : allDevices_.get())
        if (isRemoved(record)) here.push_back(record);
    return here;
}

void DeviceRegistry::refreshRemovedEntry(const DeviceRecord& record) {
    // Without an OS version the name may still be the bare UDID.
    if (!record.osVersion) return;
    const auto& removed = removedDevices_.get();
    const DeviceIdentifier device(record.udid);
    auto it = std::find_if(removed.begin(), removed.end(),
                           [&](const RemovedDevice& r) { return r.udid == device; });
    if (it == removed.end()) return;
    RemovedDevice current{it->udid, record.name, record.symbolName()};
    if (current == *it) return;
    auto index = static_cast<std::size_t>(it - removed.begin());
    // Kept in place: the list is sorted only when an entry is added.
    removedDevices_.modify([&](std::vector<RemovedDevice>& list) { list[index] = current; });
    saveRemovedDevices();
}

void DeviceRegistry::saveRemovedDevices() {
    defaults->setData("removedDevices", encodeRemovedDevices(removedDevices_.get()));
}

std::vector<std::uint8_t> DeviceRegistry::encodeRemovedDevices(const std::vector<RemovedDevice>& removed) {
    std::string text = "[";
    for (const auto& entry : removed) {
        try {
            auto one = json(entry).dump();
            if (text.size() > 1) text += ",";
            text += one;
        } catch (const json::exception&) {
            // Not UTF-8: this entry can't be written; the others still are.
        }
    }
    text += "]";
    return {text.begin(), text.end()};
}

std::vector<RemovedDevice> DeviceRegistry::decodeRemovedDevices(const std::vector<std::uint8_t>& bytes) {
    std::vector<RemovedDevice> removed;
    json array = readJson(bytes);
    if (!array.is_array()) return removed;
    for (const auto& entry : array) {
        try {
            removed.push_back(entry.get<RemovedDevice>());
        } catch (const json::exception&) {
            // Unreadable entry: skipped, the rest are kept.
        }
    }
    return removed;
}

std::set<std::string> DeviceRegistry::loadTextSet(UserDefaults& defaults, const std::string& key) {
    std::set<std::string> texts;
    auto stored = defaults.object(key);
    if (!stored || !stored->is_array()) return texts;
    for (const auto& entry : *stored)
        if (entry.is_string()) texts.insert(entry.get<std::string>());
    return texts;
}

}  // namespace tolvane
