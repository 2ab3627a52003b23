#include "appledevice/DiagnosticsRelay.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/Lockdownd.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

PowerSource::PowerSource() {
    // A battery a year old: 85 % of its design capacity, 30.55 °C; at
    // three quarters, on its cable and charging, as lockdown's battery
    // domain says.
    entry_ = PlistDictionary{
        {"IOClass", "AppleARMPMUCharger"},
        {"BatteryInstalled", true},
        {"CurrentCapacity", PlistInteger::fromSigned(76)},
        {"CycleCount", PlistInteger::fromSigned(312)},
        {"ExternalChargeCapable", true},
        {"ExternalConnected", true},
        {"FullyCharged", false},
        {"IsCharging", true},
        {"MaxCapacity", PlistInteger::fromSigned(100)},
        {"Temperature", PlistInteger::fromSigned(3055)},
        {"Voltage", PlistInteger::fromSigned(4168)},
        {"BatteryData", PlistDictionary{{"DesignCapacity", PlistInteger::fromSigned(3000)},
                                        {"NominalChargeCapacity", PlistInteger::fromSigned(2550)},
                                        {"CycleCount", PlistInteger::fromSigned(310)}}},
    };
}

PlistDictionary PowerSource::entry() const {
    std::lock_guard lock(mutex_);
    return entry_;
}

