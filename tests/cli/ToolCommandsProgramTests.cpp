// The tools, call, logs and headless commands as a user runs them: the
// built tolvane-cli as a child, its target app an install prefix of the
// test's own whose bin/Tolvane is a stand-in program.
#include <csignal>
#include <fstream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeadlessChildReport.h"
#include "HeldPort.h"
#include "TestSupport.h"
#include "cli/AppSession.h"
#include "cli/AppStateQueries.h"
#include "cli/CLIResponse.h"
#include "foundation/Uuid.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::ScopedEnv;

struct ProgramRun {
    ChildProcess::End end;
    std::string out;
    std::string err;
};

class ToolCommandsProgram : public ::testing::Test, public testing::AppTestHome {
  protected:
    fs::path exchange = dir / "exchange";
    ScopedEnv exchangeFolder{"TOLVANE_CLI_DIR", exchange.string()};
    fs::path prefix = dir / "opt" / "tolvane";
    ScopedEnv app{"TOLVANE_APP", prefix.string()};
    fs::path outputs = dir / "outputs";
    fs::path record = dir / "record";

    ToolCommandsProgram() {
        fs::create_directories(outputs);
        fs::create_directories(record);
    }

    // The prefix's app: a copy of the stand-in, so /proc shows it running
    // from the prefix. Its bundle identifier is the test's own, so copies
    // that other tests run at the same time are not "another copy" of it.
    void installApp(const std::string& program) {
        fs::create_directories(prefix / "bin");
        fs::copy_file(testing::binPath(program), prefix / "bin" / "Tolvane", fs::copy_options::overwrite_existing);
        fs::create_directories(prefix / "share" / "tolvane");
        testing::writeFile(prefix / "share" / "tolvane" / "Info.json",
                           json{{"CFBundleIdentifier", "com.vantorel.tolvane.test-" + Uuid::random().string()}}.dump());
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"tolvane-cli"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(testing::binPath("tolvane-cli"), argv, outputs);
    }

    ProgramRun cli(const std::vector<std::string>& arguments) {
        auto child = start(arguments);
        const auto end = child->waitForEnd(std::chrono::seconds(60));
        EXPECT_TRUE(end) << "still running";
        return {end.value_or(ChildProcess::End{}), child->standardOutput(), child->standardError()};
    }

    // The stand-in app answering the exchange from the script, running
    // until the test ends.
    void runAnsweringApp(const json& script) {
        installApp("cli_answering_app");
        testing::writeFile(dir / "script.json", script.dump());
        ScopedEnv scriptFile("ANSWERING_APP_SCRIPT", (dir / "script.json").string());
        ScopedEnv recordFolder("ANSWERING_APP_RECORD", record.string());
        answering_ = std::make_unique<ChildProcess>(prefix / "bin" / "Tolvane",
                                                    std::vector<std::string>{(prefix / "bin" / "Tolvane").string()},
                                                    outputs);
        ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(record / "ready"); }, std::chrono::seconds(20)));
    }

    // The requests the stand-in app took, in order.
    std::vector<json> takenRequests() const {
        std::vector<json> requests;
        for (int n = 1; fs::exists(record / ("request-" + std::to_string(n) + ".json")); ++n)
            requests.push_back(json::parse(testing::readFile(record / ("request-" + std::to_string(n) + ".json"))));
        return requests;
    }

    void writeSavedTools(const std::string& text) {
        fs::create_directories(savedToolListURL().parent_path());
        testing::writeFile(savedToolListURL(), text);
    }

  private:
    std::unique_ptr<ChildProcess> answering_;
};

json jsonError(const std::string& code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}

// --- tools

const char* const savedTools = R"({"name":"tolvane","tools":[
    {"name":"tap","description":"Tap an element or a point. Then more.","inputSchema":{"properties":{"x":{},"y":{},"device":{}}}},
    {"name":"list_devices","description":"The devices.","inputSchema":{"type":"object"}}]})";

TEST_F(ToolCommandsProgram, ToolsWithoutTheAppReadsTheSavedListAndOpensNothing) {
    writeSavedTools(savedTools);
    installApp("headless_child");
    const auto text = cli({"tools"});
    EXPECT_EQ(text.end, ChildProcess::exitedWith(0)) << text.err;
    EXPECT_EQ(text.out,
              "TOOL          ARGUMENTS   WHAT IT DOES\n"
              "list_devices              The devices\n"
              "tap           device,x,y  Tap an element or a point\n");
    const auto listed = cli({"tools", "--json"});
    EXPECT_EQ(listed.end, ChildProcess::exitedWith(0));
    const json tools = json::parse(listed.out)["tools"];
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0], json::parse(R"({"name":"list_devices","description":"The devices.","inputSchema":{"type":"object"}})"));
}

