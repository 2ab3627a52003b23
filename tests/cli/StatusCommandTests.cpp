#include "cli/StatusCommand.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

const std::string statusPath = "/opt/tolvane";

nlohmann::json statusMCP(bool enabled, bool running) {
    return {{"enabled", enabled}, {"running", running}, {"port", 47823}, {"url", "http://127.0.0.1:47823/mcp"},
            {"bridge", statusPath + "/bin/tolvane"}};
}

TEST(StatusApp, InstalledVersionsGiveWayToTheRunningAppsAnswer) {
    const InstalledVersion installed{"1.3", std::nullopt};
    EXPECT_EQ(statusAppObject(statusPath, "com.vantorel.tolvane", installed, std::nullopt, std::nullopt),
              (nlohmann::json{{"path", statusPath}, {"bundleId", "com.vantorel.tolvane"}, {"version", "1.3"},
                              {"build", "?"}, {"running", false}}));
    // Running but silent: the installed numbers and the pid, no "headless".
    auto silent = statusAppObject(statusPath, "com.vantorel.tolvane", installed, 4242, std::nullopt);
    EXPECT_EQ(silent["running"], true);
    EXPECT_EQ(silent["pid"], 4242);
    EXPECT_EQ(silent["build"], "?");
    EXPECT_EQ(silent.count("headless"), 0u);
    // A newer build runs than the one installed.
    auto answered = statusAppObject(statusPath, "com.vantorel.tolvane", installed, 4242,
                                    CLIAppInfo{"1.4", "212", 4242, statusPath, true});
    EXPECT_EQ(answered["version"], "1.4");
    EXPECT_EQ(answered["build"], "212");
    EXPECT_EQ(answered["headless"], true);
    auto unsaid = statusAppObject(statusPath, "com.vantorel.tolvane", installed, 4242,
                                  CLIAppInfo{"1.4", "212", 4242, statusPath, std::nullopt});
    EXPECT_EQ(unsaid.count("headless"), 0u);
}

TEST(StatusText, TheLinesTellTheStateAndTheServer) {
    struct Case {
        nlohmann::json app;
        nlohmann::json mcp;
        std::string text;
    };
    const nlohmann::json stopped = {{"path", statusPath}, {"version", "1.4"}, {"build", "?"}, {"running", false}};
    const nlohmann::json windowed = {{"path", statusPath}, {"version", "1.4"}, {"build", "212"}, {"running", true},
                                     {"pid", 4242}};
    nlohmann::json headless = windowed;
    headless["headless"] = true;
    nlohmann::json failing = statusMCP(true, false);
    failing["error"] = "Port 47823 is taken.";
    const std::vector<Case> cases = {
        // The switch is the window's: a headless run, as the one just
        // before may have been, serves whatever it says.
        {stopped, statusMCP(false, false),
         "Tolvane 1.4 (?): not running\n  App            /opt/tolvane\n"
         "  MCP server     off in the window (tolvane-cli mcp on); a headless run always serves it\n"},
        {windowed, statusMCP(false, false),
         "Tolvane 1.4 (212): running, pid 4242\n  App            /opt/tolvane\n  MCP server     off (tolvane-cli mcp on)\n"},
        {stopped, statusMCP(true, false),
         "Tolvane 1.4 (?): not running\n  App            /opt/tolvane\n  MCP server     on (starts with Tolvane)\n"},
        {windowed, statusMCP(true, false),
         "Tolvane 1.4 (212): running, pid 4242\n  App            /opt/tolvane\n  MCP server     on, not listening\n"},
        {headless, statusMCP(true, true),
         "Tolvane 1.4 (212): running headless (no window), pid 4242\n  App            /opt/tolvane\n"
         "  MCP server     on, http://127.0.0.1:47823/mcp\n"},
        {windowed, failing,
         "Tolvane 1.4 (212): running, pid 4242\n  App            /opt/tolvane\n  MCP server     on, not listening\n"
         "                 Port 47823 is taken.\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(statusText(c.app, c.mcp), c.text);
}

}  // namespace
}  // namespace tolvane
