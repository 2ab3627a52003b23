#include "cli/StatusCommand.h"

#include <nlohmann/json.hpp>

#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"
#include "foundation/JsonMembers.h"

namespace tolvane {

namespace {

const RegisterCommand statusCommandRegistration{[] {
    return CommandType{{"status", "Tolvane at a glance: installed, running, its MCP server. Never opens it.", "", std::nullopt, {}},
                       [] { return std::make_unique<Status>(); }, {}, std::nullopt};
}};

}  // namespace

void Status::declare(CommandArguments& arguments) { output.declare(arguments); }

void Status::run() {
    runReporting(output.json, [&] {
        const auto target = TargetApp::resolve();
        const auto info = TargetApp::infoDictionary(target.url).value_or(nlohmann::json::object());
        const InstalledVersion installed{jsonmember::text(info, "CFBundleShortVersionString"),
                                         jsonmember::text(info, "CFBundleVersion")};
        // Also a copy of another install on this data folder, which answers
        // in this one's place.
        const auto copy = target.copyOnThisFolder();
        const auto running = copy ? std::optional(copy->first) : std::nullopt;
        const auto answer = askRunningApp(pingRequest(), 15);
        const auto path = running && running->bundle ? *running->bundle : target.url;
        const auto app = statusAppObject(path.string(), target.bundleID, installed,
                                         running ? std::optional(running->pid) : std::nullopt,
                                         answer ? answer->app : std::nullopt);
        const auto mcp = mcpStatusObject(target, answer ? answer->mcp : std::nullopt);
        if (output.json)
            CLIConsole::out() << jsonText({{"app", app}, {"mcp", mcp}}) << '\n';
        else
            CLIConsole::out() << statusText(app, mcp);
    });
}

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
        server = running ? "off (tolvane-cli mcp on)" : std::string(offUntilLaunched);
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
