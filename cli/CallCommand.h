#pragma once
// `call <tool> [name=value…]`: runs any one of the app's MCP tools as an
// agent would, through the exchange, and prints its answer.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIResponse.h"

namespace tolvane {

struct Call {
    std::string tool;
    std::vector<std::string> pairs;
    std::optional<std::string> args;
    double timeout = 300;

    // The tool's arguments: the --args object, then each name=value pair
    // (a value that reads as JSON is that value, else its text), later
    // names replacing earlier ones. Throws the parser's validation error
    // "--args isn't a JSON object." or "Arguments are name=value, not <pair>.".
    static nlohmann::json parseArguments(const std::vector<std::string>& pairs,
                                         const std::optional<std::string>& json);

    // One command of a batch with the device put into its arguments when its
    // tool takes a device and the arguments name neither "device" nor
    // "target"; any other command unchanged.
    static nlohmann::json commandWithDevice(const nlohmann::json& command, const std::set<std::string>& deviceTools,
                                            const std::string& device);
    // Every command of the batch through commandWithDevice, with the tools
    // that take a device; arguments without a "commands" array unchanged.
    static nlohmann::json withDeviceInCommands(const nlohmann::json& arguments, const std::set<std::string>& deviceTools,
                                               const std::string& device);
};

// The text form of a tool result: its text, then "Image: <path>" per image.
std::string printableText(const CLIToolResult& result);

}  // namespace tolvane
