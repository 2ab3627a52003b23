#include "clirecords/CLIWaitResult.h"

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tolvane {

void to_json(nlohmann::json& j, const CLIWaitResult& result) {
    j = nlohmann::json{{"text", result.text}, {"gone", result.gone}, {"waitedMs", result.waitedMs}};
}

std::string CLIWaitResult::encoded() const {
    return writeJson(nlohmann::json(*this), JsonStyle{.sortedKeys = true, .pretty = false, .escapeSlashes = false});
}

}  // namespace tolvane
