/*
 * Takes devices off the list and puts them back, with the registry as the one store of what is
 * listed, removed or hidden. A removal changes the canvases, the registry and the mirror request
 * first and reconciles last, so sessions and selection are matched against the finished list. Slow
 * work, such as a shutdown or a Wi-Fi disconnect, goes to detached tasks that get what they need
 * by value. The way back merges removed and hidden devices into one list, finds the wanted entry
 * by identifier or name, and undoes whichever kind of removal it was.
 */
#include "appmodel/DeviceRemovalService.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "android/AndroidLifecycle.h"
#include "android/AndroidList.h"
#include "android/AndroidWiFi.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/MainQueue.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"
#include "registry/RemovedDevice.h"

namespace tolvane {

DeviceRemovalService::DeviceRemovalService(Needs needs) : needs_(std::move(needs)) {}

DeviceRemovalService::~DeviceRemovalService() = default;

Task<> DeviceRemovalService::removeDevice(const std::string& udid, bool tracked) {
    const auto& registry = needs_.registry;
    if (tracked && needs_.featureUsed) needs_.featureUsed("remove_device");
    needs_.removeFromCanvases(udid);
    // Read before the registry forgets the device: the kind, the serial, the phone's links and the
    // log tag below all come from this record.
    const auto record = registry->device(udid);
    const bool emulator = record && record->isEmulator();
    bool shutsDown = false;
    // An emulator that is being started counts as running even while its state says shutdown:
    // state shutdown with starting true gives shutsDown true. It is asked before
    // cancelEmulatorWork, which could change the answer.
    if (emulator)
        shutsDown = record->emulator->state != AndroidEmulator::State::shutdown || needs_.starting(udid);
    else if (record && record->isVirtual())
        shutsDown = record->isConnected();
    // Kept for the shutdown task, which runs when the registry no longer has the device to ask.
    const auto serial = record ? record->androidSerial() : std::nullopt;

    if (emulator) needs_.cancelEmulatorWork(udid);

    if (record && record->androidPhone) {
        AndroidWiFi::forget(record->androidPhone->id, *needs_.defaults);
        // Only links that aren't USB and have a serial are collected: a phone with one USB link
        // and two such Wi-Fi links gives two serials, and its cable connection is left alone.
        std::vector<std::string> wifiSerials;
        for (const auto& link : record->androidPhone->links)
            if (!link.isUSB && link.serial) wifiSerials.push_back(*link.serial);
        if (!wifiSerials.empty())
            Task<>::detached(
                [wifiSerials, disconnect = needs_.wifiDisconnect()] {
                    // The task owns the serials and the disconnect function, which was fetched on
                    // the main thread, so it doesn't use the service and may outlive it.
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

    // The registry forgets the device before the reconciliation, which would otherwise still find
    // it on the list.
    registry->forget(udid);
    needs_.forgetMirrorRequest(udid);
    needs_.forgetIdleBookkeeping(udid);
    needs_.reconcileDevices();

    // Past this point record holds a value, since shutsDown is set only from a record.
    if (!shutsDown) return {};
    // The shutdown waits for the main thread, so it begins only once this
    // removal and the reconciliation it ran are complete.
    std::weak_ptr<int> alive = alive_;
    const auto tag = record->logTag();
    if (emulator) {
        // The operations are fetched here on the main thread and shared with the task, so an
        // emulator's shutdown goes on even if the service is gone.
        auto lifecycleOps = needs_.emulators();
        return Task<>::detached(
            [lifecycleOps, udid, serial, tag] {
                // The error for absent emulator operations is thrown only to be caught below, so
                // it ends in the log like any failed shutdown and doesn't reach whoever awaits the
                // task.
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
                // This shutdown goes through needs_ and so depends on the service: when the
                // service has gone before the task begins, the simulator is left running.
                if (alive.expired()) return;
                needs_.shutDownSimulator(udid);
            } catch (const CancellationError&) {
            } catch (const std::exception& error) {
                Log::error("[" + tag + "] couldn't shut it down after its removal: " + error.what());
            }
        },
        "tolvane.removed-shutdown");
}

void DeviceRemovalService::removeRealDevice(const std::string& udid, bool tracked) {
    const auto& registry = needs_.registry;
    if (tracked && needs_.featureUsed) needs_.featureUsed("remove_real_device");
    needs_.removeFromCanvases(udid);
    registry->removeFromList(udid);
    needs_.forgetMirrorRequest(udid);
    // The selection moves only if it was this device and the registry really no longer lists it.
    // The fallback is picked from the list after the removal, so it can't be the same device
    // again; with no real device left the selection is cleared.
    if (needs_.selectedUDID() == udid && !registry->device(udid)) {
        const auto fallback = defaultDevice(registry->devices());
        needs_.select(fallback ? std::optional<std::string>(fallback->udid.text()) : std::nullopt);
    }
    needs_.reconcileDevices();
}

void DeviceRemovalService::addRemovedDevice(const std::string& udid) {
    if (needs_.featureUsed) needs_.featureUsed("add_removed_device");
    needs_.registry->addToList(udid);
    // A device that still isn't listed after this leaves the selection as it was.
    if (needs_.registry->device(udid)) needs_.select(udid);
}

std::vector<RemovedDevice> DeviceRemovalService::offTheList() const {
    const auto& registry = needs_.registry;
    std::vector<RemovedDevice> entries = registry->removedDevices();
    // A simulator or an emulator the user removed is hidden: still there,
    // and off the list until it is shown again or starts.
    const auto& hiddenSimulators = registry->hiddenSimulators();
    // Walks the simulators that exist now and not the hidden set, so a hidden UDID whose simulator
    // was deleted or is unavailable isn't offered.
    for (const auto& simulator : registry->simulatorList().simulators)
        if (hiddenSimulators.contains(simulator.udid.text()) && simulator.isAvailable)
            entries.push_back({simulator.udid, simulator.name, ""});
    const auto& hiddenEmulators = registry->hiddenEmulators();
    for (const auto& emulator : registry->androidList().emulators)
        if (hiddenEmulators.contains(emulator.avdName))
            entries.push_back({DeviceIdentifier(emulator.avdName), emulator.name, ""});
    return entries;
}

std::string DeviceRemovalService::offTheListSentence(const std::string& howToAdd) const {
    const auto entries = offTheList();
    if (entries.empty()) return "No device is off Tolvane's list.";
    std::string listed;
    // The separator comes before every entry but the first: two entries read "A (1), B (2)".
    for (const auto& entry : entries)
        listed += (listed.empty() ? "" : ", ") + entry.name + " (" + entry.udid.text() + ")";
    return "Off the list: " + listed + ". " + howToAdd;
}

RemovedDevice DeviceRemovalService::addBack(const std::string& device) {
    const auto& registry = needs_.registry;
    const auto wanted = text::trimmed(device);
    const auto removed = offTheList();
    // A simulator that was never on the list isn't removed: it joins the
    // list once it runs, as every unused simulator does.
    auto neverListed = [&]() -> std::optional<std::string> {
        const auto& simulators = registry->simulatorList().simulators;
        std::vector<SimulatorInfo> named;
        const DeviceIdentifier wantedID(wanted);
        for (const auto& simulator : simulators)
            if (simulator.udid == wantedID) named.push_back(simulator);
        // Names are tried only when no UDID fits, and the first match that is neither listed nor
        // hidden gives the sentence.
        if (named.empty()) named = DeviceName::matching(wanted, simulators).found;
        for (const auto& simulator : named)
            if (!registry->device(simulator.udid.text()) &&
                !registry->hiddenSimulators().contains(simulator.udid.text()))
                return simulator.name + " isn't off Tolvane's list: it was never on it (Tolvane lists a simulator once "
                                        "it has run). Start it to add it: tolvane-cli simulators start \"" +
                       simulator.name + "\".";
        return std::nullopt;
    };
    // Handled apart from a failed match, whose message would otherwise end in an empty list of
    // devices.
    if (removed.empty()) {
        if (auto never = neverListed()) throw TolvaneError(*never, ToolErrorCode::notFound, false);
        throw TolvaneError("No device is off Tolvane's list: there is nothing to add back.",
                           ToolErrorCode::notFound, false);
    }
    auto label = [](const RemovedDevice& entry) { return entry.name + " (" + entry.udid.text() + ")"; };
    const DeviceIdentifier asked(wanted);
    // The identifier is tried before the names, so a UDID picks its device even when several share
    // a name.
    auto chosen = std::find_if(removed.begin(), removed.end(),
                               [&](const RemovedDevice& entry) { return entry.udid == asked; });
    if (chosen == removed.end()) {
        const auto named = DeviceName::matches(
            wanted, removed, [](const RemovedDevice& entry) { return std::vector<std::string>{entry.name}; });
        // Several matches are refused, not guessed at; the labels carry the UDIDs, so the caller
        // can repeat the request with one of them.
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
        // Looks the match up again in removed, so both ways of searching leave chosen pointing
        // into the same vector.
        chosen = std::find(removed.begin(), removed.end(), named.found.front());
    }
    const auto entry = *chosen;
    const std::string& udid = entry.udid.text();
    // The hidden sets tell which kind of removal to undo. These two branches report the feature
    // themselves because addRemovedDevice already does so for a real device, and reporting it
    // ahead of the branches would count that one twice. They also leave the selection alone, while
    // addRemovedDevice may change it.
    if (registry->hiddenSimulators().contains(udid)) {
        if (needs_.featureUsed) needs_.featureUsed("add_removed_device");
        registry->showSimulator(udid);
    } else if (registry->hiddenEmulators().contains(udid)) {
        if (needs_.featureUsed) needs_.featureUsed("add_removed_device");
        registry->showEmulator(udid);
    } else {
        addRemovedDevice(udid);
    }
    return entry;
}

std::string DeviceRemovalService::addedBackSentence(const std::string& name) {
    return "Added " + name + " back to Tolvane's list.";
}

// One pass in list order. With a simulator, phone A that can't be the default and phone B that
// can, the answer is B; without B it is A, remembered in firstReal; with the simulator alone it is
// none.
std::optional<DeviceRecord> DeviceRemovalService::defaultDevice(const std::vector<DeviceRecord>& records) {
    const DeviceRecord* firstReal = nullptr;
    for (const auto& record : records) {
        if (record.isVirtual()) continue;
        if (record.canBeDefault()) return record;
        if (!firstReal) firstReal = &record;
    }
    if (firstReal) return *firstReal;
    return std::nullopt;
}

}  // namespace tolvane
