#include "appledevice/DiagnosticsRelay.h"

#include <nlohmann/json.hpp>

#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

PowerSource::PowerSource() {
    // A battery a year old: 85 % of its design capacity, 30.55 °C.
    entry_ = PlistDictionary{
        {"IOClass", "AppleARMPMUCharger"},
        {"CycleCount", PlistInteger::fromSigned(312)},
        {"Temperature", PlistInteger::fromSigned(3055)},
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

void serveDiagnostics(DeviceStream& stream, ServiceContext& context) {
    while (auto message = stream.readPlist()) {
        const auto* request = message->dictionary();
        if (!request) return;
        if (isText(member(*request, "Request"), "Goodbye")) {
            stream.sendPlist(PlistDictionary{{"Status", "Success"}});
            return;
        }
        if (isText(member(*request, "Request"), "IORegistry") &&
            isText(member(*request, "EntryClass"), "IOPMPowerSource")) {
            stream.sendPlist(PlistDictionary{
                {"Status", "Success"},
                {"Diagnostics", PlistDictionary{{"IORegistry", context.device.part<PowerSource>().entry()}}}});
        } else {
            stream.sendPlist(PlistDictionary{{"Status", "UnknownRequest"}});
        }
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
