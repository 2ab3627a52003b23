#include "cli/StatusCommand.h"

#include <nlohmann/json.hpp>

namespace tolvane {

nlohmann::json statusAppObject(const std::string& path, const std::string& bundleID, const InstalledVersion& installed,
                               std::optional<std::int32_t> runningPid, const std::optional<CLIAppInfo>& answered) {
    nlohmann::json app = {
        {"path", path},
        {"bundleId", bundleID},
        {"version", installed.version.value_or("?")},
        {"build", installed.build.value_or("?")},
        {"running", runningPid.has_value()},
    };
    if (runningPid) app["pid"] = *runningPid;
    if (answered) {
        app["version"] = answered->version;
        app["build"] = answered->build;
        if (answered->headless) app["headless"] = *answered->headless;
    }
    return app;
}

std::string statusText(const nlohmann::json& app, const nlohmann::json& mcp) {
    auto text = [](const char* key, const nlohmann::json& object) {
        auto it = object.find(key);
        if (it == object.end()) return std::string();
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    auto isTrue = [](const char* key, const nlohmann::json& object) {
        auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    };
    const bool running = isTrue("running", app);
    std::string state = !running                 ? "not running"
                        : isTrue("headless", app) ? "running headless (no window), pid " + text("pid", app)
                                                  : "running, pid " + text("pid", app);
    std::string server;
    if (!isTrue("enabled", mcp))
        server = "off (tolvane-cli mcp on)";
    else if (isTrue("running", mcp))
        server = "on, " + text("url", mcp);
    else
        server = running ? "on, not listening" : "on (starts with Tolvane)";
    std::string lines = "Tolvane " + text("version", app) + " (" + text("build", app) + "): " + state + "\n";
    lines += "  App            " + text("path", app) + "\n";
    lines += "  MCP server     " + server + "\n";
    if (auto error = mcp.find("error"); error != mcp.end() && error->is_string())
        lines += std::string(17, ' ') + error->get<std::string>() + "\n";
    return lines;
}

}  // namespace tolvane
