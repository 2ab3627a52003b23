#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppConnection.h"
#include "AppLauncher.h"
#include "BridgeSupport.h"
#include "StandardDefaults.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPClientError.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(BridgeEnvironmentTest, ArgumentsAndEnvironmentSettleWhereAndHow) {
    TempDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        fs::path endpointFile;
        bool endpointOverride;
        bool headless;
        std::string appProgram;
    };
    const auto standard = dir / "data/Tolvane/mcp.json";
    const std::vector<Case> cases = {
        {"nothing set", {"tolvane"}, {}, standard, false, false, ""},
        {"--headless whatever the variable says", {"tolvane", "x", "--headless"}, {{"TOLVANE_HEADLESS", "no"}}, standard,
         false, true, ""},
        {"only the program named --headless", {"--headless"}, {}, standard, false, false, ""},
        {"Yes with blanks", {"tolvane"}, {{"TOLVANE_HEADLESS", "  Yes "}}, standard, false, true, ""},
        {"ON in capitals", {"tolvane"}, {{"TOLVANE_HEADLESS", "ON"}}, standard, false, true, ""},
        {"2", {"tolvane"}, {{"TOLVANE_HEADLESS", "2"}}, standard, false, false, ""},
        {"empty", {"tolvane"}, {{"TOLVANE_HEADLESS", ""}}, standard, false, false, ""},
        {"another endpoint file", {"tolvane"}, {{"TOLVANE_MCP_ENDPOINT_FILE", "/tmp/x/endpoint.json"}},
         "/tmp/x/endpoint.json", true, false, ""},
        {"a relative one", {"tolvane"}, {{"TOLVANE_MCP_ENDPOINT_FILE", "here/e.json"}},
         fs::current_path() / "here/e.json", true, false, ""},
        {"an empty one", {"tolvane"}, {{"TOLVANE_MCP_ENDPOINT_FILE", ""}}, standard, false, false, ""},
        {"the app to start", {"tolvane"}, {{"TOLVANE_APP", "/opt/t/Tolvane"}}, standard, false, false, "/opt/t/Tolvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto settings = BridgeEnvironment::from(c.arguments, c.environment);
        EXPECT_EQ(settings.endpointFile, c.endpointFile);
        EXPECT_EQ(settings.endpointOverride, c.endpointOverride);
        EXPECT_EQ(settings.headless, c.headless);
        EXPECT_EQ(settings.appProgram, c.appProgram);
    }
}

TEST(BridgeSupportTest, TheHealthEndpointStandsBesideTheMCPEndpoint) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:47823/mcp", "http://127.0.0.1:47823/health"},
        {"http://127.0.0.1:1/a/mcp", "http://127.0.0.1:1/a/health"},
        {"http://127.0.0.1:1/mcp/", "http://127.0.0.1:1/health"},
        {"http://127.0.0.1:1", "http://127.0.0.1:1/health"},
    };
    for (const auto& [url, health] : cases) EXPECT_EQ(healthURL(url), health) << url;
}

TEST(BridgeSupportTest, OnlyLostConnectionsAndForgottenSessionsAreRetried) {
    using Kind = MCPClientError::Kind;
    const auto internal = [](const char* text) {
        return JSONRPCException(JSONRPCError{static_cast<int>(JSONRPCErrorCode::internalError), text, std::nullopt});
    };
    EXPECT_TRUE(shouldReconnect(MCPClientError(Kind::cannotConnect, "Could not connect to the server")));
    EXPECT_TRUE(shouldReconnect(MCPClientError(Kind::cannotFindHost, "Could not find the server")));
    EXPECT_TRUE(shouldReconnect(MCPClientError::fromHTTPStatus(404, "", true)));
    EXPECT_TRUE(shouldReconnect(MCPClientError::fromHTTPStatus(401, "", true)));
    EXPECT_TRUE(shouldReconnect(MCPClientError::fromHTTPStatus(403, "", true)));
    EXPECT_TRUE(shouldReconnect(MCPClientError::fromHTTPStatus(503, "", true)));
    EXPECT_TRUE(shouldReconnect(MCPClientError::notConnected()));
    EXPECT_TRUE(shouldReconnect(internal("Client connection not initialized")));

    EXPECT_FALSE(shouldReconnect(MCPClientError::fromHTTPStatus(500, "", true)));
    EXPECT_FALSE(shouldReconnect(MCPClientError::fromHTTPStatus(404, "", false)));
    EXPECT_FALSE(shouldReconnect(MCPClientError(Kind::timedOut, "The request timed out")));
    EXPECT_FALSE(shouldReconnect(MCPClientError(Kind::network, "Network error: Connection reset")));
    EXPECT_FALSE(shouldReconnect(internal("")));
    EXPECT_FALSE(shouldReconnect(internal("Session expired!")));
    // The text alone is not enough: an error the app answered stays its own.
    EXPECT_FALSE(shouldReconnect(
        JSONRPCException(JSONRPCError{static_cast<int>(JSONRPCErrorCode::invalidParams), "Session expired", {}})));
    EXPECT_FALSE(shouldReconnect(std::runtime_error("Session expired")));
}

