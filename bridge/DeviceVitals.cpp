#include "DeviceVitals.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "protocols/quellink/QuellinkError.h"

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

}  // namespace tolvane::bridge::files
