#include "cli/RunCommand.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TolvaneCLI.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "CommandOutcome.h"
#include "support/CLIAnsweringApp.h"
#include "support/FakeAgentHost.h"
#include "support/TestSupport.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::CLIAnsweringApp;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* runBundle = "com.vantorel.tolvane";

// The agent tool table's tools as the app lists them for the command line.
const std::vector<CLIToolInfo>& realTools() {
    static const std::vector<CLIToolInfo> tools = [] {
        auto server = MCPServer::create(0, "token", "tolvane", "1.0", TolvaneTools::instructions());
        TolvaneTools::registerTools(server, std::make_shared<testing::FakeAgentHost>());
        std::vector<CLIToolInfo> list;
        for (const auto& tool : server->toolList().tools)
            list.push_back(CLIToolInfo{tool.at("name"), tool.value("description", ""), tool.at("inputSchema").dump()});
        return list;
    }();
    return tools;
}

CLIResponse flowAppAnswer(const CLIRequest& request) {
    CLIResponse response;
    response.id = request.id;
    response.ok = true;
    return response;
}

CLIResponse toolAnswer(const CLIRequest& request, std::string text, bool isError = false) {
    CLIResponse response = flowAppAnswer(request);
    CLIToolResult result;
    result.text = std::move(text);
    result.isError = isError;
    if (isError) result.errorCode = "failed";
    result.device = CLIToolResult::Device{"iPhone 17 Pro", "UDID-17"};
    response.result = result;
    return response;
}

void writeFlowText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string readFlowText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

using RunOutcome = testing::CommandOutcome;
RunOutcome performRun(Command& command) { return testing::performCommand(command); }

// A folder of flow files and an app that answers the exchange in it. The
// app lists the real tool table and answers tool calls from `script`.
class RunCommandTest : public ::testing::Test {
protected:
    using Script = std::function<std::optional<CLIResponse>(const CLIRequest&)>;

    TempDir home;
    std::filesystem::path exchangeFolder = home / "cli";
    std::filesystem::path flowsFolder = home / "flows";
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (home / "mcp.json").string()};
    Script script = [](const CLIRequest& request) { return toolAnswer(request, "Done."); };
    std::mutex mutex;
    std::vector<std::string> calls;  // tool and arguments, in order
    std::unique_ptr<CLIAnsweringApp> app;
    std::optional<std::int32_t> appPid;

    void SetUp() override {
        app = std::make_unique<CLIAnsweringApp>(
            exchangeFolder,
            [this](const CLIRequest& request) -> std::optional<CLIResponse> {
                if (request.command == "tools") {
                    CLIResponse response = flowAppAnswer(request);
                    response.tools = realTools();
                    return response;
                }
                if (request.command == "tool") {
                    std::lock_guard lock(mutex);
                    calls.push_back(*request.tool + " " + request.arguments.value_or(""));
                }
                return script(request);
            },
            std::string("/opt/tolvane"));
    }

    AppSession session() const { return AppSession{CLIExchange(runBundle, exchangeFolder), "/opt/tolvane", false, appPid}; }

    std::unique_ptr<tolvane::Run> runCommand(std::vector<std::string> paths) {
        auto run = std::make_unique<tolvane::Run>();
        run->flows = std::move(paths);
        run->askRunningApp = [this](const CLIRequest& request, double timeout) -> std::optional<CLIResponse> {
            return CLIExchange(runBundle, exchangeFolder).send(request, 5, timeout);
        };
        run->connect = [this](const std::string& purpose, std::optional<bool>, bool) {
            EXPECT_EQ(purpose, "run the flows");
            return session();
        };
        return run;
    }

    std::vector<std::string> toolCalls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::string flow(const std::string& name, const std::string& text) {
        writeFlowText(flowsFolder / name, text);
        return (flowsFolder / name).string();
    }
};