void PowerSource::setEntry(PlistDictionary entry) {
    std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

namespace {

const PropertyList* member(const PlistDictionary& dictionary, const char* key) { return dictionary.find(key); }

bool isText(const PropertyList* value, const char* text) {
    return value && value->string() && *value->string() == text;
}

const PropertyList* memberIn(const PropertyList* dictionary, const char* key) {
    return dictionary && dictionary->dictionary() ? dictionary->dictionary()->find(key) : nullptr;
}

// The diagnostics a "All" (or one of its parts by name) reports: the gas
// gauge from the battery's power-source entry, the Wi-Fi and NAND
// checks, each with its own status.
PlistDictionary diagnosticsReport(const PlistDictionary& powerSource) {
    const auto* battery = powerSource.find("BatteryData");
    PlistDictionary gauge{{"Status", "Success"}};
    const auto copy = [&](const char* key, const PropertyList* value) {
        if (value) gauge.set(key, *value);
    };
    copy("CycleCount", powerSource.find("CycleCount") ? powerSource.find("CycleCount") : memberIn(battery, "CycleCount"));
    copy("DesignCapacity", memberIn(battery, "DesignCapacity"));
    copy("FullChargeCapacity", memberIn(battery, "NominalChargeCapacity"));
    return PlistDictionary{
        {"GasGauge", std::move(gauge)},
        {"NAND", PlistDictionary{{"Status", "Success"}}},
        {"WiFi", PlistDictionary{{"Active", "true"}, {"Status", "Success"}}},
    };
}

// Whether the device's system is at least major.minor.
bool systemAtLeast(const DeviceState& state, int major, int minor) {
    int given[2] = {0, 0};
    std::sscanf(state.identity().productVersion.c_str(), "%d.%d", &given[0], &given[1]);
    return given[0] != major ? given[0] > major : given[1] >= minor;
}

// MobileGestalt's answers for the keys asked, from what lockdown knows of
// the device in a session; a key it has no answer for is left out. From
// iOS 17.4 on the device answers none, and says the request is deprecated.
PlistDictionary mobileGestalt(const DeviceState& state, const PropertyList::Array& keys) {
    if (systemAtLeast(state, 17, 4)) return PlistDictionary{{"Status", "MobileGestaltDeprecated"}};
    const auto known = lockdownValues(state, "", true);
    PlistDictionary answers;
    for (const auto& key : keys) {
        if (!key.string()) continue;
        const auto& name = *key.string();
        if (name == "PasswordConfigured") answers.set(name, state.locked());
        else if (const auto* value = known.find(name)) answers.set(name, *value);
    }
    answers.set("Status", "Success");
    return answers;
}

void serveDiagnostics(DeviceStream& stream, ServiceContext& context) {
    static constexpr std::array reportParts{"All", "GasGauge", "NAND", "WiFi"};
    while (auto message = stream.readPlist()) {
        const auto* request = message->dictionary();
        if (!request) return;
        const auto* requestValue = member(*request, "Request");
        const std::string name = requestValue && requestValue->string() ? *requestValue->string() : std::string();
        if (name == "Goodbye") {
            stream.sendPlist(PlistDictionary{{"Status", "Success"}});
            return;
        }
        const auto powerSource = context.device.part<PowerSource>().entry();
        if (name == "IORegistry") {
            // The power source is the registry entry the relay shows, found by
            // its class or its name. An empty name or class (hosts send them
            // so) names nothing.
            const auto given = [&](const char* key) -> const PropertyList* {
                const auto* value = member(*request, key);
                return value && value->string() && value->string()->empty() ? nullptr : value;
            };
            const auto* entryName = given("EntryName");
            const auto* entryClass = given("EntryClass");
            if (!entryName && !entryClass) {
                // Naming nothing asks for the registry's root, with the
                // entries below it.
                auto charger = powerSource;
                charger.set("IORegistryEntryName", "AppleARMPMUCharger");
                const PlistDictionary root{
                    {"IORegistryEntryName", "Root"},
                    {"IORegistryPlanes", PlistDictionary{{"IOService", "IOService"},
                                                         {"IOPower", "IOPower"},
                                                         {"IODeviceTree", "IODeviceTree"}}},
                    {"IORegistryEntryChildren", PropertyList::Array{std::move(charger)}}};
                stream.sendPlist(
                    PlistDictionary{{"Status", "Success"}, {"Diagnostics", PlistDictionary{{"IORegistry", root}}}});
                continue;
            }
            const bool found = (!entryName || isText(entryName, "AppleARMPMUCharger")) &&
                               (!entryClass || isText(entryClass, "IOPMPowerSource") ||
                                isText(entryClass, "AppleARMPMUCharger"));
            if (found) {
                stream.sendPlist(PlistDictionary{{"Status", "Success"},
                                                 {"Diagnostics", PlistDictionary{{"IORegistry", powerSource}}}});
            } else {
                stream.sendPlist(PlistDictionary{{"Status", "Failure"}});
            }
            continue;
        }
        if (name == "MobileGestalt") {
            const auto* keys = member(*request, "MobileGestaltKeys");
            if (!keys || !keys->array()) {
                stream.sendPlist(PlistDictionary{{"Status", "Failure"}});
                continue;
            }
            stream.sendPlist(PlistDictionary{
                {"Status", "Success"},
                {"Diagnostics", PlistDictionary{{"MobileGestalt", mobileGestalt(context.device, *keys->array())}}}});
            continue;
        }
        if (std::find(reportParts.begin(), reportParts.end(), name) != reportParts.end()) {
            auto report = diagnosticsReport(powerSource);
            if (name != "All") {
                PlistDictionary part;
                if (const auto* value = report.find(name)) part.set(name, *value);
                report = std::move(part);
            }
            stream.sendPlist(PlistDictionary{{"Status", "Success"}, {"Diagnostics", std::move(report)}});
            continue;
        }
        stream.sendPlist(PlistDictionary{{"Status", "UnknownRequest"}});
    }
}

const LockdownShimRegistration diagnosticsService{{"com.apple.mobile.diagnostics_relay", true, serveDiagnostics}};

// JSON as a property list: whole numbers become integers, other numbers
// reals, objects dictionaries; null has no counterpart.
std::optional<PropertyList> diagnosticsPlistOf(const nlohmann::json& value) {
    if (value.is_boolean()) return PropertyList(value.get<bool>());
    if (value.is_number_unsigned()) return PropertyList(PlistInteger::fromUnsigned(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return PropertyList(PlistInteger::fromSigned(value.get<std::int64_t>()));
    if (value.is_number_float()) return PropertyList(value.get<double>());
    if (value.is_string()) return PropertyList(value.get<std::string>());
    if (value.is_array()) {
        PropertyList::Array items;
        for (const auto& item : value)
            if (auto converted = diagnosticsPlistOf(item)) items.push_back(std::move(*converted));
        return PropertyList(std::move(items));
    }
    if (value.is_object()) {
        PlistDictionary dictionary;
        for (const auto& [key, item] : value.items())
            if (auto converted = diagnosticsPlistOf(item)) dictionary.set(key, std::move(*converted));
        return PropertyList(std::move(dictionary));
    }
    return std::nullopt;
}

const ControlCommand powerCommand{
    "power-source", [](DeviceState& state, DeviceScreen&, std::istream& arguments) -> std::string {
        std::string text;
        std::getline(arguments >> std::ws, text);
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) return "error power-source takes a JSON object";
        state.part<PowerSource>().setEntry(*diagnosticsPlistOf(parsed)->dictionary());
        return "ok";
    }};

// lockdown-value <domain> <key> <JSON>: a lockdown value as a host would set
// it ("-" for the top level); null takes a set value away again.
const ControlCommand lockdownValueCommand{
    "lockdown-value", [](DeviceState& state, DeviceScreen&, std::istream& arguments) -> std::string {
        std::string domain, key, text;
        arguments >> domain >> key;
        std::getline(arguments >> std::ws, text);
        if (domain == "-") domain.clear();
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (key.empty() || parsed.is_discarded()) return "error lockdown-value takes a domain, a key and JSON";
        if (parsed.is_null()) {
            state.removeValue(domain, key);
            return "ok";
        }
        state.setValue(domain, key, *diagnosticsPlistOf(parsed));
        return "ok";
    }};

}  // namespace

}  // namespace tolvane::appledevice
