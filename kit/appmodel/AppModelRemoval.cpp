// Taking devices out of the app and bringing removed ones back: simulators,
// emulators and Android phones are forgotten (a running one is shut down
// afterwards, a phone's Wi-Fi links are dropped), real devices wait among
// the registry's removed devices, and the next selection is chosen. What
// was removed comes back by name: a real device from the removed devices, a
// simulator or emulator from the hidden ones.
#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "android/AndroidLifecycle.h"
#include "android/AndroidList.h"
#include "android/AndroidWiFi.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/MainQueue.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

Task<> AppModel::removeDevice(const std::string& udid, bool tracked) {
    if (tracked && featureUsed) featureUsed("remove_device");
    removeFromCanvases(udid);
    const auto record = registry_->device(udid);
    const bool emulator = record && record->isEmulator();
    bool shutsDown = false;
    if (emulator)
        shutsDown = record->emulator->state != AndroidEmulator::State::shutdown ||
                    simulatorsStarting_.get().contains(udid);
    else if (record && record->isVirtual())
        shutsDown = record->isConnected();
    const auto serial = record ? record->androidSerial() : std::nullopt;

    if (emulator) {
        if (auto boot = emulatorBoots.find(udid); boot != emulatorBoots.end()) {
            boot->second.cancel();
            emulatorBoots.erase(boot);
        }
        // The restart's own bookkeeping takes it out of the map.
        if (auto restart = emulatorRestarts.find(udid); restart != emulatorRestarts.end()) restart->second.cancel();
    }

    if (record && record->androidPhone) {
        AndroidWiFi::forget(record->androidPhone->id, *defaults_);
        std::vector<std::string> wifiSerials;
        for (const auto& link : record->androidPhone->links)
            if (!link.isUSB && link.serial) wifiSerials.push_back(*link.serial);
        if (!wifiSerials.empty())
            Task<>::detached(
                [wifiSerials, disconnect = androidWiFi_->adbDisconnect] {
                    for (const auto& one : wifiSerials) {
                        try {
                            disconnect(one);
                        } catch (const std::exception&) {
                            // The link may be gone already; the others still go.
                        }
                    }
                },
                "tolvane.wifi-disconnect");
    }

    registry_->forget(udid);
    mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    forgetIdleBookkeeping(udid);
    reconcileDevices();

    if (!shutsDown) return {};
    // The shutdown waits for the main thread, so it begins only once this
    // removal and the reconciliation it ran are complete.
    std::weak_ptr<int> alive = lifecycle().alive;
    const auto tag = record->logTag();
    if (emulator) {
        auto lifecycleOps = emulators;
        return Task<>::detached(
            [lifecycleOps, udid, serial, tag] {
                try {
                    if (!lifecycleOps)
                        throw TolvaneError::localized(
                            LocalizedString("Android emulators aren't available here"),
                            ToolErrorCode::unsupported, false);
                    lifecycleOps->shutdown(udid, serial);
                } catch (const std::exception& error) {
                    Log::error("[" + tag + "] couldn't shut it down after its removal: " + error.what());
                }
            },
            "tolvane.removed-shutdown");
    }
    return Task<>::detached(
        [this, alive, udid, tag] {
            try {
                if (alive.expired()) return;
                shutDownSimulator(udid);
            } catch (const CancellationError&) {
            } catch (const std::exception& error) {
                Log::error("[" + tag + "] couldn't shut it down after its removal: " + error.what());
            }
        },
        "tolvane.removed-shutdown");
}

void AppModel::removeRealDevice(const std::string& udid, bool tracked) {
    if (tracked && featureUsed) featureUsed("remove_real_device");
    removeFromCanvases(udid);
    registry_->removeFromList(udid);
    mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    if (selectedUDID_.get() == udid && !registry_->device(udid)) {
        const auto fallback = defaultDevice(registry_->devices());
        select(fallback ? std::optional<std::string>(fallback->udid) : std::nullopt);
    }
    reconcileDevices();
}

void AppModel::addRemovedDevice(const std::string& udid) {
    if (featureUsed) featureUsed("add_removed_device");
    registry_->addToList(udid);
    if (registry_->device(udid)) select(udid);
}

std::vector<RemovedDevice> AppModel::offTheList() const {
    std::vector<RemovedDevice> entries = registry_->removedDevices();
    // A simulator or an emulator the user removed is hidden: still there,
    // and off the list until it is shown again or starts.
    const auto& hiddenSimulators = registry_->hiddenSimulators();
    for (const auto& simulator : registry_->simulatorList().simulators)
        if (hiddenSimulators.contains(simulator.udid) && simulator.isAvailable)
            entries.push_back({simulator.udid, simulator.name, ""});
    const auto& hiddenEmulators = registry_->hiddenEmulators();
    for (const auto& emulator : registry_->androidList().emulators)
        if (hiddenEmulators.contains(emulator.avdName)) entries.push_back({emulator.avdName, emulator.name, ""});
    return entries;
}

