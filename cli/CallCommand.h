#pragma once
// `call <tool> [name=value…]`: runs any one of the app's MCP tools as an
// agent would, through the exchange, and prints its answer.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIResponse.h"
#include "cli/CommandLine.h"
#include "cli/DeviceOptions.h"
#include "cli/LaunchOptions.h"
#include "cli/OutputOptions.h"

namespace tolvane {

struct Call : Command {
    std::string tool;
    std::vector<std::string> pairs;
    std::optional<std::string> args;
    double timeout = 300;
    DeviceOptions deviceOptions;
    OutputOptions output;
    LaunchOptions launchOptions;

    static constexpr const char* abstract =
        "Run any MCP tool with its arguments, as an agent would: call <tool> [name=value…].";
    static const char* const discussion;
    static constexpr const char* batchTool = "batch_commands";
    static constexpr const char* noToolList = "Tolvane didn't list its tools. Update Tolvane.";

    void declare(CommandArguments& arguments) override;
    // The arguments are parsed here first, so a bad pair is a usage error.
    void validate() override;
    void run() override;

    // The tool's arguments: the --args object, then each name=value pair
    // (a value that reads as JSON is that value, else its text), later
    // names replacing earlier ones. Throws ValidationError "--args isn't a
    // JSON object." or "Arguments are name=value, not <pair>.".
    static nlohmann::json parseArguments(const std::vector<std::string>& pairs,
                                         const std::optional<std::string>& json);

    // The batch's commands with the device put in where their tools take
    // one: the tool list from the running app, else the saved list, else
    // from the app after connecting as launchOptions allow. Arguments
    // without a "commands" array come back unchanged, and nothing is asked.
    // Throws CLIFailure.
    static nlohmann::json addDeviceToBatch(const nlohmann::json& arguments, const std::string& device,
                                           const LaunchOptions& launchOptions);
    // One command of a batch with the device put into its arguments when its
    // tool takes a device and the arguments name neither "device" nor
    // "target"; any other command unchanged.
    static nlohmann::json commandWithDevice(const nlohmann::json& command, const std::set<std::string>& deviceTools,
                                            const std::string& device);
    // Every command of the batch through commandWithDevice.
    static nlohmann::json withDeviceInCommands(const nlohmann::json& arguments, const std::set<std::string>& deviceTools,
                                               const std::string& device);

    // What the command prints for a result: its JSON object, or its text.
    static std::string rendered(const CLIToolResult& result, bool json);
};

// The text form of a tool result: its text, then "Image: <path>" per image.
std::string printableText(const CLIToolResult& result);

}  // namespace tolvane
