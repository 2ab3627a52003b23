#include "cli/CallCommand.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "cli/AppSession.h"
#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/ToolsCommand.h"
#include "foundation/Json.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"

namespace tolvane {

using nlohmann::json;

namespace {

// How long the running app may take to list its tools, and the app this
// command has connected to.
constexpr double batchRunningListTimeout = 15;
constexpr double batchConnectedListTimeout = 30;

CLIRequest batchToolsRequest() {
    return CLIRequest(CLIRequest::Command::tools, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      Uuid::random().string());
}

std::vector<CLIToolInfo> batchToolList(const LaunchOptions& launchOptions) {
    if (auto answer = askRunningApp(batchToolsRequest(), batchRunningListTimeout); answer && answer->tools)
        return *answer->tools;
    try {
        return savedToolList();
    } catch (const std::exception&) {
        // No usable saved list: the app is asked.
    }
    const auto session = AppSession::connect(std::string("run ") + Call::batchTool, launchOptions.launch,
                                             launchOptions.headlessRequested());
    auto answer = session.send(batchToolsRequest(), std::nullopt, batchConnectedListTimeout);
    if (!answer.tools) throw CLIFailure(Call::noToolList);
    return std::move(*answer.tools);
}

}  // namespace

const char* const Call::discussion =
    "Values are JSON when they parse as JSON (12, true, [\"a\",\"b\"]), text otherwise. --args takes the arguments "
    "as one JSON object. `tolvane-cli tools` lists every tool and its arguments.\n"
    "  tolvane-cli call tap x=120 y=640\n"
    "  tolvane-cli call launch_app name=Maps language=fr\n"
    "  tolvane-cli call set_location --args '{\"latitude\": 48.85, \"longitude\": 2.35}'\n"
    "Images a tool answers with (take_screenshot) are saved as files, their paths printed.";

void Call::declare(CommandArguments& arguments) {
    arguments.argument("tool", "The tool's name, e.g. list_elements.", tool);
    arguments.arguments("pairs", "Its arguments: name=value.", pairs);
    arguments.option("--args", "args", "The arguments as a JSON object.", args);
    arguments.option("--timeout", "timeout", "Seconds to wait for it (default 300).", timeout);
    deviceOptions.declare(arguments);
    output.declare(arguments);
    launchOptions.declare(arguments);
}

void Call::validate() {
    parseArguments(pairs, args);
}

void Call::run() {
    runReporting(output.json, [&] {
        json arguments = parseArguments(pairs, args);
        const bool named = deviceOptions.device && !deviceOptions.device->empty();
        if (tool == batchTool && named) arguments = addDeviceToBatch(arguments, *deviceOptions.device, launchOptions);
        deviceOptions.apply(arguments);
        const auto session = AppSession::connect("run " + tool, launchOptions.launch, launchOptions.headlessRequested());
        const auto result = [&] {
            try {
                return session.callTool(tool, arguments, timeout);
            } catch (const CLIFailure& failure) {
                // A tool the app doesn't have is a wrong command line, not a
                // failure of the app: exit 64, as any other wrong argument.
                if (failure.toolCode != std::string(rawValue(ToolErrorCode::unknownTool))) throw;
                CLIFailure wrong(failure.message, CLIExit::usage);
                wrong.toolCode = failure.toolCode;
                wrong.inputSent = failure.inputSent;
                throw wrong;
            }
        }();
        CLIConsole::out() << rendered(result, output.json) << '\n';
        CLIConsole::out().flush();
    });
}

json Call::addDeviceToBatch(const json& arguments, const std::string& device, const LaunchOptions& launchOptions) {
    const auto commands = arguments.find("commands");
    if (commands == arguments.end() || !commands->is_array()) return arguments;
    std::set<std::string> deviceTools;
    for (const auto& info : batchToolList(launchOptions))
        if (takesDevice(info)) deviceTools.insert(info.name);
    return withDeviceInCommands(arguments, deviceTools, device);
}

std::string Call::rendered(const CLIToolResult& result, bool asJSON) {
    return asJSON ? jsonText(resultJSONObject(result)) : printableText(result);
}

json Call::parseArguments(const std::vector<std::string>& pairs, const std::optional<std::string>& text) {
    json arguments = json::object();
    if (text) {
        arguments = readJson(*text);
        if (!arguments.is_object()) throw ValidationError("--args isn't a JSON object.");
    }
    for (const auto& pair : pairs) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            throw ValidationError("Arguments are name=value, not " + pair + ".");
        const std::string value = pair.substr(equals + 1);
        json parsed = readJson(value);
        arguments[pair.substr(0, equals)] = parsed.is_discarded() ? json(value) : std::move(parsed);
    }
    return arguments;
}

json Call::commandWithDevice(const json& command, const std::set<std::string>& deviceTools, const std::string& device) {
    if (!command.is_object()) return command;
    const auto tool = command.find("tool");
    if (tool == command.end() || !tool->is_string() || !deviceTools.contains(tool->get<std::string>())) return command;
    json arguments = json::object();
    if (const auto given = command.find("arguments"); given != command.end() && given->is_object()) arguments = *given;
    if (!arguments.contains("device") && !arguments.contains("target")) arguments["device"] = device;
    json filled = command;
    filled["arguments"] = std::move(arguments);
    return filled;
}

json Call::withDeviceInCommands(const json& arguments, const std::set<std::string>& deviceTools,
                                const std::string& device) {
    const auto commands = arguments.find("commands");
    if (commands == arguments.end() || !commands->is_array()) return arguments;
    json filled = json::array();
    for (const auto& command : *commands) filled.push_back(commandWithDevice(command, deviceTools, device));
    json out = arguments;
    out["commands"] = std::move(filled);
    return out;
}

std::string printableText(const CLIToolResult& result) {
    std::string out = result.text;
    if (result.images)
        for (const auto& path : *result.images) out += "\nImage: " + path;
    return out;
}

namespace {
const RegisterCommand callCommand{[] {
    return CommandType{{"call", Call::abstract, Call::discussion, std::nullopt, {}}, [] { return std::make_unique<Call>(); },
                       {}, std::nullopt};
}};
}  // namespace

}  // namespace tolvane
