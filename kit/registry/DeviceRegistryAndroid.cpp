// The Android side of the device registry: emulators shown unless hidden
// (a hidden one that starts comes back), phones shown unless forgotten, held
// phones kept while they reconnect, and phones joining, changing and leaving
// reported in the log.
#include <algorithm>
#include <string>

#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {
namespace {

// Every state but shutdown counts as running. An AVD name listed twice appears once in the result.
std::set<std::string> runningAVDs(const std::vector<AndroidEmulator>& emulators) {
    std::set<std::string> running;
    for (const auto& emulator : emulators)
        if (emulator.state != AndroidEmulator::State::shutdown) running.insert(emulator.avdName);
    return running;
}

std::string stateName(AndroidPhone::State state) { return std::string(rawValue(state)); }

}  // namespace

void DeviceRegistry::reloadEmulators() { listAndroid(); }

void DeviceRegistry::applyAndroidList(const AndroidList& list) {
    // Agents read Android's list and the devices it gave as one.
    const ListingHold held(*this);
    // Read before the new list is set, because afterwards androidList_ can no longer tell which
    // emulators were running. An emulator has just started when its name is missing here but
    // present in the set taken after it.
    const auto wasRunning = runningAVDs(androidList_.get().emulators);
    androidList_.set(list);
    const auto running = runningAVDs(list.emulators);

    // Must come before the filter below, so that an emulator unhidden here is shown in this same
    // pass. The hidden set is written to storage only when it changed.
    if (unhideStarted(hiddenEmulators_, wasRunning, running)) saveHiddenEmulators();

    // These pointers reach into the caller's list, so they must not be kept beyond this call.
    std::vector<const AndroidEmulator*> shown;
    std::set<std::string> shownAVDs;
    for (const auto& emulator : list.emulators) {
        if (hiddenEmulators_.get().contains(emulator.avdName)) continue;
        shown.push_back(&emulator);
        shownAVDs.insert(emulator.avdName);
    }

    // A copy, not a reference: the list is replaced and added to below, and the last check
    // compares the result with this earlier state to decide whether to log.
    const auto before = allDevices_.get();
    std::vector<DeviceRecord> kept;
    for (const auto& record : before)
        if (!record.isEmulator() || shownAVDs.contains(record.udid.text())) kept.push_back(record);
    // kept is a subset of before in the same order, so equal sizes mean that nothing was dropped
    // and the list needn't be set. With 5 records and one emulator newly hidden, kept has 4 and
    // replaces the list.
    if (kept.size() < before.size()) allDevices_.set(std::move(kept));
    for (const auto* emulator : shown) storeIfChanged(DeviceRecord(*emulator));
    if (allDevices_.get() != before)
        Log::info("emulators listed: " + std::to_string(shown.size()) + " of " + std::to_string(list.emulators.size()));

    applyPhones(list.phones);
}

void DeviceRegistry::applyPhones(const std::vector<AndroidPhone>& phones) {
    std::set<std::string> present;
    for (const auto& phone : phones) present.insert(phone.id);
    // A forgotten phone stays forgotten while adb reports it in any state,
    // and may come back once it has left the listing.
    if (std::any_of(forgottenPhones.begin(), forgottenPhones.end(),
                    [&](const std::string& id) { return !present.contains(id); }))
        std::erase_if(forgottenPhones, [&](const std::string& id) { return !present.contains(id); });

    // A hold that ends exactly now has already expired. Expired holds go before held is filled, so
    // they no longer protect a record in this pass.
    std::erase_if(heldPhones, [](const auto& entry) { return entry.second <= Clock::shared()->now(); });
    // A snapshot taken before the holds of online phones are erased below. It can therefore still
    // name phones that are online, which is why the later tests check online as well.
    std::set<std::string> held;
    for (const auto& [id, until] : heldPhones) held.insert(id);
    std::set<std::string> online;
    for (const auto& phone : phones)
        if (phone.state() == AndroidPhone::State::online) online.insert(phone.id);
    // A hold ends when its phone is back online.
    for (const auto& id : online) heldPhones.erase(id);

    // A held phone that isn't online keeps the record it had, unchanged.
    std::vector<const AndroidPhone*> listed;
    // The phones whose records survive this pass: those in listed, plus held ones that aren't
    // online.
    std::set<std::string> keptIDs;
    for (const auto& phone : phones) {
        if (forgottenPhones.contains(phone.id) || (held.contains(phone.id) && !online.contains(phone.id))) continue;
        listed.push_back(&phone);
        keptIDs.insert(phone.id);
    }
    // Covers held phones that adb doesn't list at all as well as those listed in another state.
    // Without this step their records would be dropped below while they reconnect.
    for (const auto& id : held)
        if (!online.contains(id)) keptIDs.insert(id);

    const auto& all = allDevices_.get();
    std::vector<DeviceRecord> kept;
    for (const auto& record : all)
        if (!record.isAndroidPhone() || keptIDs.contains(record.udid.text())) kept.push_back(record);
    // Departures are logged while the old records are still at hand, since the tags come from
    // them; only then is the list replaced.
    if (kept.size() < all.size()) {
        for (const auto& record : all)
            if (record.isAndroidPhone() && !keptIDs.contains(record.udid.text()))
                Log::info("[" + record.logTag() + "] left");
        allDevices_.set(std::move(kept));
    }

    for (const auto* phone : listed) {
        DeviceRecord record(*phone);
        auto current = anyRecord(record.udid.text());
        if (!current) {
            store(record);
            // The marketing name is preferred, then the device class, then an empty text.
            std::string model = record.marketingName().value_or(record.deviceClass.value_or(""));
            Log::info("[" + record.logTag() + "] " + model + ", Android " + record.osVersion.value_or("?") + ", " +
                      record.connectionLabel() + ", " + stateName(phone->state()));
        } else if (*current != record) {
            // A line is logged only if the connection label or the state differs, or if the
            // current record has no phone data to compare. Any other difference is stored
            // silently, which keeps the log short.
            bool sameLinkAndState = current->androidPhone && current->androidPhone->state() == phone->state() &&
                                    current->connectionLabel() == record.connectionLabel();
            if (!sameLinkAndState)
                Log::info("[" + record.logTag() + "] " + record.connectionLabel() + ", " + stateName(phone->state()));
            store(record);
        }
    }
}

// The emulators in the last Android listing that have no record, such as hidden ones. With A and B
// listed and a record for A only, the result is B.
std::vector<AndroidEmulator> DeviceRegistry::addableEmulators() const {
    std::set<std::string> listed;
    for (const auto& record : allDevices_.get())
        if (record.isEmulator()) listed.insert(record.udid.text());
    std::vector<AndroidEmulator> addable;
    for (const auto& emulator : androidList_.get().emulators)
        if (!listed.contains(emulator.avdName)) addable.push_back(emulator);
    return addable;
}

}  // namespace tolvane
