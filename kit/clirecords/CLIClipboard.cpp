/*
 * Encodes a clipboard reading, starting from an empty object so that a record with no values gives
 * {} and not null.
 */
#include "clirecords/CLIClipboard.h"

#include <nlohmann/json.hpp>

#include "clirecords/CLIRecords.h"

namespace tolvane {

void to_json(nlohmann::json& json, const CLIClipboard& record) {
    json = nlohmann::json::object();
    putPresent(json, "imageType", record.imageType);
    putPresent(json, "text", record.text);
    putPresent(json, "tooLargeBytes", record.tooLargeBytes);
}

}  // namespace tolvane
