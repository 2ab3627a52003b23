#include "cli/SaveFlowCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "flows/FlowRecorder.h"
#include "foundation/Clock.h"
#include "CommandOutcome.h"
#include "support/CLIAnsweringApp.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::CLIAnsweringApp;
using testing::TempDir;

constexpr const char* saveFlowBundle = "com.vantorel.tolvane";

FlowRecordedCall agentCall(std::string agent, std::string tool, json arguments, std::chrono::seconds ago) {
    FlowRecordedCall call;
    call.date = Clock::shared()->now() - ago;
    call.tool = std::move(tool);
    call.arguments = arguments.dump();
    call.agent = std::move(agent);
    return call;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SaveFlowCommandTest : public ::testing::Test {
protected:
    TempDir home;
    std::filesystem::path exchangeFolder = home / "cli";
    std::optional<std::vector<FlowRecordedCall>> activity = std::vector<FlowRecordedCall>{
        agentCall("Claude Code", "launch_app", json{{"name", "Shop"}}, std::chrono::hours(2)),
        agentCall("Claude Code", "type_text", json{{"text", "<9 characters>"}}, std::chrono::minutes(30)),
        agentCall("Claude Code", "list_elements", json::object(), std::chrono::minutes(20)),
        agentCall("Claude Code", "press_key", json{{"key", "return"}}, std::chrono::minutes(5)),
    };
    std::unique_ptr<CLIAnsweringApp> app;
    int connections = 0;

    void SetUp() override {
        activity->at(1).secrets = {"text"};
        app = std::make_unique<CLIAnsweringApp>(
            exchangeFolder,
            [this](const CLIRequest& request) -> std::optional<CLIResponse> {
                CLIResponse response;
                response.id = request.id;
                response.ok = activity.has_value();
                response.calls = activity;
                return response;
            },
            std::string("/opt/tolvane"));
    }

    testing::CommandOutcome save(std::string file, std::function<void(SaveFlow&)> options = {}) {
        SaveFlow command;
        command.file = std::move(file);
        command.connect = [this](const std::string& purpose, std::optional<bool>, bool) {
            EXPECT_EQ(purpose, "read the agents' calls");
            ++connections;
            return AppSession{CLIExchange(saveFlowBundle, exchangeFolder), "/opt/tolvane", false, std::nullopt};
        };
        if (options) options(command);
        return testing::performCommand(command);
    }
};

TEST_F(SaveFlowCommandTest, PrintsTheFlowAloneEvenWithJSON) {
    const auto outcome = save("-", [](SaveFlow& c) {
        c.output.json = true;
        c.name = "Checkout";
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("# Saved by Tolvane from Claude Code's tool calls, ", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("name: Checkout\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("  - launch_app: Shop\n  - type_text: { text: \"${TEXT}\" }\n  - press_key: return\n"), std::string::npos)
        << outcome.out;
    EXPECT_EQ(app->requests().size(), 1u);
    EXPECT_EQ(app->requests()[0].command, "activity");
    EXPECT_EQ(app->requests()[0].app, "/opt/tolvane");
}

TEST_F(SaveFlowCommandTest, WritesTheFileAndSaysHowToRunIt) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    const auto text = save("flows/new/checkout.yaml");
    const auto asJSON = save((home / "other.yaml").string(), [](SaveFlow& c) { c.output.json = true; });
    std::filesystem::current_path(previous);

    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "Saved 3 steps of Claude Code's calls to flows/new/checkout.yaml (1 left out: reads and failed calls).\n"
              "Typed text isn't kept: give ${TEXT} a value before it runs (--var TEXT=\u2026, or under variables).\n"
              "Run it: tolvane-cli run flows/new/checkout.yaml\n");
    const auto written = fileText(home / "flows" / "new" / "checkout.yaml");
    EXPECT_NE(written.find("  - press_key: return\n"), std::string::npos) << written;

    EXPECT_EQ(asJSON.status, 0) << asJSON.err;
    EXPECT_EQ(json::parse(asJSON.out), (json{{"path", (home / "other.yaml").string()},
                                             {"agent", "Claude Code"},
                                             {"steps", 3},
                                             {"skipped", 1},
                                             {"variables", {"TEXT"}}}));
}

TEST_F(SaveFlowCommandTest, AnExistingFileNeedsForceBeforeTheAppIsAsked) {
    const auto file = home / "kept.yaml";
    std::ofstream(file) << "old\n";
    const auto refused = save(file.string());
    EXPECT_EQ(refused.status, 64);
    EXPECT_EQ(refused.err, "Error: " + file.string() + " is there already: add --force to replace it.\n");
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(fileText(file), "old\n");

    const auto replaced = save(file.string(), [](SaveFlow& c) { c.force = true; });
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(fileText(file).find("steps:\n"), std::string::npos);
}

TEST_F(SaveFlowCommandTest, TheAgentIsChosenOrMustBeNamed) {
    activity->push_back(agentCall("Codex", "press_key", json{{"key", "a"}}, std::chrono::minutes(1)));
    activity->push_back(agentCall("Codex", "press_key", json{{"key", "b"}}, std::chrono::minutes(1)));
    activity->push_back(agentCall("Codex", "press_key", json{{"key", "c"}}, std::chrono::minutes(1)));
    activity->push_back(agentCall("Codex", "press_key", json{{"key", "d"}}, std::chrono::minutes(1)));

    auto outcome = save("-");
    EXPECT_EQ(outcome.status, 64);
    EXPECT_EQ(outcome.err, "Error: Several agents worked here (Codex, Claude Code): pick one with --agent.\n");

    outcome = save("-", [](SaveFlow& c) {
        c.agent = "claude code";
        c.output.json = true;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_EQ(outcome.out.rfind("# Saved by Tolvane from Claude Code's tool calls", 0), 0u) << outcome.out;
    EXPECT_EQ(outcome.out.find("key: a"), std::string::npos);

    outcome = save("-", [](SaveFlow& c) { c.agent = "Gemini"; });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: No calls from Gemini: there are Codex, Claude Code.\n");
}

TEST_F(SaveFlowCommandTest, SinceKeepsOnlyRecentCalls) {
    struct Case {
        std::optional<std::string> agent;
        std::string since;
        std::string err;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "1m", "Error: No tool calls to save in the last 1m: the Agent pane lists none that act on a device.\n"},
        {std::string("Claude Code"), "1m", "Error: No tool calls to save in the last 1m.\n"},
    };
    for (const auto& c : cases) {
        const auto outcome = save("-", [&](SaveFlow& command) {
            command.agent = c.agent;
            command.since = c.since;
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
    }
    const auto recent = save("-", [](SaveFlow& c) { c.since = "10m"; });
    EXPECT_EQ(recent.status, 0) << recent.err;
    EXPECT_EQ(recent.out.find("launch_app"), std::string::npos) << recent.out;
    EXPECT_NE(recent.out.find("  - press_key: return\n"), std::string::npos) << recent.out;

    activity->clear();
    EXPECT_EQ(save("-").err, "Error: No tool calls to save: the Agent pane lists none that act on a device.\n");
}

TEST_F(SaveFlowCommandTest, CallsTooLongToKeepStillWriteAFlowWithNoSteps) {
    activity = std::vector<FlowRecordedCall>{agentCall("Codex", "set_clipboard", json::object(), std::chrono::minutes(3))};
    activity->front().argumentsTooLong = true;
    const auto file = home / "empty.yaml";
    const auto outcome = save(file.string());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("Saved 0 steps of Codex's calls to ", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find(" (1 left out: reads and failed calls).\n"), std::string::npos) << outcome.out;
    const auto written = fileText(file);
    EXPECT_NE(written.find("# Left out: set_clipboard before step 1 (its arguments were over 64 KB: too long to keep).\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("steps: []\n"), std::string::npos) << written;
}

TEST_F(SaveFlowCommandTest, OneStepIsSaidInTheSingular) {
    activity = std::vector<FlowRecordedCall>{
        agentCall("Codex", "press_key", json{{"key", "return"}}, std::chrono::minutes(3))};
    const auto outcome = save((home / "one.yaml").string());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("Saved 1 step of Codex's calls to ", 0), 0u) << outcome.out;
}

TEST_F(SaveFlowCommandTest, AnAppWithoutCallsSaysSo) {
    activity.reset();
    const auto outcome = save("-");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: This Tolvane can't save flows. Update Tolvane.\n");
}

TEST(SaveFlowSince, ReadsSecondsMinutesAndHours) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {{"30s", 30},         {"10m", 600},          {"2h", 7200},          {"1.5h", 5400},
                          {"90", 90},          {"0s", std::nullopt},  {"-5m", std::nullopt}, {"10M", std::nullopt},
                          {"10 m", std::nullopt}, {"ten", std::nullopt}, {"", std::nullopt},  {"m", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(save_flow_command::sinceSeconds(c.text), c.seconds) << c.text;

    SaveFlow command;
    command.since = "10 m";
    try {
        command.validate();
        ADD_FAILURE();
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.message, "--since takes 30s, 10m or 2h, not 10 m.");
    }
}

}  // namespace
}  // namespace tolvane
