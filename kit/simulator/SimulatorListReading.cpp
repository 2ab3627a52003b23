// simctl's "list -j" answer read into a SimulatorList: a missing or
// mistyped section reads as empty and a malformed entry is left out, so one
// odd runtime never hides every simulator.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "devices/SimulatorOrdering.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

using nlohmann::json;

const auto textAt = jsonmember::text;
const auto member = jsonmember::find;

// Both callers pass true for "isAvailable", so an entry that says nothing about it counts as
// available.
bool flagAt(const json& object, std::string_view key, bool fallback) {
    return jsonmember::flag(object, key).value_or(fallback);
}

// An array whose every element is an object; anything else (one odd
// element included) is no array at all.
const json* arrayOfObjects(const json* value) {
    // Null is accepted, so the result of a member lookup can be passed in unchecked. An empty
    // array passes too, which keeps "lists none" apart from "doesn't say".
    if (!value || !value->is_array()) return nullptr;
    if (!std::all_of(value->begin(), value->end(), [](const json& e) { return e.is_object(); })) return nullptr;
    return value;
}

// A JSON number as the unsigned 32-bit packed version simctl writes.
std::optional<std::uint32_t> packedAt(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    // nlohmann's is_number_integer is true for signed and unsigned integers alike, so the unsigned
    // test has to come first for each kind to be read in its own type.
    if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    if (value->is_number_integer()) return static_cast<std::uint32_t>(value->get<std::int64_t>());
    return static_cast<std::uint32_t>(value->get<double>());
}

// Devices refer to a runtime by its identifier, so an entry without one is dropped. Everything
// else is optional: the name falls back to the identifier, the version to an empty string and the
// availability to true.
std::optional<SimulatorRuntime> runtimeFrom(const json& entry) {
    auto identifier = textAt(entry, "identifier");
    if (!identifier) return std::nullopt;
    SimulatorRuntime runtime;
    runtime.identifier = *identifier;
    runtime.name = textAt(entry, "name").value_or(*identifier);
    runtime.version = textAt(entry, "version").value_or("");
    runtime.platform = textAt(entry, "platform");
    runtime.isAvailable = flagAt(entry, "isAvailable", true);
    runtime.buildVersion = textAt(entry, "buildversion");
    // An array that is there but empty assigns an empty set, while a missing or mistyped one
    // leaves the field at its default.
    if (const json* types = arrayOfObjects(member(entry, "supportedDeviceTypes"))) {
        std::set<std::string> identifiers;
        for (const auto& type : *types)
            if (auto id = textAt(type, "identifier")) identifiers.insert(*id);
        runtime.supportedDeviceTypes = std::move(identifiers);
    }
    return runtime;
}

// An entry without an identifier is dropped, since fromJSON looks types up by it. The two runtime
// bounds stay unset where the entry has no number for them.
std::optional<SimulatorDeviceType> deviceTypeFrom(const json& entry) {
    auto identifier = textAt(entry, "identifier");
    if (!identifier) return std::nullopt;
    SimulatorDeviceType type;
    type.identifier = *identifier;
    type.name = textAt(entry, "name").value_or(*identifier);
    type.productFamily = textAt(entry, "productFamily");
    type.modelIdentifier = textAt(entry, "modelIdentifier");
    type.minRuntimeVersion = packedAt(entry, "minRuntimeVersion");
    type.maxRuntimeVersion = packedAt(entry, "maxRuntimeVersion");
    return type;
}

// Case and blanks are ignored, so "Shutting Down" becomes "shuttingdown" and matches, as does
// "ShuttingDown". A word outside the table gives nothing, and fromJSON then leaves the device out.
std::optional<SimulatorState> stateFrom(std::string text) {
    text = text::lowercased(text);
    std::erase(text, ' ');
    static const std::pair<const char*, SimulatorState> states[] = {
        {"creating", SimulatorState::creating},
        {"shutdown", SimulatorState::shutdown},
        {"booting", SimulatorState::booting},
        {"booted", SimulatorState::booted},
        {"shuttingdown", SimulatorState::shuttingDown},
    };
    for (const auto& [word, state] : states)
        if (text == word) return state;
    return std::nullopt;
}

// An internet date-time to the second with its zone: "2026-12-16T09:30:00Z"
// or "…+01:00"; fractional seconds are not read.
std::optional<Clock::WallTime> internetDate(const std::string& text) {
    // Each 'd' stands for one digit and every other character for itself. Checking the shape first
    // matters because sscanf's %d would also take signs and leading blanks, as in "+026".
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
    }
    int year, month, day, hour, minute, second, consumed = 0;
    // %n stores how many characters were read and isn't counted in the result, so a full match
    // gives 6 with consumed at 19, the length of the shape. What follows those 19 characters is
    // the zone.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    std::string_view zone = std::string_view(text).substr(19);
    int offsetMinutes = 0;
    // Besides "Z", a sign with "hh:mm" (6 characters) or "hhmm" (5) is taken. An empty zone fails
    // on its size before zone[0] is read, and a fraction such as ".123Z" fails on its first
    // character.
    if (zone != "Z") {
        if (zone.size() != 6 && zone.size() != 5) return std::nullopt;
        if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
        std::string digits(zone.substr(1));
        // Brings both forms to four digits: "01:00" loses its colon and becomes "0100", which the
        // digit check must pass before stoi sees it.
        if (digits.size() == 5) {
            if (digits[2] != ':') return std::nullopt;
            digits.erase(2, 1);
        }
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int hours = std::stoi(digits.substr(0, 2)), minutes = std::stoi(digits.substr(2, 2));
        if (hours > 23 || minutes > 59) return std::nullopt;
        // Signed minutes east of UTC: "+01:00" gives 60 and "-05:30" gives -330.
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))};
    // The shape lets through dates that don't exist, such as February 30 or month 13, and ok()
    // turns them away. A leap second written as 60 is refused as well.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The text holds local time, so the offset is taken away to reach UTC: 09:30 at +01:00 (60)
    // becomes 08:30, and 09:30 at -05:30 (-330) becomes 15:00.
    auto time = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                std::chrono::seconds(second) - std::chrono::minutes(offsetMinutes);
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(time.time_since_epoch()));
}

}  // namespace

