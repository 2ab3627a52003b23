#pragma once
// `tolvane-cli run`: plays flow files against devices with no agent. Every
// flow named on the command line is found, read and checked against the
// app's tools before the first step of any of them runs, so one bad flow
// stops the command before anything happens on a device.
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/CLIResponse.h"

namespace tolvane {

struct PreparedStep;

namespace run_command {

// "NAME=value" texts → name → value, a later value replacing an earlier
// one. Throws CLIUsageError for a text without "=" or with a name that is
// not letters, digits and "_" (not starting with a digit).
std::map<std::string, std::string> parseVariables(const std::vector<std::string>& texts);

// The flow files that the paths name, in order: a file as it is, a folder's
// own flow files (a note on standard error names the ones left out).
// Throws CLIFailure for a path that isn't there or a folder without flows.
std::vector<std::filesystem::path> flowFiles(const std::vector<std::string>& paths);

// One tool as the flow schema takes it: its name and its input schema as a
// JSON object (an empty object when the text isn't one).
std::pair<std::string, nlohmann::json> schemaTool(const CLIToolInfo& tool);

// The steps shown for a flow: tool and check steps count one, blocks count
// their own steps once.
int countSteps(const std::vector<PreparedStep>& steps);

}  // namespace run_command
}  // namespace tolvane