std::string AppModel::offTheListSentence(const std::string& howToAdd) const {
    const auto entries = offTheList();
    if (entries.empty()) return "No device is off Tolvane's list.";
    std::string listed;
    for (const auto& entry : entries) listed += (listed.empty() ? "" : ", ") + entry.name + " (" + entry.udid + ")";
    return "Off the list: " + listed + ". " + howToAdd;
}

RemovedDevice AppModel::addBack(const std::string& device) {
    const auto wanted = text::trimmed(device);
    const auto removed = offTheList();
    // A simulator that was never on the list isn't removed: it joins the
    // list once it runs, as every unused simulator does.
    auto neverListed = [&]() -> std::optional<std::string> {
        const auto& simulators = registry_->simulatorList().simulators;
        std::vector<SimulatorInfo> named;
        for (const auto& simulator : simulators)
            if (text::equalsCaseInsensitive(simulator.udid, wanted)) named.push_back(simulator);
        if (named.empty()) named = DeviceName::matching(wanted, simulators).found;
        for (const auto& simulator : named)
            if (!registry_->device(simulator.udid) && !registry_->hiddenSimulators().contains(simulator.udid))
                return simulator.name + " isn't off Tolvane's list: it was never on it (Tolvane lists a simulator once "
                                        "it has run). Start it to add it: tolvane-cli simulators start \"" +
                       simulator.name + "\".";
        return std::nullopt;
    };
    if (removed.empty()) {
        if (auto never = neverListed()) throw TolvaneError(*never, ToolErrorCode::notFound, false);
        throw TolvaneError("No device is off Tolvane's list: there is nothing to add back.",
                           ToolErrorCode::notFound, false);
    }
    auto label = [](const RemovedDevice& entry) { return entry.name + " (" + entry.udid + ")"; };
    auto chosen = std::find_if(removed.begin(), removed.end(), [&](const RemovedDevice& entry) {
        return text::equalsCaseInsensitive(entry.udid, wanted);
    });
    if (chosen == removed.end()) {
        const auto named = DeviceName::matches(
            wanted, removed, [](const RemovedDevice& entry) { return std::vector<std::string>{entry.name}; });
        if (named.found.size() > 1) {
            std::vector<std::string> labels;
            for (const auto& entry : named.found) labels.push_back(label(entry));
            throw DeviceName::ambiguityError(wanted, labels);
        }
        if (named.found.empty()) {
            if (auto never = neverListed()) throw TolvaneError(*never, ToolErrorCode::notFound, false);
            std::string listed;
            for (const auto& entry : removed) listed += (listed.empty() ? "" : ", ") + label(entry);
            throw TolvaneError("No removed device matches \"" + wanted + "\". Off the list: " + listed + ".",
                               ToolErrorCode::notFound, false);
        }
        chosen = std::find(removed.begin(), removed.end(), named.found.front());
    }
    const auto entry = *chosen;
    if (registry_->hiddenSimulators().contains(entry.udid)) {
        if (featureUsed) featureUsed("add_removed_device");
        registry_->showSimulator(entry.udid);
    } else if (registry_->hiddenEmulators().contains(entry.udid)) {
        if (featureUsed) featureUsed("add_removed_device");
        registry_->showEmulator(entry.udid);
    } else {
        addRemovedDevice(entry.udid);
    }
    return entry;
}

std::string AppModel::addedBackSentence(const std::string& name) {
    return "Added " + name + " back to Tolvane's list.";
}

std::optional<DeviceRecord> AppModel::defaultDevice(const std::vector<DeviceRecord>& records) {
    const DeviceRecord* firstReal = nullptr;
    for (const auto& record : records) {
        if (record.isVirtual()) continue;
        if (record.canBeDefault()) return record;
        if (!firstReal) firstReal = &record;
    }
    if (firstReal) return *firstReal;
    return std::nullopt;
}

void AppModel::forgetIdleBookkeeping(const std::string& udid) {
    if (startedHere_.get().contains(udid)) {
        auto started = startedHere_.get();
        started.erase(udid);
        setStartedHere(std::move(started));
    }
    auto shutDowns = idleShutDowns_.get();
    shutDowns.erase(udid);
    setIdleShutDowns(std::move(shutDowns));
    lastUsed.erase(udid);
}

}  // namespace tolvane
