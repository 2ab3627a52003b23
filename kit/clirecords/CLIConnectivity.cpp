/*
 * Encodes the radios asked about; changed is written even when empty, so a call that changed
 * nothing gives [].
 */
#include "clirecords/CLIConnectivity.h"

#include <nlohmann/json.hpp>

namespace tolvane {

void to_json(nlohmann::json& json, const CLIConnectivity& record) {
    json = nlohmann::json::object();
    if (record.wifi) json["wifi"] = *record.wifi;
    if (record.bluetooth) json["bluetooth"] = *record.bluetooth;
    json["changed"] = record.changed;
}

}  // namespace tolvane