TEST_F(ToolCommandsProgram, ToolsWithNeitherAppNorSavedListIsNotRunning) {
    installApp("headless_child");
    const auto run = cli({"tools", "--json"});
    EXPECT_EQ(run.end, ChildProcess::exitedWith(69));
    EXPECT_EQ(json::parse(run.out),
              jsonError("not_running", "Tolvane isn't running and hasn't saved its tools yet (it does once its MCP "
                                       "server has run). Open it: tolvane-cli app open"));
    const auto text = cli({"tools"});
    EXPECT_EQ(text.end, ChildProcess::exitedWith(69));
    EXPECT_EQ(text.out, "");
    EXPECT_TRUE(text.err.starts_with("Error: Tolvane isn't running and hasn't saved its tools yet")) << text.err;
}

TEST_F(ToolCommandsProgram, ToolsFromTheRunningAppWinOverTheSavedList) {
    writeSavedTools(savedTools);
    runAnsweringApp({{"tools", {{{"name", "zoom"}, {"description", "Zoom."}, {"inputSchema", "{\"properties\":{}}"}}}}});
    const auto run = cli({"tools", "--json"});
    EXPECT_EQ(run.end, ChildProcess::exitedWith(0)) << run.err;
    EXPECT_EQ(json::parse(run.out), json::parse(R"({"tools":[{"name":"zoom","description":"Zoom.","inputSchema":{"properties":{}}}]})"));
    const auto requests = takenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["command"], "tools");
    EXPECT_EQ(requests[0]["app"], prefix.string());
}

// --- call

json tapResult() {
    return {{"text", "Tapped."}, {"isError", false}, {"device", {{"name", "Pixel"}, {"udid", "P-1"}}},
            {"images", {"/tmp/tolvane-cli/a.png", "/tmp/tolvane-cli/b.png"}}};
}

TEST_F(ToolCommandsProgram, CallSendsTypedArgumentsAndPrintsTheResult) {
    runAnsweringApp({{"results", {{"tap", tapResult()}}}});
    const auto text = cli({"call", "tap", "x=120", "y=640", "label=OK", "--device", "Pixel", "--args", R"({"x":1,"device":"Other"})"});
    EXPECT_EQ(text.end, ChildProcess::exitedWith(0)) << text.err;
    EXPECT_EQ(text.out, "Tapped.\nImage: /tmp/tolvane-cli/a.png\nImage: /tmp/tolvane-cli/b.png\n");
    const auto requests = takenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["command"], "tool");
    EXPECT_EQ(requests[0]["tool"], "tap");
    EXPECT_EQ(json::parse(requests[0]["arguments"].get<std::string>()),
              (json{{"x", 120}, {"y", 640}, {"label", "OK"}, {"device", "Pixel"}}));

    const auto asJSON = cli({"call", "tap", "--json"});
    EXPECT_EQ(asJSON.end, ChildProcess::exitedWith(0));
    EXPECT_EQ(json::parse(asJSON.out), (json{{"message", "Tapped."},
                                              {"device", {{"name", "Pixel"}, {"udid", "P-1"}}},
                                              {"images", {"/tmp/tolvane-cli/a.png", "/tmp/tolvane-cli/b.png"}}}));
    EXPECT_EQ(json::parse(takenRequests()[1]["arguments"].get<std::string>()), json::object());
}

// A tool whose approval key is not its own name (manage_emulator asks to
// wipe an emulator's data) waits for the user like the others: while the
// app holds the call, the terminal is told where to answer, and the answer
// is printed once it comes.
TEST_F(ToolCommandsProgram, AToolThatMayWaitForApprovalSaysWhereToAnswerMeanwhile) {
    runAnsweringApp({{"held", {"manage_emulator"}},
                     {"results", {{"manage_emulator", {{"text", "Wiped Pixel 8."}, {"isError", false}}}}}});
    auto child = start({"call", "manage_emulator", "emulator=Pixel 8", "action=wipe_data"});
    const std::string note = std::string(AppSession::approvalNote) + "\n";
    EXPECT_TRUE(testing::waitUntil([&] { return child->standardError() == note; }, std::chrono::seconds(30)))
        << child->standardError();
    testing::writeFile(record / "release", "");
    const auto end = child->waitForEnd(std::chrono::seconds(30));
    EXPECT_EQ(end, ChildProcess::exitedWith(0)) << child->standardError();
    EXPECT_EQ(child->standardOutput(), "Wiped Pixel 8.\n");
    EXPECT_EQ(child->standardError(), note);
}

