// The calls the tool-call commands build fit the tools of the real app:
// each names a tool the app lists, with only argument keys of that tool's
// input schema, as a person's command lines would send them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"
#include "cli/CLIOutput.h"
#include "cli/CommandLine.h"
#include "cli/TolvaneCLI.h"
#include "cli/ToolCallCommand.h"

using namespace tolvane;
using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct ToolCallSchemas : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(ToolCallSchemas, EveryCommandsKeysAreItsToolsArguments) {
    const auto listed = app->cli({"tools", "--json"});
    ASSERT_EQ(listed.status(), 0) << listed;
    std::map<std::string, std::set<std::string>> properties;
    const json tools = listed.json();
    for (const auto& tool : tools["tools"]) {
        auto& keys = properties[tool["name"].get<std::string>()];
        const json schemaProperties = tool["inputSchema"].value("properties", json::object());
        for (const auto& [key, schema] : schemaProperties.items()) keys.insert(key);
    }

    const std::vector<std::vector<std::string>> lines{
        {"apps", "list", "--user", "-d", "D"},
        {"apps", "foreground", "-d", "D"},
        {"apps", "launch", "Maps", "--language", "fr", "--locale", "fr_FR", "--arg", "-A", "--env", "K=v", "--relaunch"},
        {"apps", "launch", "com.x", "-d", "D"},
        {"apps", "terminate", "com.x", "-d", "D"},
        {"apps", "install", "/a.app", "-d", "D"},
        {"apps", "uninstall", "com.x", "-d", "D"},
        {"apps", "container", "com.x", "-o", "out", "-d", "D"},
        {"open-url", "https://example.com", "-d", "D"},
        {"build-and-run", ".", "--scheme", "S", "--configuration", "Debug", "-d", "D"},
        {"simulators", "list"},
        {"simulators", "start", "--model", "M", "--name", "N", "--os", "27", "--full"},
        {"simulators", "start", "S", "--os", "27"},
        {"simulators", "stop", "S"},
        {"simulators", "delete", "S"},
        {"crashes", "list", "--app", "A", "--kind", "all", "--limit", "5", "-d", "D"},
        {"crashes", "show", "p", "--full", "-d", "D"},
        {"crashes", "show", "--app", "A"},
        {"location", "set", "1", "-2", "-d", "D"},
        {"location", "clear", "-d", "D"},
        {"appearance", "dark", "-d", "D"},
        {"language", "fr", "--locale", "fr_FR", "-d", "D"},
        {"clipboard", "get", "-d", "D"},
        {"clipboard", "set", "t", "-d", "D"},
        {"battery", "-d", "D"},
        {"processes", "--name", "n", "--apps", "-d", "D"},
        {"device-log", "read", "--seconds", "2", "--process", "p", "--contains", "c", "--max-lines", "5", "-d", "D"},
        {"device-log", "start", "--process", "p", "-d", "D"},
        {"device-log", "stop", "--contains", "c", "-d", "D"},
        {"files", "list", "com.x", "Documents", "-d", "D"},
        {"files", "pull", "com.x", "Documents/a", "-o", "out/", "--overwrite", "-d", "D"},
        {"files", "push", "com.x", "a.json", "Documents/", "-d", "D"},
        {"tap", "--text", "OK", "-d", "D"},
        {"tap", "--ref", "e1"},
        {"tap", "-x", "1", "-y", "2", "--double"},
        {"tap", "--ref", "e1", "--long", "--duration", "2"},
        {"type", "t", "--clear", "--submit", "-d", "D"},
        {"type", "t", "--field", "F", "--ref", "e1", "--submit"},
        {"scroll", "down", "--distance", "10", "-x", "1", "-y", "2", "-d", "D"},
        {"swipe", "--from", "1,2", "--to", "3,4", "--duration-ms", "100", "--no-momentum", "-d", "D"},
        {"press", "home", "-d", "D"},
        {"press", "back", "-d", "D"},
        {"key", "a", "--modifier", "shift", "-d", "D"},
        {"gesture", "shake", "-d", "D"},
        {"hide-keyboard", "-d", "D"},
        {"rotate", "portrait", "-d", "D"},
        {"wait-for", "t", "--gone", "--timeout", "1", "-d", "D"},
        {"alert", "accept", "-d", "D"},
        {"alert", "--button", "OK"},
        {"elements", "--source", "ocr", "--offscreen", "--keyboard", "--max", "3", "-d", "D"},
        {"screenshot", "-o", "a.png", "--overwrite", "--lossless", "-d", "D"},
        {"record", "start", "-d", "D"},
        {"record", "stop", "-d", "D"},
        {"volume", "5", "-d", "D"},
        {"wifi", "on", "-d", "D"},
        {"bluetooth", "off", "-d", "D"},
        {"devices", "list", "--all"},
        {"devices", "info", "--settings", "-d", "D"},
        {"devices", "select", "D"},
        {"devices", "start-mirroring", "-d", "D"},
        {"devices", "stop-mirroring", "-d", "D"},
        {"devices", "reconnect", "-d", "D"},
        {"devices", "unpair", "D"},
        {"devices", "remove", "D"},
    };
    for (const auto& line : lines) {
        std::string label;
        for (const auto& word : line) label += word + " ";
        auto parsed = parseCommandLine(TolvaneCLI::root(), line);
        auto* command = dynamic_cast<ToolCallCommand*>(parsed.command.get());
        ASSERT_NE(command, nullptr) << label;
        std::ostringstream out, err;
        std::istringstream in;
        CLIConsole::Redirect redirect(out, err, in);
        const auto call = command->preparedCall();
        const auto tool = properties.find(call.tool);
        if (tool == properties.end()) {
            ADD_FAILURE() << label << ": the app has no tool " << call.tool;
            continue;
        }
        for (const auto& [key, value] : call.arguments.items())
            EXPECT_TRUE(tool->second.contains(key)) << label << ": " << call.tool << " takes no " << key;
    }
}

}  // namespace