TEST(BridgeSupportTest, ALiveProcessIsOneThatExistsAtAll) {
    EXPECT_TRUE(isAlive(::getpid()));
    EXPECT_TRUE(isAlive(1)) << "someone else's";
    EXPECT_FALSE(isAlive(std::nullopt));
    EXPECT_FALSE(isAlive(0));
    EXPECT_FALSE(isAlive(-1));
    EXPECT_FALSE(isAlive(0x7ffffff0));
}

// A standard-error stand-in: a file the log writes to.
struct CapturedLog {
    TempDir dir;
    fs::path path = dir / "stderr";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ~CapturedLog() { ::close(fd); }
    BridgeLog log() const { return BridgeLog(fd); }
    std::string text() const { return testing::readFile(path); }
};

TEST(AppLauncherTest, WhichAppIsStarted) {
    TempDir dir;
    const auto installedBeside = dir / "bin/tolvane";
    fs::create_directories(dir / "bin");
    testing::writeFile(dir / "bin/Tolvane", "#!/bin/sh\n");
    fs::permissions(dir / "bin/Tolvane", fs::perms::owner_all);
    struct Case {
        const char* what;
        std::string appProgram;
        bool endpointOverride;
        fs::path executable;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"TOLVANE_APP, unchecked", "/nowhere/app", true, installedBeside, fs::path("/nowhere/app")},
        {"the app beside the bridge", "", false, installedBeside, dir / "bin/Tolvane"},
        {"another endpoint file and no TOLVANE_APP", "", true, installedBeside, std::nullopt},
        {"no app beside the bridge", "", false, dir / "elsewhere/tolvane", std::nullopt},
    };
    CapturedLog captured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeEnvironment environment;
        environment.appProgram = c.appProgram;
        environment.endpointOverride = c.endpointOverride;
        environment.executable = c.executable;
        EXPECT_EQ(AppLauncher(environment, captured.log(), {}).appProgram(), c.expected);
    }
}

// Writes an endpoint file as the app does (owner-only), with the given
// modification time when one is given.
void writeEndpoint(const fs::path& file, const nlohmann::json& contents) {
    testing::writeFile(file, contents.dump());
    ::chmod(file.c_str(), 0600);
}

// What the wait ends in: the endpoint, nothing, or the text the agent reads.
std::string outcome(const std::function<std::optional<MCPEndpoint>()>& wait) {
    try {
        const auto endpoint = wait();
        return endpoint ? "the endpoint " + endpoint->url : "nothing";
    } catch (const JSONRPCException& error) {
        return error.error().message;
    }
}

TEST(AppLauncherTest, TheAppStartsHeadlessInASessionOfItsOwnAndIsAwaited) {
    TempDir dir;
    // No port saved: the system picks one for the app's run.
    auto saved = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{saved};
    // The app records its arguments, its process and session ids and what
    // its standard input is, then leaves.
    const auto app = dir / "app.sh";
    const auto record = (dir / "record").string();
    testing::writeFile(app, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "arguments").string() + "\"\n" +
                                "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0)\" > \"" + record +
                                ".tmp\"\nmv \"" + record + ".tmp\" \"" + record + "\"\n");
    fs::permissions(app, fs::perms::owner_all);
    BridgeEnvironment environment;
    environment.endpointFile = dir / "mcp.json";
    environment.appProgram = app.string();
    environment.headless = true;
    CapturedLog captured;
    LaunchTiming quick{std::chrono::milliseconds(10), 5, std::chrono::seconds(60)};
    const AppLauncher launcher(environment, captured.log(), quick);
    EXPECT_EQ(outcome([&] { return launcher.startAppAndWait([] { return std::nullopt; }); }),
              "Tolvane (" + app.string() + " --headless -mcpPort 0) quit as it started (exit status 0) and said nothing.")
        << "no server came up";
    EXPECT_EQ(captured.text(), "tolvane: a tool was called: starting Tolvane headless…\n");
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(testing::readFile(dir / "arguments"), "--headless\n-mcpPort\n0\n");
    std::istringstream recorded(testing::readFile(record));
    long pid = 0, session = 0;
    std::string input;
    recorded >> pid >> session >> input;
    EXPECT_EQ(session, pid) << "it leads a session of its own";
    EXPECT_EQ(input, "/dev/null") << "the agent's input is not the app's";

    // Not headless, and with a port the user saved, which the app reads
    // itself: no arguments at all.
    environment.headless = false;
    saved->set("mcpPort", 50123);
    fs::remove(record);
    outcome([&] { return AppLauncher(environment, captured.log(), quick).startAppAndWait([] { return std::nullopt; }); });
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(testing::readFile(dir / "arguments"), "\n");
}

