#pragma once
// devicectl's answers: the JSON document it writes for --json-output, with
// its "info" block and either a "result" or an "error".
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ToolExit.h"

namespace tolvane::standin {

// The failure of a devicectl command (the words after "devicectl"): the JSON
// error form where --json-output asks for it, the tool's "ERROR:" line on
// standard error, exit status 1.
ToolExit devicectlFailure(const std::vector<std::string>& words, int code, const std::string& message);

// The first `count` words of a command line that are no option or option
// value ("list devices", "manage pair").
std::vector<std::string> commandPath(const std::vector<std::string>& words, std::size_t count);

// Prints the success document with `result` where --json-output asks for it.
void devicectlSuccess(const std::vector<std::string>& words, const nlohmann::json& result);

}  // namespace tolvane::standin
