#include "CallCommand.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tolvane {

using nlohmann::json;

json Call::parseArguments(const std::vector<std::string>& pairs, const std::optional<std::string>& text) {
    json arguments = json::object();
    if (text) {
        arguments = readJson(*text);
        if (!arguments.is_object()) throw std::invalid_argument("--args isn't a JSON object.");
    }
    for (const auto& pair : pairs) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            throw std::invalid_argument("Arguments are name=value, not " + pair + ".");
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

}  // namespace tolvane