// The app's word on a tool it doesn't have, with the exit of a wrong
// command line.
TEST_F(ToolCommandsProgram, AToolTheAppDoesNotKnowComesBackAsTheToolsErrorAndAWrongArgument) {
    runAnsweringApp(json::object());
    const auto text = cli({"call", "no_such_tool"});
    EXPECT_EQ(text.end, ChildProcess::exitedWith(64));
    EXPECT_EQ(text.err, "Error: Unknown tool: no_such_tool\n");
    const auto asJSON = cli({"call", "no_such_tool", "--json"});
    EXPECT_EQ(asJSON.end, ChildProcess::exitedWith(64));
    EXPECT_EQ(json::parse(asJSON.out), jsonError("invalid_arguments", "Unknown tool: no_such_tool"));
}

TEST_F(ToolCommandsProgram, TheBatchPutsTheDeviceIntoTheCommandsThatTakeOne) {
    runAnsweringApp({{"tools",
                      {{{"name", "tap"}, {"description", ""}, {"inputSchema", R"({"properties":{"device":{},"x":{}}})"}},
                       {{"name", "list_devices"}, {"description", ""}, {"inputSchema", R"({"properties":{}})"}}}},
                     {"results", {{"batch_commands", {{"text", "3 done."}, {"isError", false}}}}}});
    const auto run = cli({"call", "batch_commands", "-d", "Pixel", "--args",
                          R"({"commands":[{"tool":"tap","arguments":{"x":1}},{"tool":"list_devices"},)"
                          R"({"tool":"tap","arguments":{"target":"e2"}}]})"});
    EXPECT_EQ(run.end, ChildProcess::exitedWith(0)) << run.err;
    EXPECT_EQ(run.out, "3 done.\n");
    const auto requests = takenRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["command"], "tools");
    EXPECT_EQ(json::parse(requests[1]["arguments"].get<std::string>()), json::parse(R"({"device":"Pixel","commands":[
        {"tool":"tap","arguments":{"x":1,"device":"Pixel"}},{"tool":"list_devices"},
        {"tool":"tap","arguments":{"target":"e2"}}]})"));

    // Without --device no tool list is fetched.
    const auto plain = cli({"call", "batch_commands", "--args", R"({"commands":[{"tool":"tap"}]})"});
    EXPECT_EQ(plain.end, ChildProcess::exitedWith(0)) << plain.err;
    ASSERT_EQ(takenRequests().size(), 3u);
    EXPECT_EQ(takenRequests()[2]["command"], "tool");
    EXPECT_EQ(json::parse(takenRequests()[2]["arguments"].get<std::string>()),
              json::parse(R"({"commands":[{"tool":"tap"}]})"));
}

TEST_F(ToolCommandsProgram, BadArgumentsAreUsageErrorsBeforeAnythingIsSent) {
    runAnsweringApp(json::object());
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"call", "tap", "x"}, "Arguments are name=value, not x."},
        {{"call", "tap", "=5"}, "Arguments are name=value, not =5."},
        {{"call", "tap", "--args", "[1]"}, "--args isn't a JSON object."},
    };
    for (const auto& c : cases) {
        auto arguments = c.arguments;
        arguments.push_back("--json");
        const auto run = cli(arguments);
        EXPECT_EQ(run.end, ChildProcess::exitedWith(64)) << c.message;
        EXPECT_EQ(json::parse(run.out), jsonError("invalid_arguments", c.message));
        const auto text = cli(c.arguments);
        EXPECT_EQ(text.end, ChildProcess::exitedWith(64));
        EXPECT_NE(text.err.find(c.message), std::string::npos) << text.err;
    }
    const auto noTool = cli({"call", "--json"});
    EXPECT_EQ(noTool.end, ChildProcess::exitedWith(64));
    EXPECT_EQ(json::parse(noTool.out)["error"]["code"], "invalid_arguments");
    EXPECT_TRUE(takenRequests().empty());
}

