#include "clirecords/CLISavedFile.h"

#include <nlohmann/json.hpp>

namespace tolvane {

void to_json(nlohmann::json& json, const CLISavedFile& record) {
    json = nlohmann::json::object();
    json["path"] = record.path;
    if (record.bytes) json["bytes"] = *record.bytes;
    if (record.width) json["width"] = *record.width;
    if (record.height) json["height"] = *record.height;
    if (record.format) json["format"] = *record.format;
    if (record.durationMs) json["durationMs"] = *record.durationMs;
    if (record.files) json["files"] = *record.files;
}

}  // namespace tolvane