TEST_F(RunCommandTest, CheckFindsAMisspeltToolAndRunsNothing) {
    flow("a-good.yaml", "name: Good\nsteps:\n  - press_key: home\n");
    flow("b-bad.yaml", "name: Bad\nsteps:\n  - press_key: home\n  - tapp: { x: 1, y: 2 }\n");
    flow("_helper.yaml", "steps:\n  - press_key: home\n");
    flow("notes.json", "{\"about\": \"not a flow\"}");
    auto run = runCommand({flowsFolder.string()});
    run->check = true;
    const auto outcome = performRun(*run);

    EXPECT_EQ(outcome.status, 64);
    EXPECT_EQ(outcome.out, "");
    const auto err = outputLines(outcome.err);
    ASSERT_EQ(err.size(), 3u) << outcome.err;
    EXPECT_EQ(err[0], "Not run from " + flowsFolder.string() +
                          ": _helper.yaml, notes.json (_name: run by other flows; JSON with no steps: not a flow).");
    EXPECT_EQ(err[1].rfind("b-bad.yaml:4: step 2: No tool named tapp. Did you mean tap", 0), 0u) << err[1];
    EXPECT_EQ(err[2], "Error: 1 problem: nothing ran.");
    EXPECT_TRUE(toolCalls().empty());
    ASSERT_EQ(app->requests().size(), 1u);
    EXPECT_EQ(app->requests()[0].command, "tools");
}

TEST_F(RunCommandTest, CheckReportsEveryProblemAsJSON) {
    flow("one.yaml", "steps:\n  - press_key: home\n");
    flow("two.yaml", "steps:\n  - press_kee: home\n  - tap: { x: \"left\" }\n");
    auto run = runCommand({(flowsFolder / "one.yaml").string(), (flowsFolder / "two.yaml").string()});
    run->check = true;
    run->output.json = true;
    const auto outcome = performRun(*run);

    EXPECT_EQ(outcome.status, 64);
    const auto report = json::parse(outcome.out);
    EXPECT_EQ(report["error"]["code"], "invalid_flow");
    EXPECT_EQ(report["error"]["message"], "2 problems in the flows.");
    ASSERT_EQ(report["error"]["problems"].size(), 2u) << outcome.out;
    EXPECT_EQ(report["error"]["problems"][0]["place"], "two.yaml:2");
    EXPECT_EQ(report["error"]["problems"][0]["step"], "step 1");
    EXPECT_EQ(report["error"]["problems"][1]["place"], "two.yaml:3");
}

TEST_F(RunCommandTest, CheckSummarisesValidFlowsCountingBlockStepsOnce) {
    const auto path = flow("loop.yaml",
                           "name: Loop\nsteps:\n  - repeat:\n      times: 3\n      steps:\n        - press_key: home\n"
                           "        - tap: { x: 1, y: 2 }\n  - assert_visible: Done\n");
    const auto outside = home / "elsewhere" / "single.yaml";
    writeFlowText(outside, "name: Single\nsteps:\n  - press_key: home\n");
    std::error_code ec;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    {
        auto run = runCommand({"flows/loop.yaml", outside.string()});
        run->check = true;
        const auto outcome = performRun(*run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "\u2713 Loop (flows/loop.yaml): 3 steps\n\u2713 Single (elsewhere/single.yaml): 1 step\n");
    }
    std::filesystem::current_path("/");
    {
        auto run = runCommand({path});
        run->check = true;
        run->output.json = true;
        const auto outcome = performRun(*run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(json::parse(outcome.out),
                  (json{{"valid", true}, {"flows", {{{"name", "Loop"}, {"path", path}, {"steps", 3}}}}}));
        EXPECT_EQ(outcome.out.back(), '\n');
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(toolCalls().empty());
}

TEST_F(RunCommandTest, CheckFallsBackToTheSavedToolListAndNeedsOne) {
    flow("a.yaml", "steps:\n  - press_key: home\n");
    app.reset();  // nobody answers
    auto silent = [](std::unique_ptr<tolvane::Run> run) {
        run->askRunningApp = [](const CLIRequest&, double) { return std::optional<CLIResponse>(); };
        run->check = true;
        return run;
    };
    auto outcome = performRun(*silent(runCommand({flowsFolder.string()})));
    EXPECT_EQ(outcome.status, 69);
    EXPECT_EQ(outcome.err,
              "Error: Tolvane isn't running and hasn't saved its tools yet (it does once its MCP server has run). Open "
              "it: tolvane-cli app open\n");

    json saved = {{"tools", json::array()}};
    for (const auto& tool : realTools())
        saved["tools"].push_back({{"name", tool.name}, {"inputSchema", json::parse(tool.inputSchema)}});
    writeFlowText(home / "mcp-tools.json", saved.dump());
    outcome = performRun(*silent(runCommand({flowsFolder.string()})));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("\u2713 a (", 0), 0u) << outcome.out;
}

TEST_F(RunCommandTest, CommandLineMistakesAreUsageErrors) {
    struct Case {
        std::vector<std::string> variables;
        bool check;
        std::optional<std::string> junit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"EMAIL"}, false, {}, "--var takes NAME=value (letters, digits and _), not EMAIL."},
        {{"=x"}, false, {}, "--var takes NAME=value (letters, digits and _), not =x."},
        {{"1A=x"}, false, {}, "--var takes NAME=value (letters, digits and _), not 1A=x."},
        {{"A-B=x"}, false, {}, "--var takes NAME=value (letters, digits and _), not A-B=x."},
        {{}, true, "r.xml", "--check runs nothing: no --junit or --artifacts with it."},
        {{"A=1"}, false, "r.xml", "No flows to run: name flow files or folders of them (.yaml, .yml, .json)."},
        {{}, true, {}, "No flows to run: name flow files or folders of them (.yaml, .yml, .json)."},
    };
    for (const auto& c : cases) {
        tolvane::Run run;
        run.variables = c.variables;
        run.check = c.check;
        run.junit = c.junit;
        try {
            run.validate();
            ADD_FAILURE() << c.message;
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.message, c.message);
        }
    }
    EXPECT_EQ(run_command::parseVariables({"A=1", "B=", "A=2", "C=x=y", "_d9=z"}),
              (std::map<std::string, std::string>{{"A", "2"}, {"B", ""}, {"C", "x=y"}, {"_d9", "z"}}));
}