TEST_F(ToolCommandsProgram, CallWithoutTheAppAndNoLaunchFails) {
    installApp("headless_child");
    const auto run = cli({"call", "tap", "x=1", "--no-launch", "--json"});
    EXPECT_EQ(run.end, ChildProcess::exitedWith(69));
    EXPECT_EQ(json::parse(run.out), jsonError("not_running", "Tolvane isn't running. Open it, then try again."));
}

// --- logs

fs::path logPath(const fs::path& dir) { return dir / "state" / "Tolvane" / "Tolvane.log"; }

void writeLines(const fs::path& file, int from, int to) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::app);
    for (int i = from; i <= to; ++i) out << "line " << i << "\n";
}

TEST_F(ToolCommandsProgram, LogsPrintsTheLastLinesThroughTail) {
    writeLines(logPath(dir.path()), 1, 60);
    const auto run = cli({"logs"});
    EXPECT_EQ(run.end, ChildProcess::exitedWith(0)) << run.err;
    std::string expected;
    for (int i = 11; i <= 60; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(cli({"logs", "-n", "2"}).out, "line 59\nline 60\n");
    for (const char* none : {"0", "-3"}) EXPECT_EQ(cli({"logs", "--lines", none}).out, "") << none;
    const auto asJSON = cli({"logs", "-n", "2", "--json"});
    EXPECT_EQ(json::parse(asJSON.out), (json{{"path", logPath(dir.path()).string()}, {"lines", {"line 60", ""}}}));
}

TEST_F(ToolCommandsProgram, LogsEndsWellWhateverTailSays) {
    fs::create_directories(logPath(dir.path()));  // a folder where the file should be
    const auto run = cli({"logs"});
    EXPECT_EQ(run.end, ChildProcess::exitedWith(0));
    EXPECT_NE(run.err, "");
}

TEST_F(ToolCommandsProgram, LogsWithoutALogOrWithFollowAndJSON) {
    const auto none = cli({"logs", "--json"});
    EXPECT_EQ(none.end, ChildProcess::exitedWith(1));
    EXPECT_EQ(json::parse(none.out),
              jsonError("failed", "No log yet: Tolvane writes it at " + logPath(dir.path()).string() + " once it has run."));
    writeLines(logPath(dir.path()), 1, 3);
    const auto refused = cli({"logs", "--follow", "--json"});
    EXPECT_EQ(refused.end, ChildProcess::exitedWith(64));
    EXPECT_EQ(json::parse(refused.out), jsonError("invalid_arguments", "--follow prints text, not JSON."));
}

// The processes a process has started.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

TEST_F(ToolCommandsProgram, FollowingPrintsNewLinesUntilControlC) {
    writeLines(logPath(dir.path()), 1, 3);
    auto follow = start({"logs", "-f", "-n", "1"});
    const auto shows = [&](const std::string& text) {
        return testing::waitUntil([&] { return follow->standardOutput().find(text) != std::string::npos; },
                                  std::chrono::seconds(30));
    };
    ASSERT_TRUE(shows("line 3\n"));
    writeLines(logPath(dir.path()), 4, 5);
    ASSERT_TRUE(shows("line 5\n"));
    EXPECT_EQ(follow->standardOutput(), "line 3\nline 4\nline 5\n");

    // Ctrl-C reaches the terminal's whole process group: the tool and tail.
    std::vector<pid_t> tails;
    ASSERT_TRUE(testing::waitUntil([&] { return !(tails = childrenOf(follow->pid())).empty(); }));
    follow->signal(SIGINT);
    for (pid_t tail : tails) kill(tail, SIGINT);
    EXPECT_EQ(follow->waitForEnd(std::chrono::seconds(20)), ChildProcess::exitedWith(0));
}

// --- headless

class HeadlessProgram : public ToolCommandsProgram {
  protected:
    fs::path runs = dir / "runs";
    ScopedEnv runFolder{"HEADLESS_CHILD_FOLDER", runs.string()};

    HeadlessProgram() {
        fs::create_directories(runs);
        installApp("headless_child");
    }
    bool started(int n) const {
        return testing::waitUntil([&] { return fs::exists(runs / ("run-" + std::to_string(n))); },
                                  std::chrono::seconds(20));
    }
};

TEST_F(HeadlessProgram, TheAppStartsWithItsOptionsAndThisToolAsItsParent) {
    // Ports the system hands out (the stand-in app listens on none).
    const testing::HeldPort first, second;
    const auto one = std::to_string(first.port()), other = std::to_string(second.port());
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> appArguments;
    } cases[] = {
        {{}, {"--headless"}},
        {{"--port", one, "--allow", "", "-v"}, {"--headless", "--port", one, "--allow", "", "--verbose"}},
        {{"--json", "--verbose", "--allow", "all", "--port", other},
         {"--headless", "--port", other, "--allow", "all", "--json", "--verbose"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        ScopedEnv actions("HEADLESS_CHILD_ACTIONS", "exit:0");
        auto arguments = c.options;
        arguments.insert(arguments.begin(), "headless");
        auto run = start(arguments);
        EXPECT_EQ(run->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << run->standardError();
        ASSERT_TRUE(started(n));
        const auto report = testing::headlessChildReport(runs, n);
        EXPECT_EQ(report.at("parent"), std::to_string(run->pid()));
        EXPECT_EQ(report.at("arg0"), (prefix / "bin" / "Tolvane").string());
        for (std::size_t i = 0; i < c.appArguments.size(); ++i)
            EXPECT_EQ(report.at("arg" + std::to_string(i + 1)), c.appArguments[i]) << i;
        EXPECT_FALSE(report.contains("arg" + std::to_string(c.appArguments.size() + 1)));
    }
}

TEST_F(HeadlessProgram, TheToolEndsWithTheAppsOwnStatus) {
    const struct {
        const char* action;
        int status;
    } cases[] = {{"exit:3", 3}, {"signal:KILL", 128 + SIGKILL}, {"signal:INT", 128 + SIGINT}};
    for (const auto& c : cases) {
        ScopedEnv actions("HEADLESS_CHILD_ACTIONS", c.action);
        const auto run = cli({"headless", "--json"});
        EXPECT_EQ(run.end, ChildProcess::exitedWith(c.status)) << c.action;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(HeadlessProgram, TerminationIsPassedOnToTheApp) {
    ScopedEnv actions("HEADLESS_CHILD_ACTIONS", "wait");
    auto run = start({"headless"});
    ASSERT_TRUE(started(1));
    run->signal(SIGTERM);
    EXPECT_EQ(run->waitForEnd(std::chrono::seconds(20)), ChildProcess::exitedWith(128 + SIGTERM));
}

TEST_F(HeadlessProgram, AfterAnUpdateTheAppRunsAgainUnderTheSameTool) {
    ScopedEnv actions("HEADLESS_CHILD_ACTIONS", "exit:75 exit:4");
    const testing::HeldPort port;
    auto run = start({"headless", "--port", std::to_string(port.port())});
    ASSERT_TRUE(started(1));
    // The new version says it is installed, then goes.
    ChildProcess installed(testing::binPath("headless_child"),
                           {"headless_child", "--send", "USR1", std::to_string(run->pid())}, outputs);
    EXPECT_EQ(installed.waitForEnd(), ChildProcess::exitedWith(0));
    ASSERT_TRUE(started(2));
    EXPECT_EQ(run->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(4));
    const auto second = testing::headlessChildReport(runs, 2);
    EXPECT_EQ(second.at("parent"), std::to_string(run->pid()));
    EXPECT_EQ(second.at("updatedFrom"), std::to_string(installed.pid()));
    EXPECT_EQ(second.at("args"), testing::headlessChildReport(runs, 1).at("args"));
}

TEST_F(HeadlessProgram, RefusalsArePlainTextOrTheUsageErrorsJSON) {
    const auto port = cli({"headless", "--port", "80", "--json"});
    EXPECT_EQ(port.end, ChildProcess::exitedWith(64));
    EXPECT_EQ(json::parse(port.out), jsonError("invalid_arguments", "--port must be from 1024 to 65535."));
    for (const char* bad : {"1023", "65536", "0"}) {
        const auto text = cli({"headless", "--port", bad});
        EXPECT_EQ(text.end, ChildProcess::exitedWith(64)) << bad;
        EXPECT_NE(text.err.find("--port must be from 1024 to 65535."), std::string::npos) << text.err;
    }

    // The app's --json is the app's: the tool's own failures stay text.
    ScopedEnv notAnApp("TOLVANE_APP", (dir / "outputs").string());
    const auto missing = cli({"headless", "--json"});
    EXPECT_EQ(missing.end, ChildProcess::exitedWith(69));
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Error: TOLVANE_APP isn't an app: " + (dir / "outputs").string() + "\n");
    EXPECT_FALSE(fs::exists(runs / "run-1"));
}

}  // namespace
}  // namespace tolvane
