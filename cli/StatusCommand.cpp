#include "cli/StatusCommand.h"

#include <nlohmann/json.hpp>

#include "cli/AppStateQueries.h"
#include "cli/CLIOutput.h"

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
    const bool running = holdsTrue(app, "running");
    std::string state = !running                 ? "not running"
                        : holdsTrue(app, "headless") ? "running headless (no window), pid " + textFor("pid", app)
                                                  : "running, pid " + textFor("pid", app);
    std::string server;
    if (!holdsTrue(mcp, "enabled"))
        server = "off (tolvane-cli mcp on)";
    else if (holdsTrue(mcp, "running"))
        server = "on, " + textFor("url", mcp);
    else
        server = running ? "on, not listening" : "on (starts with Tolvane)";
    std::string lines = "Tolvane " + textFor("version", app) + " (" + textFor("build", app) + "): " + state + "\n";
    lines += "  App            " + textFor("path", app) + "\n";
    lines += "  MCP server     " + server + "\n";
    if (auto error = mcp.find("error"); error != mcp.end() && error->is_string())
        lines += std::string(17, ' ') + error->get<std::string>() + "\n";
    return lines;
}

}  // namespace tolvane
