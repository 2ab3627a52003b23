// status, app and mcp as a user runs them: the real tolvane-cli against an
// install prefix of the test's own, whose bin/Tolvane is a stand-in that
// only runs; the test answers the exchange in the app's place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "CLIAnsweringApp.h"
#include "ChildProcess.h"
#include "LoopbackFileServer.h"
#include "TestSupport.h"
#include "cli/AppPreferences.h"
#include "foundation/Uuid.h"
#include "platform/ProcessList.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::CLIAnsweringApp;
using testing::ScopedEnv;
using testing::readFile;
using testing::waitUntil;
using testing::writeFile;

struct AppCLIRun {
    int status = -1;
    std::string out;
    std::string err;
};

class AppCommands : public ::testing::Test, public testing::AppTestHome {
  protected:
    // A bundle identifier of this test's own: copies of the real app that
    // other tests run on this machine are not this app.
    const std::string bundleID = "com.vantorel.tolvane.test-" + Uuid::random().string().substr(0, 8);
    // With a blank, as an install folder may have.
    const fs::path prefix = dir / "Tolvane Test";
    const fs::path exchange = dir / "exchange";
    const fs::path record = dir / "started";
    ScopedEnv exchangeFolder{"TOLVANE_CLI_DIR", exchange.string()};
    ScopedEnv app{"TOLVANE_APP", prefix.string()};
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    ScopedEnv recordFile{"TOLVANE_STANDIN_RECORD", record.string()};
    ScopedEnv onTerm{"TOLVANE_STANDIN_TERM", nullptr};

    void SetUp() override {
        fs::create_directories(prefix / "bin");
        fs::copy_file(testing::binPath("cli-standin-app"), program());
        fs::permissions(program(), fs::perms::owner_all);
        info({{"CFBundleIdentifier", bundleID}, {"CFBundleShortVersionString", "1.3"}, {"CFBundleVersion", "100"}});
    }

    void TearDown() override {
        // Copies the tool opened are no children of ours.
        for (auto pid : startedPids())
            if (pid > 0) ::kill(pid, SIGKILL);
    }

    fs::path program() const { return prefix / "bin" / "Tolvane"; }
    std::string bridge() const { return (fs::canonical(prefix) / "bin" / "tolvane").string(); }
    // The folders of this home, which the bridge an agent starts passes on
    // to the app it starts, in the order the configurations give them, the
    // adb server and usbmuxd the home leads to (not the machine's, which an
    // agent's app must not reach either), and the exchange folder.
    std::vector<std::pair<std::string, std::string>> passed() const {
        const char* adb = std::getenv("ANDROID_ADB_SERVER_PORT");
        return {{"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_STATE_HOME", (dir / "state").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()},
                {"XDG_RUNTIME_DIR", (dir / "run").string()},
                {"TOLVANE_SIM_HOME", (dir / "sims").string()},
                {"ANDROID_ADB_SERVER_PORT", adb ? adb : ""},
                {"USBMUXD_SOCKET_ADDRESS", (dir / "no-usbmuxd").string()},
                {"TOLVANE_CLI_DIR", exchange.string()}};
    }
    std::string passedForm() const {
        std::string form;
        for (const auto& [key, value] : passed()) form += " --env " + key + "=" + value;
        return form;
    }

    void info(const json& dictionary) {
        fs::create_directories(prefix / "share" / "tolvane");
        writeFile(prefix / "share" / "tolvane" / "Info.json", dictionary.dump());
    }

    void settings(const json& values) {
        const auto file = AppPreferences(bundleID).file();
        fs::create_directories(file.parent_path());
        writeFile(file, values.dump());
    }
    json storedSettings() const {
        const auto file = AppPreferences(bundleID).file();
        return fs::exists(file) ? json::parse(readFile(file)) : json();
    }

