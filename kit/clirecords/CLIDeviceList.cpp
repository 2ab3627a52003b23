/*
 * Encodes the device list with its optional simulator and emulator extras, and names a device's
 * kind. A list encodes each entry through the entry's own to_json. A missing optional leaves its
 * key out, while a present but empty list is written as [], so a reader can tell the two apart.
 */
#include "clirecords/CLIDeviceList.h"

#include <nlohmann/json.hpp>

#include "clirecords/CLIRecords.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

std::string CLIDevice::kindOf(const DeviceRecord& device) {
    // The first true test wins, so the order matters: a device that passes both the simulator and
    // the iPad test gives "simulator", as the virtual kinds are asked about before the form.
    if (device.isSimulator()) return "simulator";
    if (device.isEmulator()) return "emulator";
    if (device.isAndroid()) return "android";
    if (device.isWatch()) return "watch";
    if (device.isTV()) return "tv";
    if (device.isIPad()) return "ipad";
    // Also the answer for a device no test recognises, so a new kind needs its test above this
    // line.
    return "iphone";
}

void to_json(nlohmann::json& json, const CLIDevice& record) {
    json = {{"name", record.name},
            {"udid", record.udid},
            {"kind", record.kind},
            {"model", record.model},
            {"platform", record.platform},
            {"connection", record.connection},
            {"state", record.state},
            {"current", record.current},
            {"mirroringStopped", record.mirroringStopped}};
    putPresent(json, "osVersion", record.osVersion);
    putPresent(json, "issue", record.issue);
    putPresent(json, "fix", record.fix);
    putPresent(json, "slim", record.slim);
}

void to_json(nlohmann::json& json, const CLISimulator& record) {
    json = {{"name", record.name},
            {"udid", record.udid},
            {"kind", record.kind},
            {"platform", record.platform},
            {"state", record.state}};
    putPresent(json, "model", record.model);
    putPresent(json, "osVersion", record.osVersion);
}

void to_json(nlohmann::json& json, const CLIDeviceList& record) {
    json = {{"devices", record.devices}};
    putPresent(json, "otherSimulators", record.otherSimulators);
    putPresent(json, "simulatorModels", record.simulatorModels);
    putPresent(json, "simulatorOSVersions", record.simulatorOSVersions);
    putPresent(json, "emulatorModels", record.emulatorModels);
    putPresent(json, "emulatorOSVersions", record.emulatorOSVersions);
}

void to_json(nlohmann::json& json, const CLIDeviceRef& record) {
    json = {{"name", record.name}, {"udid", record.udid}};
}

}  // namespace tolvane