// Runtimes and device types are read before the devices, because each device takes its OS version,
// model and product family from them. An answer that isn't an object throws, while a section that
// can't be read just stays empty.
SimulatorList SimulatorList::fromJSON(std::string_view bytes) {
    json top = readJson(bytes, /*allowExceptions=*/true);
    if (!top.is_object()) throw TolvaneError("simctl listed nothing readable");

    SimulatorList list;
    if (const json* entries = arrayOfObjects(member(top, "runtimes")))
        for (const auto& entry : *entries)
            if (auto runtime = runtimeFrom(entry)) list.runtimes.push_back(std::move(*runtime));
    if (const json* entries = arrayOfObjects(member(top, "devicetypes")))
        for (const auto& entry : *entries)
            if (auto type = deviceTypeFrom(entry)) list.deviceTypes.push_back(std::move(*type));

    // The first entry of an identifier listed twice is the one found.
    std::map<std::string, const SimulatorRuntime*> runtimesByID;
    // The maps point into the vectors of the list, so neither vector may grow, shrink or be
    // reordered from here until the last device has been read.
    for (const auto& runtime : list.runtimes) runtimesByID.emplace(runtime.identifier, &runtime);
    std::map<std::string, const SimulatorDeviceType*> typesByID;
    for (const auto& type : list.deviceTypes) typesByID.emplace(type.identifier, &type);

    const json* devices = member(top, "devices");
    // The devices section is taken whole or not at all: each runtime's group has to be an array of
    // objects before the loops below may treat its entries as such.
    bool devicesReadable = devices && devices->is_object() &&
                           std::all_of(devices->begin(), devices->end(),
                                       [](const json& group) { return arrayOfObjects(&group) != nullptr; });
    if (devicesReadable) {
        for (const auto& [runtimeID, group] : devices->items()) {
            for (const auto& entry : group) {
                auto udid = textAt(entry, "udid");
                if (!udid) continue;
                // A device needs a UDID and a known state to be listed. A missing state reads as
                // "", which matches no word in the table, so that device is skipped too.
                auto state = stateFrom(textAt(entry, "state").value_or(""));
                if (!state) continue;
                SimulatorInfo simulator;
                simulator.udid = DeviceIdentifier(*udid);
                simulator.name = textAt(entry, "name").value_or(*udid);
                simulator.state = *state;
                simulator.deviceTypeIdentifier = textAt(entry, "deviceTypeIdentifier").value_or("");
                simulator.runtimeIdentifier = runtimeID;
                auto runtime = runtimesByID.find(runtimeID);
                // The version comes from the listed runtime, and only for a runtime that isn't
                // listed is it worked out from the identifier.
                simulator.osVersion = runtime != runtimesByID.end() ? std::optional(runtime->second->version)
                                                                    : SimulatorRuntime::osVersion(runtimeID);
                auto type = typesByID.find(simulator.deviceTypeIdentifier);
                // A device type that isn't listed, or that the entry doesn't name, leaves model
                // and family unset but keeps the simulator.
                if (type != typesByID.end()) {
                    simulator.modelIdentifier = type->second->modelIdentifier;
                    simulator.productFamily = type->second->productFamily;
                }
                if (auto used = textAt(entry, "lastUsedAt")) simulator.lastUsedAt = internetDate(*used);
                simulator.isAvailable = flagAt(entry, "isAvailable", true);
                list.simulators.push_back(std::move(simulator));
            }
        }
    }
    // JSON groups the devices by runtime identifier, so the order shown to callers is made here,
    // once all groups are in.
    SimulatorOrdering::sortSimulators(list.simulators);

    if (const json* pairs = member(top, "pairs"); pairs && pairs->is_object()) {
        for (const auto& pair : *pairs) {
            if (!pair.is_object()) continue;
            const json* watch = member(pair, "watch");
            const json* phone = member(pair, "phone");
            if (!watch || !watch->is_object() || !phone || !phone->is_object()) continue;
            auto watchUDID = textAt(*watch, "udid");
            auto phoneUDID = textAt(*phone, "udid");
            // The watch is the key: several watches may share a phone, but a watch found in two
            // pairs keeps the phone of the pair read last.
            if (watchUDID && phoneUDID) list.pairedPhones[DeviceIdentifier(*watchUDID)] = DeviceIdentifier(*phoneUDID);
        }
    }
    return list;
}

}  // namespace tolvane