TEST(FlowCommandLines, UsageErrorsOfRunAndSaveFlowComeFromTheCommandTree) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"run", "flows", "--check", "--artifacts", "shots", "--json"}, "--check runs nothing: no --junit or --artifacts with it."},
        {{"run", "-e", "A", "--json"}, "--var takes NAME=value (letters, digits and _), not A."},
        {{"run", "--junit", "r.xml", "--json"}, "No flows to run: name flow files or folders of them (.yaml, .yml, .json)."},
        {{"save-flow", "x.yaml", "--since", "ten", "--json"}, "--since takes 30s, 10m or 2h, not ten."},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        std::istringstream in;
        int status = 0;
        {
            CLIConsole::Redirect redirect(out, err, in);
            status = TolvaneCLI::main(c.arguments);
        }
        EXPECT_EQ(status, 64) << c.message;
        EXPECT_EQ(json::parse(out.str()), (json{{"error", {{"code", "invalid_arguments"}, {"message", c.message}}}}))
            << out.str();
    }
}

TEST_F(RunCommandTest, PathsThatNameNoFlowsFail) {
    std::filesystem::create_directories(home / "empty");
    writeFlowText(home / "only" / "_part.yaml", "steps: []\n");
    writeFlowText(home / "odd.txt", "steps:\n  - press_key: home\n");
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {(home / "missing").string(), "No such file or folder: " + (home / "missing").string()},
        {(home / "empty").string(), "No flows (.yaml, .yml, .json) in " + (home / "empty").string()},
        {(home / "only").string(), "No flows (.yaml, .yml, .json) in " + (home / "only").string()},
    };
    for (const auto& c : cases) {
        try {
            std::ostringstream out, err;
            std::istringstream in;
            CLIConsole::Redirect redirect(out, err, in);
            run_command::flowFiles({c.path});
            ADD_FAILURE() << c.path;
        } catch (const CLIFailure& failure) {
            EXPECT_EQ(failure.message, c.error);
            EXPECT_EQ(failure.exitCode, 64);
            EXPECT_EQ(failure.code, "invalid_arguments");
        }
    }
    // A file named outright is taken whatever its extension, and twice when named twice.
    const auto odd = (home / "odd.txt").string();
    EXPECT_EQ(run_command::flowFiles({odd, odd}), (std::vector<std::filesystem::path>{odd, odd}));
}