    AppCLIRun cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "tolvane-cli");
        ChildProcess tool(testing::binPath("tolvane-cli"), arguments, dir.path());
        auto end = tool.waitForEnd(std::chrono::seconds(90));
        EXPECT_TRUE(end && end->exited) << "tolvane-cli didn't end by itself";
        return {end && end->exited ? end->code : -1, tool.standardOutput(), tool.standardError()};
    }

    // A copy of the app running from the prefix, started by the test, once
    // it holds the lock: its own line in the record, which a copy writes
    // after taking it (an earlier copy's line says nothing of this one).
    std::unique_ptr<ChildProcess> runCopy() {
        auto copy = std::make_unique<ChildProcess>(program(), std::vector<std::string>{"Tolvane"}, dir.path());
        EXPECT_TRUE(waitUntil([&] {
            const auto pids = startedPids();
            return std::find(pids.begin(), pids.end(), copy->pid()) != pids.end();
        }));
        return copy;
    }

    // Another install of the same app (a clone's build beside this one),
    // whose copy would run on the same data folder.
    fs::path anotherInstall() const {
        const auto clone = dir / "clone";
        fs::create_directories(clone / "bin");
        fs::create_directories(clone / "share" / "tolvane");
        fs::copy_file(program(), clone / "bin" / "Tolvane");
        fs::copy_file(prefix / "share" / "tolvane" / "Info.json", clone / "share" / "tolvane" / "Info.json");
        return clone;
    }

    // The copies of the stand-in that started, in order.
    std::vector<int> startedPids() const {
        std::vector<int> pids;
        if (!fs::exists(record)) return pids;
        std::istringstream lines(readFile(record));
        for (std::string line; std::getline(lines, line);) pids.push_back(std::stoi(line.substr(0, line.find(':'))));
        return pids;
    }
    std::vector<std::string> startedArguments() const {
        std::vector<std::string> all;
        if (!fs::exists(record)) return all;
        std::istringstream lines(readFile(record));
        for (std::string line; std::getline(lines, line);) all.push_back(line.substr(line.find(':') + 1));
        return all;
    }

    CLIResponse answer(const CLIRequest& request, std::optional<CLIAppInfo> appInfo,
                       std::optional<CLIMCPStatus> mcp) const {
        CLIResponse response;
        response.id = request.id;
        response.ok = true;
        response.app = std::move(appInfo);
        response.mcp = std::move(mcp);
        return response;
    }
};

