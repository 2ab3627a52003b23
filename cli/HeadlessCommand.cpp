#include "HeadlessCommand.h"

#include "headless/HeadlessSpawn.h"

namespace tolvane {

std::optional<std::string> Headless::invalidOptions() const {
    if (port && (*port < 1024 || *port > 65535)) return std::string(portRange);
    return std::nullopt;
}

std::vector<std::string> Headless::appArguments() const {
    std::vector<std::string> arguments{"--headless"};
    if (port) {
        arguments.emplace_back("--port");
        arguments.push_back(std::to_string(*port));
    }
    if (allow) {
        arguments.emplace_back("--allow");
        arguments.push_back(*allow);
    }
    if (json) arguments.emplace_back("--json");
    if (verbose) arguments.emplace_back("--verbose");
    return arguments;
}

std::map<std::string, std::string> Headless::appEnvironment(std::map<std::string, std::string> environment,
                                                            std::int32_t pid) {
    environment[std::string(HeadlessSpawn::parentKey)] = std::to_string(pid);
    return environment;
}

}  // namespace tolvane