TEST_F(RunCommandTest, FlowsRunWithProgressLinesAJUnitFileAndFailFast) {
    script = [](const CLIRequest& request) {
        const auto arguments = json::parse(*request.arguments);
        if (arguments.value("key", "") == "escape") return toolAnswer(request, "Error: The key isn't there.", true);
        return toolAnswer(request, "Pressed.");
    };
    const auto first = flow("1.yaml", "name: First\nsteps:\n  - press_key: home\n");
    const auto second = flow("2.yaml", "name: Second\nsteps:\n  - press_key: escape\n  - press_key: home\n");
    const auto third = flow("3.yaml", "name: Third\nsteps:\n  - press_key: home\n");
    auto run = runCommand({first, second, third});
    run->failFast = true;
    run->noFailureScreenshot = true;
    run->junit = (home / "reports" / "new" / "results.xml").string();
    const auto outcome = performRun(*run);

    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(toolCalls(), (std::vector<std::string>{"press_key {\"key\":\"home\"}", "press_key {\"key\":\"escape\"}"}));
    const auto out = outputLines(outcome.out);
    ASSERT_GE(out.size(), 4u) << outcome.out;
    EXPECT_NE(out[0].find("First"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Second"), std::string::npos);
    EXPECT_EQ(outcome.out.find("Third"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("The key isn't there."), std::string::npos) << outcome.out;
    // Each flow's footer is followed by an empty line.
    EXPECT_NE(outcome.out.find("\n\n"), std::string::npos);
    const std::string summary = out[out.size() - 2];
    EXPECT_EQ(summary.rfind("2 flows in ", 0), 0u) << summary;
    EXPECT_NE(summary.find(": 1 passed, 1 failed, 1 not run (--fail-fast)"), std::string::npos) << summary;
    EXPECT_EQ(out.back(), "JUnit report: " + *run->junit);

    // The flow left out is in the report all the same, skipped.
    const auto junit = readFlowText(*run->junit);
    EXPECT_NE(junit.find(R"(<testsuites name="tolvane-cli run" tests="4" failures="1" errors="0")"), std::string::npos)
        << junit;
    EXPECT_NE(junit.find(R"(<testsuite name="Third" tests="1" failures="0" errors="0" skipped="1")"), std::string::npos)
        << junit;
    EXPECT_NE(junit.find(R"(<testcase classname="Third" name="1 press_key home" time="0.000">)"
                         "\n"
                         R"(      <skipped message="Not run: an earlier flow failed (--fail-fast)."/>)"),
              std::string::npos)
        << junit;
    const std::string check = "xmllint --noout '" + *run->junit + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << junit;
}

TEST_F(RunCommandTest, WithoutFailFastEveryFlowRunsAndOnePassingFlowNeedsNoSummary) {
    script = [](const CLIRequest& request) {
        const auto arguments = json::parse(*request.arguments);
        if (arguments.value("key", "") == "escape") return toolAnswer(request, "Error: No.", true);
        return toolAnswer(request, "Pressed.");
    };
    const auto bad = flow("1.yaml", "name: Bad\nsteps:\n  - press_key: escape\n");
    const auto good = flow("2.yaml", "name: Good\nsteps:\n  - press_key: home\n");
    auto both = runCommand({bad, good, good});
    auto outcome = performRun(*both);
    EXPECT_EQ(outcome.status, 1);
    // The failed flow's screen was asked for.
    const auto made = toolCalls();
    EXPECT_NE(std::find(made.begin(), made.end(), "take_screenshot {}"), made.end()) << ::testing::PrintToString(made);
    const auto out = outputLines(outcome.out);
    EXPECT_NE(out.back().find(": 2 passed, 1 failed"), std::string::npos) << outcome.out;
    EXPECT_EQ(out.back().find("not run"), std::string::npos);

    auto one = runCommand({good});
    outcome = performRun(*one);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.find(" flows in "), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - 2), "\n\n");
}

TEST_F(RunCommandTest, JSONReportsKeepStandardOutputForTheReport) {
    const auto good = flow("g.yaml", "name: Good\ndevice: UDID-17\nsteps:\n  - press_key: home\n  - take_screenshot\n");
    const auto picture = home / "tolvane-cli" / "shot-1.png";
    writeFlowText(picture, "not really a PNG");
    script = [picture](const CLIRequest& request) {
        if (*request.tool == "take_screenshot") {
            CLIResponse response = toolAnswer(request, "A screenshot.");
            response.result->images = std::vector<std::string>{picture.string()};
            return response;
        }
        if (*request.tool == "list_devices") {
            CLIResponse response = toolAnswer(request, "1 device");
            response.result->data = json{{"devices", {{{"udid", "UDID-17"}, {"name", "iPhone 17 Pro"}}, {{"name", "x"}}}}}.dump();
            return response;
        }
        return toolAnswer(request, "Pressed.");
    };
    auto run = runCommand({good});
    run->output.json = true;
    run->junit = "results.xml";
    run->artifacts = "shots";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    const auto outcome = performRun(*run);
    std::filesystem::current_path(previous);

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto report = json::parse(outcome.out);
    EXPECT_EQ(report["junit"], (home / "results.xml").string());
    EXPECT_FALSE(report.contains("error"));
    // Progress went to standard error, with the device's name for its UDID.
    EXPECT_NE(outcome.err.find("iPhone 17 Pro"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("JUnit report"), std::string::npos);
    const auto made = toolCalls();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0], "list_devices {\"include_all_simulators\":true}");
    EXPECT_TRUE(std::filesystem::exists(home / "results.xml"));
    // The relative artifacts folder was taken from the current folder, and
    // the screenshot's image was kept in it.
    int kept = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "shots"))
        if (entry.is_regular_file() && readFlowText(entry.path()) == "not really a PNG") ++kept;
    EXPECT_EQ(kept, 1);
}