TEST_F(AppCommands, StatusOfAnAppThatIsntRunningComesFromTheInstallAndTheSettings) {
    info({{"CFBundleIdentifier", bundleID}, {"CFBundleShortVersionString", "1.3"}});
    settings({{"mcpEnabled", true}});
    auto text = cli({"status"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Tolvane 1.3 (?): not running\n  App            " + fs::canonical(prefix).string() +
                            "\n  MCP server     on (starts with Tolvane)\n");

    settings({{"mcpEnabled", false}});
    auto object = cli({"status", "--json"});
    EXPECT_EQ(object.status, 0);
    const auto status = json::parse(object.out);
    EXPECT_EQ(status["app"], (json{{"path", fs::canonical(prefix).string()},
                                   {"bundleId", bundleID},
                                   {"version", "1.3"},
                                   {"build", "?"},
                                   {"running", false}}));
    EXPECT_EQ(status["mcp"], (json{{"enabled", false},
                                   {"running", false},
                                   {"port", 47823},
                                   {"url", "http://127.0.0.1:47823/mcp"},
                                   {"bridge", bridge()}}));
    // The switch is the window's: a headless run serves all the same.
    EXPECT_NE(cli({"status"}).out.find("  MCP server     off in the window (tolvane-cli mcp on); a headless run always "
                                       "serves it\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(exchange)) << "nothing is asked of an app that doesn't run";
}

TEST_F(AppCommands, StatusOfASilentCopyTellsItRunsButNotItsServer) {
    testing::LoopbackFileServer server;
    server.answer("/health", 500);
    settings({{"mcpEnabled", true}, {"mcpPort", server.port()}});
    auto copy = runCopy();
    auto text = cli({"status"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Tolvane 1.3 (100): running, pid " + std::to_string(copy->pid()) + "\n  App            " +
                            fs::canonical(prefix).string() + "\n  MCP server     on, not listening\n");
}

TEST_F(AppCommands, StatusOfAnAnsweringCopyIsWhatTheAppSays) {
    auto copy = runCopy();
    const CLIMCPStatus mcp{true, false, 48000, "http://127.0.0.1:48000/mcp", "Port 48000 is in use."};
    CLIAnsweringApp answering(
        exchange, [&](const CLIRequest& r) { return answer(r, CLIAppInfo{"1.4", "212", copy->pid(), "", true}, mcp); },
        std::nullopt, bundleID);
    auto text = cli({"status"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Tolvane 1.4 (212): running headless (no window), pid " + std::to_string(copy->pid()) +
                            "\n  App            " + fs::canonical(prefix).string() +
                            "\n  MCP server     on, not listening\n                 Port 48000 is in use.\n");
    ASSERT_FALSE(answering.requests().empty());
    EXPECT_EQ(answering.requests()[0].command, "ping");
    EXPECT_EQ(answering.requests()[0].app, fs::canonical(prefix).string());

    auto object = json::parse(cli({"status", "--json"}).out);
    EXPECT_EQ(object["app"]["version"], "1.4");
    EXPECT_EQ(object["app"]["build"], "212");
    EXPECT_EQ(object["app"]["headless"], true);
    EXPECT_EQ(object["app"]["pid"], copy->pid());
    EXPECT_EQ(object["mcp"]["error"], "Port 48000 is in use.");
    EXPECT_EQ(object["mcp"]["port"], 48000);
}

TEST_F(AppCommands, QuitWithNothingRunningIsDone) {
    auto text = cli({"app", "quit"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Tolvane isn't running.\n");
    auto object = cli({"app", "quit", "--json"});
    EXPECT_EQ(object.status, 0);
    EXPECT_EQ(json::parse(object.out), (json{{"running", false}}));
}

TEST_F(AppCommands, QuitAsksTheAppAndWaitsUntilItIsGone) {
    ScopedEnv slow("TOLVANE_STANDIN_TERM", "after:1500");
    auto copy = runCopy();
    // The copy is our child: reap it as soon as it ends, as the system
    // would reap an app the tool didn't start.
    std::optional<ChildProcess::End> end;
    tolvane::testing::EndingThread reaper([&] { end = copy->waitForEnd(std::chrono::seconds(60)); });
    const auto start = std::chrono::steady_clock::now();
    auto text = cli({"app", "quit"});
    reaper.join();
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Tolvane quit.\n");
    EXPECT_EQ(end, ChildProcess::exitedWith(0)) << "it wound down on its own terms";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(14));
}

// One copy runs on a data folder: the copy of another install of the app (a
// clone's build beside the installed one) keeps this one from starting, and
// this install's tool quits it rather than say nothing runs.
TEST_F(AppCommands, QuitReachesTheCopyOfAnotherInstallThatHoldsTheLock) {
    auto copy = runCopy();
    ScopedEnv otherInstall("TOLVANE_APP", anotherInstall().string());
    // Its status shows that copy running, where it runs from.
    const auto status = cli({"status", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    const auto app = json::parse(status.out)["app"];
    EXPECT_EQ(app["running"], true) << status.out;
    EXPECT_EQ(app["pid"], startedPids().front()) << status.out;
    EXPECT_EQ(app["path"], fs::canonical(prefix).string()) << status.out;
    std::optional<ChildProcess::End> end;
    tolvane::testing::EndingThread reaper([&] { end = copy->waitForEnd(std::chrono::seconds(60)); });
    auto text = cli({"app", "quit"});
    reaper.join();
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Tolvane quit (the copy in " + fs::canonical(prefix).string() + ", pid " +
                            std::to_string(startedPids().front()) + ").\n");
    EXPECT_EQ(end, ChildProcess::exitedWith(0));
    EXPECT_EQ(cli({"app", "quit"}).out, "Tolvane isn't running.\n");
}

// The copy of another install answers none of this tool's requests, but
// the endpoint file it wrote, its lock and the port it holds tell its
// server: status and the mcp commands give its URL rather than "off".
TEST_F(AppCommands, TheServerOfAnotherInstallsCopyIsTheOneToldOf) {
    settings({{"mcpEnabled", false}});
    std::unique_ptr<ChildProcess> copy;
    {
        ScopedEnv serving("TOLVANE_STANDIN_SERVE", "1");
        copy = runCopy();
    }
    ScopedEnv otherInstall("TOLVANE_APP", anotherInstall().string());
    const auto endpointFile = dir / "data" / "Tolvane" / "mcp.json";
    const auto port = json::parse(readFile(endpointFile))["port"].get<int>();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";

    const auto text = cli({"status"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  MCP server     on, " + url + "\n"), std::string::npos) << text.out;
    const auto object = cli({"status", "--json"});
    const auto mcp = json::parse(object.out)["mcp"];
    EXPECT_EQ(mcp["enabled"], true) << object.out;
    EXPECT_EQ(mcp["running"], true) << object.out;
    EXPECT_EQ(mcp["url"], url) << object.out;
    EXPECT_EQ(mcp["port"], port) << object.out;
    EXPECT_EQ(cli({"mcp", "status"}).out, "MCP server: on, listening at " + url + "\nBridge: " +
                                              (fs::canonical(dir / "clone") / "bin" / "tolvane").string() + "\n");
    EXPECT_EQ(cli({"mcp", "on"}).out, "MCP server on: Tolvane serves at " + url + ".\n");
    EXPECT_FALSE(fs::exists(exchange)) << "nothing is asked of a copy that doesn't answer this tool";

    // A server on another port that the file names, with the copy's pid, is
    // not the copy's: nothing is sent there on the file's word.
    testing::LoopbackFileServer stranger;
    stranger.answer("/health", 200);
    auto planted = json::parse(readFile(endpointFile));
    planted["port"] = stranger.port();
    planted["url"] = "http://127.0.0.1:" + std::to_string(stranger.port()) + "/mcp";
    writeFile(endpointFile, planted.dump());
    fs::permissions(endpointFile, fs::perms::owner_read | fs::perms::owner_write);
    const auto fooled = json::parse(cli({"status", "--json"}).out)["mcp"];
    EXPECT_EQ(fooled["running"], false) << fooled;
}

TEST_F(AppCommands, AnAppThatWontQuitTimesOut) {
    ScopedEnv stubborn("TOLVANE_STANDIN_TERM", "ignore");
    auto copy = runCopy();
    auto object = cli({"app", "quit", "--json"});
    EXPECT_EQ(object.status, 1);
    EXPECT_EQ(json::parse(object.out),
              (json{{"error", {{"code", "timed_out"}, {"message", "Tolvane didn't quit within 15 seconds."}}}}));
    EXPECT_FALSE(copy->waitForEnd(std::chrono::milliseconds(0)));
}

TEST_F(AppCommands, OpenStartsTheAppHeadlessAndWaitsForItsAnswer) {
    CLIAnsweringApp answering(
        exchange, [&](const CLIRequest& r) { return answer(r, CLIAppInfo{"1.4", "212", 777, "", true}, std::nullopt); },
        std::nullopt, bundleID);
    for (const bool byEnvironment : {false, true}) {
        std::optional<ScopedEnv> variable;
        if (byEnvironment) variable.emplace("TOLVANE_HEADLESS", "yes");
        auto run = cli(byEnvironment ? std::vector<std::string>{"app", "open", "--json"}
                                     : std::vector<std::string>{"app", "open", "--headless", "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(json::parse(run.out), (json{{"running", true}, {"pid", 777}, {"version", "1.4"}, {"headless", true}}));
        // The answer can come before the started copy has written its line.
        ASSERT_TRUE(waitUntil([&] { return !startedArguments().empty(); }));
        EXPECT_EQ(startedArguments().back(), " --headless -mcpPort 0");
        for (auto pid : startedPids()) {
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(waitUntil([pid] { return !ProcessList::machine().start(pid); }));
        }
        fs::remove(record);
    }
}

TEST_F(AppCommands, OpenHeadlessWhileTheWindowedAppRunsSaysSo) {
    auto copy = runCopy();
    CLIAnsweringApp answering(
        exchange,
        [&](const CLIRequest& r) { return answer(r, CLIAppInfo{"1.4", "212", copy->pid(), "", false}, std::nullopt); },
        std::nullopt, bundleID);
    auto run = cli({"app", "open", "--headless"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Tolvane 1.4 is running (pid " + std::to_string(copy->pid()) + ").\n");
    EXPECT_NE(run.err.find("Tolvane was already running with its window: quit it (tolvane-cli app quit) to open it "
                           "headless.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(startedPids().size(), 1u) << "no second copy";
}

TEST_F(AppCommands, OpenRefusesAForegroundWithoutAWindowBeforeContactingTheApp) {
    auto run = cli({"app", "open", "--foreground", "--headless", "--json"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(json::parse(run.out),
              (json{{"error",
                     {{"code", "invalid_arguments"},
                      {"message", "--foreground and --headless don't go together: headless has no window."}}}}));
    EXPECT_TRUE(startedPids().empty());
    EXPECT_FALSE(fs::exists(exchange));

    auto group = cli({"app"});
    EXPECT_EQ(group.status, 0);
    EXPECT_NE(group.out.find("open"), std::string::npos);
    EXPECT_NE(group.out.find("quit"), std::string::npos);
    EXPECT_TRUE(startedPids().empty());
}

TEST_F(AppCommands, TheSwitchGoesIntoTheSettingsWhenTheAppIsntRunning) {
    settings({{"mcpPort", 48000}, {"liveStreamToken", "abc"}});
    auto on = cli({"mcp", "on"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "MCP server on (from Tolvane's next launch).\n");
    EXPECT_EQ(storedSettings(), (json{{"mcpPort", 48000}, {"liveStreamToken", "abc"}, {"mcpEnabled", true}}));

    auto status = cli({"mcp", "--json"});
    auto state = json::parse(status.out);
    EXPECT_EQ(state["enabled"], true);
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["url"], "http://127.0.0.1:48000/mcp");
    EXPECT_EQ(cli({"mcp"}).out, "MCP server: on, not listening (Tolvane isn't running: it starts with it)\nBridge: " +
                                    bridge() + "\n");

    auto off = cli({"mcp", "off", "--json"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(json::parse(off.out)["enabled"], false);
    EXPECT_EQ(storedSettings()["mcpEnabled"], false);
    EXPECT_EQ(cli({"mcp", "status"}).out,
              "MCP server: off in the window (tolvane-cli mcp on); a headless run always serves it\nBridge: " +
                  bridge() + "\n");
}

TEST_F(AppCommands, TheRunningAppSwitchesItsOwnServer) {
    auto copy = runCopy();
    std::optional<bool> switched;
    CLIAnsweringApp answering(
        exchange,
        [&](const CLIRequest& r) {
            if (r.command == "mcp.set") switched = r.enabled;
            const bool on = switched.value_or(true);
            return answer(r, CLIAppInfo{"1.4", "212", copy->pid(), "", false},
                          CLIMCPStatus{on, on, 48000, "http://127.0.0.1:48000/mcp", std::nullopt});
        },
        std::nullopt, bundleID);
    auto off = cli({"mcp", "off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "MCP server off.\n");
    EXPECT_EQ(switched, false);
    // Asked first whether it runs headless, then switched, then asked again.
    ASSERT_EQ(answering.requests().size(), 3u);
    EXPECT_EQ(answering.requests()[0].command, "ping");
    EXPECT_EQ(answering.requests()[1].command, "mcp.set");
    EXPECT_EQ(answering.requests()[1].tool, std::nullopt);
    EXPECT_EQ(answering.requests()[2].command, "ping");
    EXPECT_TRUE(storedSettings().is_null()) << "the app keeps its own switch";

    auto on = json::parse(cli({"mcp", "on", "--json"}).out);
    EXPECT_EQ(on, (json{{"enabled", true},
                        {"running", true},
                        {"port", 48000},
                        {"url", "http://127.0.0.1:48000/mcp"},
                        {"bridge", bridge()}}));
    EXPECT_EQ(cli({"mcp"}).out, "MCP server: on, listening at http://127.0.0.1:48000/mcp\nBridge: " + bridge() + "\n");
}

TEST_F(AppCommands, AHeadlessAppIsntSaidToBeSwitchedOff) {
    auto copy = runCopy();
    std::vector<std::string> commands;
    CLIAnsweringApp answering(
        exchange,
        [&](const CLIRequest& r) {
            commands.push_back(r.command);
            return answer(r, CLIAppInfo{"1.4", "212", copy->pid(), "", true},
                          CLIMCPStatus{true, true, 48000, "http://127.0.0.1:48000/mcp", std::nullopt});
        },
        std::nullopt, bundleID);
    auto off = cli({"mcp", "off"});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.out, "");
    EXPECT_EQ(off.err,
              "Error: Tolvane is running headless, and headless it always serves MCP: its server stops when "
              "Tolvane quits (tolvane-cli app quit).\n");
    EXPECT_EQ(commands, std::vector<std::string>{"ping"}) << "nothing was switched";
    EXPECT_EQ(json::parse(cli({"mcp", "off", "--json"}).out)["error"]["code"], "unsupported");

    // On it is already: the switch goes through and says so.
    commands.clear();
    EXPECT_EQ(cli({"mcp", "on"}).out, "MCP server on.\n");
    EXPECT_EQ(commands, (std::vector<std::string>{"mcp.set", "ping"}));
}

TEST_F(AppCommands, ASilentRunningAppIsntSwitchedBehindItsBack) {
    auto copy = runCopy();
    auto on = cli({"mcp", "on"});
    EXPECT_EQ(on.status, 69);
    EXPECT_EQ(on.out, "");
    EXPECT_EQ(on.err, "Error: Tolvane is running but didn't answer. If it was just updated, quit it and open it again.\n");
    EXPECT_TRUE(storedSettings().is_null());

    CLIAnsweringApp refusing(
        exchange, [&](const CLIRequest& r) { return std::optional(CLIResponse::failure(r.id, "Not now.")); },
        std::nullopt, bundleID);
    auto refused = cli({"mcp", "off", "--json"});
    EXPECT_EQ(refused.status, 69);
    EXPECT_EQ(json::parse(refused.out)["error"]["code"], "no_answer");
}

// A copy started with another exchange folder than the tool's never hears
// it: the tool says so before it sends anything, naming both folders,
// rather than wait and blame an old version.
TEST_F(AppCommands, ACopyOnAnotherExchangeFolderIsToldApartAtOnce) {
    const auto other = dir / "other-exchange";
    struct Case {
        const char* what;
        std::optional<std::string> copys;  // the copy's TOLVANE_CLI_DIR; none: unset
        std::string theirs;                // the folder the copy watches
    };
    const std::vector<Case> cases = {
        {"the copy has a folder of its own", other.string(), other.string()},
        {"the copy takes the default folder", std::nullopt, (dir / "data" / "Tolvane" / "cli").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ChildProcess> copy;
        {
            std::optional<ScopedEnv> copysFolder;
            if (c.copys)
                copysFolder.emplace("TOLVANE_CLI_DIR", *c.copys);
            else
                copysFolder.emplace("TOLVANE_CLI_DIR", nullptr);
            copy = runCopy();
        }
        const std::string told = "Error: Tolvane (pid " + std::to_string(copy->pid()) + ") takes its requests from " +
                                 c.theirs + " (" + (c.copys ? "TOLVANE_CLI_DIR=" + *c.copys : "TOLVANE_CLI_DIR unset") +
                                 "), and this tolvane-cli leaves them in " + exchange.string() + " (TOLVANE_CLI_DIR=" +
                                 exchange.string() +
                                 "). Run tolvane-cli with the TOLVANE_CLI_DIR Tolvane has, or quit Tolvane "
                                 "(tolvane-cli app quit) and open it with this one's.\n";
        for (const auto& command : {std::vector<std::string>{"devices", "--no-launch"},
                                    std::vector<std::string>{"mcp", "on"}}) {
            SCOPED_TRACE(command.front());
            const auto run = cli(command);
            EXPECT_EQ(run.status, 69);
            EXPECT_EQ(run.err, told);
        }
        EXPECT_FALSE(fs::exists(exchange)) << "a request was left where nobody claims it";
        EXPECT_FALSE(fs::exists(other / "requests")) << "nothing is sent to the copy's folder either";
        EXPECT_TRUE(storedSettings().is_null()) << "the switch is the running copy's";
        ::kill(copy->pid(), SIGTERM);
        ASSERT_TRUE(copy->waitForEnd(std::chrono::seconds(30)));
    }
}

// Stand-ins for the agents' tools on the PATH the tool runs with.
class MCPSetup : public AppCommands {
  protected:
    ScopedEnv path{"PATH", (dir / "tools").string() + ":/usr/bin:/bin"};
    void tool(const std::string& name, const std::string& script) {
        fs::create_directories(dir / "tools");
        writeFile(dir / "tools" / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                            (dir / (name + ".argv")).string() + "'; done\n" + script);
        ::chmod((dir / "tools" / name).c_str(), 0755);
    }
    std::string claudeForm() const {
        return "claude mcp add --scope user tolvane" + passedForm() + " -- \"" + bridge() + "\" --headless";
    }
};

TEST_F(MCPSetup, PrintShowsTheCommandAndRunsNothing) {
    tool("claude", "exit 0\n");
    auto text = cli({"mcp", "setup", "claude", "--print"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, claudeForm() + "\n");
    auto object = cli({"mcp", "setup", "codex", "--print", "--json"});
    EXPECT_EQ(json::parse(object.out),
              (json{{"client", "codex"},
                    {"command", "codex mcp add tolvane" + passedForm() + " -- \"" + bridge() + "\" --headless"}}));
    EXPECT_FALSE(fs::exists(dir / "claude.argv"));
}

TEST_F(MCPSetup, TheAgentsOwnToolAddsTheBridge) {
    tool("claude", "exit 0\n");
    auto silent = cli({"mcp", "setup", "claude"});
    EXPECT_EQ(silent.status, 0) << silent.err;
    EXPECT_EQ(silent.out, "Added Tolvane to Claude Code.\n");
    std::string passedArguments;
    for (const auto& [key, value] : passed()) passedArguments += "--env\n" + key + "=" + value + "\n";
    EXPECT_EQ(readFile(dir / "claude.argv"),
              "mcp\nadd\n--scope\nuser\ntolvane\n" + passedArguments + "--\n" + bridge() + "\n--headless\n");

    tool("codex", "echo \"Added global MCP server 'tolvane'.\"\n");
    auto told = cli({"mcp", "setup", "codex"});
    EXPECT_EQ(told.out, "Added global MCP server 'tolvane'.\n\n");
    auto object = json::parse(cli({"mcp", "setup", "codex", "--json"}).out);
    EXPECT_EQ(object["output"], "Added global MCP server 'tolvane'.\n");
    EXPECT_EQ(object["client"], "codex");
}

TEST_F(MCPSetup, AMissingOrComplainingToolFails) {
    auto missing = cli({"mcp", "setup", "claude"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: claude isn't on your PATH. Install it, or run: " + claudeForm() + "\n");

    tool("codex", "echo '  already there' >&2\nexit 1\n");
    auto complaint = cli({"mcp", "setup", "codex", "--json"});
    EXPECT_EQ(complaint.status, 1);
    EXPECT_EQ(json::parse(complaint.out),
              (json{{"error", {{"code", "failed"}, {"message", "codex said: already there"}}}}));

    auto unknown = cli({"mcp", "setup", "gemini"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_EQ(cli({"mcp", "setup"}).status, 64);
}

// Run again once the set-up changed, the agent's tool keeps the old entry:
// the answer gives the steps that replace it, and --replace takes them.
TEST_F(MCPSetup, AnEntryThereAlreadyIsReplacedOnlyWhenAsked) {
    const auto entry = (dir / "claude-entry").string();
    tool("claude", "case \"$2\" in\n"
                   "add) if [ -e '" + entry + "' ]; then echo 'MCP server tolvane already exists in user config' >&2; "
                   "exit 1; fi; echo \"$*\" > '" + entry + "' ;;\n"
                   "remove) if [ -e '" + entry + "' ]; then rm '" + entry + "'; echo 'Removed MCP server tolvane'; "
                   "else echo 'No MCP server found with name: tolvane' >&2; exit 1; fi ;;\n"
                   "esac\n");
    const std::string remove = "claude mcp remove --scope user tolvane";
    writeFile(entry, "an earlier set-up\n");

    auto again = cli({"mcp", "setup", "claude"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Error: claude said: MCP server tolvane already exists in user config. Tolvane's entry there "
                         "is from an earlier set-up, which may not pass what this one does. To replace it, run: "
                         "tolvane-cli mcp setup claude --replace (or: " + remove + ", then: " + claudeForm() + ")\n");
    EXPECT_EQ(readFile(entry), "an earlier set-up\n");

    auto printed = cli({"mcp", "setup", "claude", "--print", "--replace"});
    EXPECT_EQ(printed.out, remove + "\n" + claudeForm() + "\n");
    EXPECT_EQ(readFile(entry), "an earlier set-up\n");

    // With the entry there and with none, the set-up ends with this one's.
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there ? "an entry there" : "none there");
        if (!there) fs::remove(entry);
        fs::remove(dir / "claude.argv");
        auto replaced = cli({"mcp", "setup", "claude", "--replace"});
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_EQ(replaced.out, "Added Tolvane to Claude Code.\n");
        EXPECT_EQ(readFile(entry).rfind("mcp add --scope user tolvane", 0), 0u) << readFile(entry);
        EXPECT_EQ(readFile(dir / "claude.argv").rfind("mcp\nremove\n--scope\nuser\ntolvane\nmcp\nadd\n", 0), 0u)
            << readFile(dir / "claude.argv");
    }
}

TEST_F(AppCommands, ConfigGivesOtherClientsTheBridge) {
    auto run = cli({"mcp", "config"});
    EXPECT_EQ(run.status, 0);
    json passedBlock = json::object();
    for (const auto& [key, value] : passed()) passedBlock[key] = value;
    EXPECT_EQ(json::parse(run.out),
              (json{{"mcpServers",
                     {{"tolvane", {{"args", json::array({"--headless"})}, {"command", bridge()}, {"env", passedBlock}}}}}}));
    EXPECT_LT(run.out.find("\"args\""), run.out.find("\"command\""));
    EXPECT_EQ(cli({"mcp", "config", "--json"}).status, 64) << "it takes no --json";
}

}  // namespace
}  // namespace tolvane
