/*
 * Builds a request and converts it to JSON and back. Both directions spell out the same nine keys,
 * so a renamed key has to change in both. Reading checks that fields are there and have the right
 * type, not what they mean: any text passes as an id or a command.
 */
#include "cli/CLIRequest.h"

#include "cli/CLIChannel.h"
#include "cli/CLIJsonFields.h"

namespace tolvane {

// Device and secrets have no parameter and start absent; a caller that needs them sets them
// afterwards. In the initialisers the parameter hides the member of the same name, so rawValue
// gets the enum: Command::mcpSet is stored as "mcp.set".
CLIRequest::CLIRequest(Command command, std::optional<std::string> app, std::optional<std::string> tool,
                       std::optional<std::string> arguments, std::optional<bool> enabled, std::string id)
    : id(std::move(id)),
      version(CLIChannel::version),
      command(rawValue(command)),
      app(std::move(app)),
      tool(std::move(tool)),
      arguments(std::move(arguments)),
      enabled(enabled) {}

void to_json(nlohmann::json& j, const CLIRequest& request) {
    j = nlohmann::json::object();
    j["id"] = request.id;
    j["version"] = request.version;
    j["command"] = request.command;
    clifields::put(j, "app", request.app);
    clifields::put(j, "tool", request.tool);
    clifields::put(j, "arguments", request.arguments);
    clifields::put(j, "enabled", request.enabled);
    clifields::put(j, "device", request.device);
    clifields::put(j, "secrets", request.secrets);
}

void from_json(const nlohmann::json& j, CLIRequest& request) {
    CLIRequest out;
    out.id = clifields::string(j, "id");
    out.version = clifields::int32(j, "version");
    out.command = clifields::string(j, "command");
    out.app = clifields::optionalString(j, "app");
    out.tool = clifields::optionalString(j, "tool");
    out.arguments = clifields::optionalString(j, "arguments");
    out.enabled = clifields::optionalFlag(j, "enabled");
    out.device = clifields::optionalString(j, "device");
    // An empty list is not an absent one: [] gives a list without elements, null or no key gives
    // none. A single element that isn't a string, as in ["a", 1], fails the whole request.
    if (auto it = clifields::object(j).find("secrets"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) clifields::fail(*it, "'secrets' must be a list of texts");
        std::vector<std::string> secrets;
        for (const auto& value : *it) {
            if (!value.is_string()) clifields::fail(value, "'secrets' must be a list of texts");
            secrets.push_back(value.get<std::string>());
        }
        out.secrets = std::move(secrets);
    }
    // Assigned last, so a read that throws partway leaves the caller's request as it was.
    request = std::move(out);
}

}  // namespace tolvane