// An app that ends before its server answers ends the wait at once, in its
// own last lines (its output and its errors, as a terminal would show
// them), however long the wait might have gone on; one that can't be
// started at all is said so at once too.
TEST(AppLauncherTest, AnAppThatEndsAsItStartsIsAnsweredAtOnceInItsOwnWords) {
    TempDir dir;
    BridgeEnvironment environment;
    environment.endpointFile = dir / "mcp.json";
    environment.endpointOverride = true;
    environment.headless = true;
    CapturedLog captured;
    // Pauses long enough that only the app's end can end the wait before
    // the first is over.
    const LaunchTiming patient{std::chrono::seconds(3), 2, std::chrono::seconds(60)};
    struct Case {
        const char* what;
        std::string script;
        std::string said;
    };
    std::string many;
    for (int line = 1; line <= 400; ++line) many += "echo 'line " + std::to_string(line) + " of what it said'\n";
    const std::vector<Case> cases = {
        {"its refusal on standard error", "echo 'Tolvane: the data folder is not yours.' >&2\nexit 69\n",
         " quit as it started (exit status 69). It said:\nthe data folder is not yours."},
        {"its console's lines and an error among them",
         "echo 'Tolvane is running headless.'\necho '✗ MCP server could not start on port 9: in use'\n"
         "echo 'Name a free port.' >&2\necho 'Tolvane quit.'\nexit 69\n",
         " quit as it started (exit status 69). It said:\nTolvane is running headless.\n✗ MCP server could not "
         "start on port 9: in use\nName a free port.\nTolvane quit."},
        {"only the last lines of many", many + "kill -9 $$\n",
         " quit as it started (signal 9). It said:\nline 395 of what it said\nline 396 of what it said\nline 397 of "
         "what it said\nline 398 of what it said\nline 399 of what it said\nline 400 of what it said"},
        {"a control character written out", "printf 'bad\\033[2Jline\\n'\nexit 3\n",
         " quit as it started (exit status 3). It said:\nbad\\u{1B}[2Jline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto app = dir / "app.sh";
        testing::writeFile(app, "#!/bin/sh\n" + c.script);
        fs::permissions(app, fs::perms::owner_all);
        environment.appProgram = app.string();
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome([&] { return AppLauncher(environment, captured.log(), patient).startAppAndWait([] { return std::nullopt; }); }),
                  "Tolvane (" + app.string() + " --headless -mcpPort 0)" + c.said);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3)) << "before the first pause ended";
    }
    environment.appProgram = (dir / "nowhere").string();
    EXPECT_EQ(outcome([&] { return AppLauncher(environment, captured.log(), patient).startAppAndWait([] { return std::nullopt; }); }),
              "Tolvane couldn't be started (" + (dir / "nowhere").string() +
                  " --headless -mcpPort 0): No such file or directory.");
}

// An app that keeps running until the test is done with it.
struct RunningApp {
    TempDir dir;
    fs::path program = dir / "app.sh";
    RunningApp() {
        testing::writeFile(program, "#!/bin/sh\nwhile [ ! -e \"" + (dir / "stop").string() +
                                        "\" ]; do sleep 0.05; done\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    ~RunningApp() { testing::writeFile(dir / "stop", ""); }
};

TEST(AppLauncherTest, ASwitchedOffServerEndsTheWaitOnlyWhenItsFileIsFreshAndItsWriterRuns) {
    TempDir dir;
    RunningApp app;
    BridgeEnvironment environment;
    environment.endpointFile = dir / "mcp.json";
    environment.appProgram = app.program.string();
    CapturedLog captured;
    LaunchTiming quick{std::chrono::milliseconds(10), 3, std::chrono::seconds(60)};
    const auto reader = [&] { return MCPEndpointFile::readPrivate(environment.endpointFile); };
    const auto wait = [&] { return AppLauncher(environment, captured.log(), quick).startAppAndWait(reader); };
    writeEndpoint(environment.endpointFile, {{"url", "http://127.0.0.1:9/mcp"}, {"token", "t"}, {"enabled", false}, {"pid", ::getpid()}});
    EXPECT_EQ(outcome(wait), offMessage) << "a fresh switched-off file ends the wait";
    // A file left long ago by a process whose id is taken again says nothing.
    fs::last_write_time(environment.endpointFile, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    EXPECT_EQ(outcome(wait), "nothing");
    // Nor does a fresh one whose id a process that started after it has
    // taken: its writer has gone.
    RunningApp later;
    testing::ChildProcess taker(later.program, {"app.sh"}, later.dir.path());
    writeEndpoint(environment.endpointFile, {{"url", "http://127.0.0.1:9/mcp"}, {"token", "t"}, {"enabled", false}, {"pid", taker.pid()}});
    fs::last_write_time(environment.endpointFile, fs::file_time_type::clock::now() - std::chrono::seconds(5));
    EXPECT_TRUE(isAlive(taker.pid()));
    EXPECT_EQ(outcome(wait), "nothing");
}

}  // namespace
}  // namespace tolvane::bridge
