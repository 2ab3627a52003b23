#include "VitalsTask.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Probe.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge::files {

using Json = nlohmann::json;

namespace {

const PropertyList* memberOf(const PlistDictionary* dictionary, const char* key) {
    return dictionary ? dictionary->find(key) : nullptr;
}

// The first of the keys that holds an integer by the vitals rule.
std::optional<std::uint64_t> firstInteger(std::initializer_list<const PropertyList*> values) {
    for (const auto* value : values)
        if (auto number = vitalsInteger(value)) return number;
    return std::nullopt;
}

void copyBoolean(Json& out, const char* name, const PlistDictionary& from, const char* key) {
    if (const auto* value = from.find(key); value && value->boolean()) out[name] = *value->boolean();
}

}  // namespace

std::optional<std::uint64_t> vitalsInteger(const PropertyList* value) {
    const auto* number = value ? value->integer() : nullptr;
    if (!number) return std::nullopt;
    if (number->isNegative()) return 0;
    return number->bits();
}

Json batteryJson(const PlistDictionary& battery) {
    Json out = Json::object();
    if (auto level = vitalsInteger(battery.find("BatteryCurrentCapacity")))
        out["level"] = std::min<std::uint64_t>(*level, 100);
    copyBoolean(out, "charging", battery, "BatteryIsCharging");
    copyBoolean(out, "external", battery, "ExternalConnected");
    return out;
}

Json storageJson(const PlistDictionary& diskUsage) {
    Json out = Json::object();
    if (auto capacity = firstInteger({diskUsage.find("TotalDiskCapacity"), diskUsage.find("TotalDataCapacity")}))
        out["capacity"] = *capacity;
    if (auto available = firstInteger({diskUsage.find("AmountDataAvailable"), diskUsage.find("TotalDataAvailable")}))
        out["available"] = *available;
    return out;
}

Json powerSourceJson(const PlistDictionary& entry) {
    Json out = Json::object();
    const auto* batteryValue = entry.find("BatteryData");
    const PlistDictionary* battery = batteryValue ? batteryValue->dictionary() : nullptr;

    auto health = firstInteger({memberOf(battery, "MaximumCapacityPercent"), entry.find("MaximumCapacityPercent")});
    if (!health) {
        const auto design = firstInteger({memberOf(battery, "DesignCapacity"), entry.find("DesignCapacity")});
        if (design && *design != 0) {
            const auto full = firstInteger({memberOf(battery, "NominalChargeCapacity"),
                                            entry.find("NominalChargeCapacity"),
                                            memberOf(battery, "AppleRawMaxCapacity"), entry.find("AppleRawMaxCapacity")});
            if (full) {
                // Wide enough that no reading the device sends can overflow.
                const unsigned __int128 percent = (static_cast<unsigned __int128>(*full) * 100 + *design / 2) / *design;
                health = static_cast<std::uint64_t>(std::min<unsigned __int128>(percent, 100));
            }
        }
    }
    if (health) out["health"] = std::min<std::uint64_t>(*health, 100);

    if (const auto* value = entry.find("Temperature"); value && value->integer())
        if (const auto hundredths = value->integer()->int64(); hundredths && *hundredths >= 1 && *hundredths <= 9999)
            out["temperature"] = static_cast<double>((*hundredths + 5) / 10) / 10.0;

    if (auto cycles = firstInteger({entry.find("CycleCount"), memberOf(battery, "CycleCount")})) out["cycles"] = *cycles;
    return out;
}

PlistDictionary powerSourceRequest() {
    return PlistDictionary{{"Request", "IORegistry"}, {"EntryClass", "IOPMPowerSource"}};
}

std::optional<PlistDictionary> powerSourceEntry(const PlistDictionary& answer) {
    const auto* status = answer.find("Status");
    if (!status || !status->string() || *status->string() != "Success")
        throw quellink::QuellinkError::unexpectedResponse("missing or non-Success Status in IORegistry response");
    const auto* diagnostics = answer.find("Diagnostics");
    if (!diagnostics || !diagnostics->dictionary()) return std::nullopt;
    const auto* registry = diagnostics->dictionary()->find("IORegistry");
    if (!registry || !registry->dictionary()) return std::nullopt;
    return *registry->dictionary();
}

namespace {

using quellink::Awaitable;
using quellink::LockdownClient;

// Lockdown for the vitals: through RSD in a tunnel (no session there), else
// with a session under the pairing record usbmuxd holds.
Awaitable<LockdownClient> vitalsLockdown(const Link& link) {
    std::string failure;
    if (const Link::Tunnel* tunnel = link.tunnel()) {
        try {
            co_return co_await tunnel->rsd->connect<LockdownClient>(*tunnel->link);
        } catch (...) {
            failure = "lockdown: " + lockdownError(std::current_exception());
        }
        throw TaskFailure(failure);
    }
    quellink::UsbmuxdProvider& provider = *link.usbmuxd()->provider;
    auto record = co_await probe::pairRecord(provider.udid());
    if (auto* lookupFailure = std::get_if<probe::Failure>(&record)) throw TaskFailure(lookupFailure->text);
    if (std::holds_alternative<std::nullopt_t>(record)) throw TaskFailure("this computer isn't paired with the device");
    const auto& pairing = std::get<quellink::PairingFile>(record);
    try {
        LockdownClient lockdown = co_await LockdownClient::connect(provider);
        co_await lockdown.startSession(pairing);
        co_return lockdown;
    } catch (...) {
        failure = "lockdown: " + lockdownError(std::current_exception());
    }
    throw TaskFailure(failure);
}

// A whole lockdown domain as its JSON object, or {} when it can't be read.
Awaitable<Json> domainJson(LockdownClient& lockdown, const char* domain, Json (*convert)(const PlistDictionary&)) {
    try {
        PropertyList values = co_await lockdown.getValue(std::nullopt, std::string(domain));
        if (const auto* dictionary = values.dictionary()) co_return convert(*dictionary);
    } catch (const std::exception&) {
    }
    co_return Json::object();
}

// Health, temperature and cycles from the diagnostics relay; {} on any failure.
Awaitable<Json> powerSourceOf(const Link& link) {
    try {
        quellink::Quellink relay = co_await Svc(link).open("com.apple.mobile.diagnostics_relay");
        co_await relay.sendPlist(powerSourceRequest());
        PlistDictionary answer = co_await relay.readPlist();
        if (auto entry = powerSourceEntry(answer)) co_return powerSourceJson(*entry);
    } catch (const std::exception&) {
    }
    co_return Json::object();
}

Awaitable<Reply> vitalsOnLink(const Link& link) {
    LockdownClient lockdown = co_await vitalsLockdown(link);
    Json battery = co_await domainJson(lockdown, "com.apple.mobile.battery", batteryJson);
    Json storage = co_await domainJson(lockdown, "com.apple.disk_usage", storageJson);
    Json power = co_await powerSourceOf(link);
    for (auto& [name, value] : power.items()) battery[name] = value;
    co_return Reply{Json{{"battery", std::move(battery)}, {"storage", std::move(storage)}}, {}};
}

}  // namespace

Awaitable<Reply> vitals(Task&, const Links& links, const Json&) {
    co_return co_await withLink(links, [](const Link& link) { return vitalsOnLink(link); });
}

}  // namespace tolvane::bridge::files