TEST_F(RunCommandTest, AFlowWithoutADeviceListsNoDevices) {
    const auto good = flow("g.yaml", "name: Good\nsteps:\n  - press_key: home\n");
    const auto outcome = performRun(*runCommand({good}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(toolCalls(), std::vector<std::string>{"press_key {\"key\":\"home\"}"});
}

TEST_F(RunCommandTest, AnAppThatQuitsStopsTheRunWithExit69) {
    const auto a = flow("a.yaml", "name: A\nsteps:\n  - press_key: home\n");
    const auto b = flow("b.yaml", "name: B\nsteps:\n  - press_key: end\n  - press_key: home\n");
    const auto c = flow("c.yaml", "name: C\nsteps:\n  - press_key: home\n");
    for (bool asJSON : {false, true}) {
        // The app's process: it ends while the second flow's call waits.
        const pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        appPid = child;
        std::atomic<bool> killed{false};
        script = [&](const CLIRequest& request) -> std::optional<CLIResponse> {
            if (json::parse(*request.arguments).value("key", "") == "end") {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                killed = true;
                return std::nullopt;  // claimed, never answered
            }
            return toolAnswer(request, "Pressed.");
        };
        {
            std::lock_guard lock(mutex);
            calls.clear();
        }
        auto run = runCommand({a, b, c});
        run->noFailureScreenshot = true;
        run->output.json = asJSON;
        const auto outcome = performRun(*run);
        EXPECT_TRUE(killed);
        EXPECT_EQ(outcome.status, 69) << outcome.out << outcome.err;
        EXPECT_EQ(toolCalls().size(), 2u);
        if (asJSON) {
            const auto report = json::parse(outcome.out);
            EXPECT_EQ(report["error"], (json{{"code", "not_running"}, {"message", "Tolvane quit before it answered."}}));
            // The flow that never ran is listed, skipped, and counted apart from the failed one.
            ASSERT_EQ(report["flows"].size(), 3u) << report.dump(2);
            EXPECT_EQ(report["flows"][2]["name"], "C");
            EXPECT_EQ(report["flows"][2]["passed"], false);
            EXPECT_EQ(report["flows"][2]["skipped"], true);
            EXPECT_EQ(report["flows"][2]["reason"], "Not run: Tolvane stopped answering.");
            EXPECT_EQ(report["flows"][2]["steps"][0]["status"], "skipped");
            EXPECT_EQ(report["totals"], (json{{"flows", 3}, {"passed", 1}, {"failed", 1}, {"skipped", 1}}));
            EXPECT_EQ(report["passed"], false);
            EXPECT_EQ(outcome.err.find("Error: "), std::string::npos) << outcome.err;
        } else {
            const auto out = outputLines(outcome.out);
            ASSERT_FALSE(out.empty());
            EXPECT_NE(out.back().find(": 1 passed, 1 failed, 1 not run (Tolvane stopped)"), std::string::npos) << outcome.out;
            EXPECT_NE(outcome.err.find("Error: Tolvane quit before it answered."), std::string::npos) << outcome.err;
        }
    }
}

}  // namespace
}  // namespace tolvane
