/*
 * Encodes device descriptions, battery and storage readings and volume results. Required fields go
 * into the initial object and are written even when empty, zero or false; optional ones follow
 * through putPresent. Battery and storage become nested objects made by their own overloads.
 */
#include "clirecords/CLIDeviceInfo.h"

#include <nlohmann/json.hpp>

namespace tolvane {

using nlohmann::json;

void to_json(json& j, const CLIBattery& record) {
    // An object from the start, so a battery with no readings encodes as {} and not null.
    j = json::object();
    putPresent(j, "level", record.level);
    putPresent(j, "charging", record.charging);
    putPresent(j, "pluggedIn", record.pluggedIn);
    putPresent(j, "health", record.health);
    putPresent(j, "temperature", record.temperature);
    putPresent(j, "cycles", record.cycles);
}

void to_json(json& j, const CLIStorage& record) {
    j = json::object();
    putPresent(j, "capacity", record.capacity);
    putPresent(j, "available", record.available);
}

void to_json(json& j, const CLIBatteryInfo& record) {
    j = json{{"name", record.name}, {"udid", record.udid}};
    // A present battery with nothing read still writes its key, as {}; only an absent one drops
    // it.
    putPresent(j, "battery", record.battery);
    putPresent(j, "storage", record.storage);
    putPresent(j, "settings", record.settings);
}

void to_json(json& j, const CLIDeviceInfo& record) {
    j = json{{"name", record.name},
             {"udid", record.udid},
             {"kind", record.kind},
             {"model", record.model},
             {"platform", record.platform},
             {"connection", record.connection},
             {"screen", record.screen},
             {"engine", record.engine},
             {"mirror", record.mirror},
             {"fps", record.fps},
             {"inputReady", record.inputReady}};
    putPresent(j, "osVersion", record.osVersion);
    putPresent(j, "apiLevel", record.apiLevel);
    putPresent(j, "locked", record.locked);
    putPresent(j, "manufacturer", record.manufacturer);
    putPresent(j, "settings", record.settings);
    putPresent(j, "radios", record.radios);
}

void to_json(json& j, const CLIVolume& record) { j = json{{"level", record.level}, {"how", record.how}}; }

}  // namespace tolvane
