/*
 * Encodes the app in front. Absent facts drop their keys through put, which takes each optional
 * type; springBoard is a plain bool and is written even when false.
 */
#include "clirecords/CLIForegroundApp.h"

#include <nlohmann/json.hpp>

namespace tolvane {

void to_json(nlohmann::json& json, const CLIForegroundApp& record) {
    json = nlohmann::json::object();
    auto put = [&](const char* key, const auto& value) {
        if (value) json[key] = *value;
    };
    put("app", record.app);
    put("bundleId", record.bundleId);
    put("candidates", record.candidates);
    put("pid", record.pid);
    json["springBoard"] = record.springBoard;
    put("alert", record.alert);
    put("note", record.note);
}

}  // namespace tolvane
