/*
 * Builds and encodes a device's language record. Only language falls back to the requested tag;
 * languages is copied as reported, and an empty list is written as [].
 */
#include "clirecords/CLILanguage.h"

#include <nlohmann/json.hpp>

#include "devices/DeviceLanguage.h"

namespace tolvane {

CLILanguage CLILanguage::of(const DeviceLanguage& result, const std::string& requested) {
    return {result.primary().value_or(requested), result.languages, result.locale};
}

void to_json(nlohmann::json& json, const CLILanguage& record) {
    json = nlohmann::json::object();
    json["language"] = record.language;
    json["languages"] = record.languages;
    if (record.locale) json["locale"] = *record.locale;
}

}  // namespace tolvane
