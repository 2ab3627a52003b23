// The bridge sends the token only to a server whose listening socket
// belongs to the process the endpoint file names: whatever else holds the
// port (a program that took it, the other copy of the app that wrote the
// file before it failed to listen) is no app, and never hears the token.
// And the bridge says which app it reached, and how that app runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "BridgeSupport.h"
#include "ChildProcess.h"
#include "EndpointFileBridge.h"
#include "ServedBridge.h"
#include "mcp/MCPEndpointFile.h"
#include "platform/ProcessList.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::ChildProcess;

bool sawToken(const std::vector<SeenRequest>& requests) {
    for (const auto& request : requests)
        if (request.header("authorization")) return true;
    return false;
}

TEST(BridgeAppProcessTest, AServerOfAnyOtherProcessThanTheFileNamesIsNoApp) {
    FakeApp listening;  // this process holds the port
    struct Case {
        const char* what;
        std::optional<std::int32_t> pid;
    };
    const std::vector<Case> cases = {
        {"another live process", 1},
        {"a process that is gone", 0x7ffffff0},
        {"no process at all", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EndpointFileBridge(listening.url(), "tok-other", c.pid).expectNoApp();
    }
    EXPECT_FALSE(sawToken(listening.requests()));
}

TEST(BridgeAppProcessTest, AnotherProcessListeningOnThePortMidSessionNeverHearsTheToken) {
    FakeApp app("127.0.0.1", true);
    EndpointFileBridge served(app.url(), "tok-session");
    served.expectTheApp();
    const auto& dir = served.dir;
    auto& bridge = served.bridge;

    // Another program now listens on the port too, and the kernel may hand
    // it any new connection.
    fs::create_directories(dir / "sharer");
    const auto record = dir / "record";
    ChildProcess sharer(testing::binPath("port-sharer"), {"port-sharer", std::to_string(app.port()), record.string()},
                        dir / "sharer");
    ASSERT_TRUE(testing::waitUntil([&] { return sharer.standardOutput() == "listening\n"; }, std::chrono::seconds(20)))
        << sharer.standardError();
    const auto before = app.requests().size();
    for (int id = 3; id < 9; ++id) {
        auto called = bridge.request(id, "tools/call", {{"name", "echo"}});
        EXPECT_EQ(called["result"]["isError"], true) << called;
    }
    bridge.finish();
    EXPECT_EQ(app.requests().size(), before) << "no request went out once the port was shared";
    EXPECT_EQ(fs::exists(record) ? testing::readFile(record).find("tok-session") : std::string::npos,
              std::string::npos);
}

// The switch is named as this computer's window shows it: its menu bar's
// Edit menu (a fresh start shows no mirror to find a button under).
TEST(BridgeAppProcessTest, ARunningAppWhoseServerIsOffSaysSoWithoutAPort) {
    const std::string off = "Tolvane's MCP server is off. Turn it on in Tolvane's Edit \u203A Settings\u2026 \u203A MCP.";
    // As the app writes it with its server switched off: no port.
    EndpointFileBridge served(json{{"token", "tok-off"}, {"enabled", false}, {"pid", ::getpid()}});
    auto listed = served.bridge.request(2, "tools/list");
    ASSERT_EQ(listed["result"]["tools"].size(), 1u) << listed;
    EXPECT_EQ(listed["result"]["tools"][0]["description"],
              "Tolvane's device tools aren't available: " + off +
                  " Tell the user. Call this tool to check again once they have; the device tools then appear.");
    auto called = served.bridge.request(3, "tools/call", {{"name", "tolvane_status"}, {"arguments", json::object()}});
    EXPECT_EQ(called["result"]["isError"], true) << called;
    EXPECT_EQ(called["result"]["content"][0]["text"], off) << called;
}

// The machine-wide default port may be held by another user's copy: the
// app the bridge starts, with no port of the user's own saved, never takes
// it but serves where the system puts it, and the bridge finds it through
// the endpoint file. (The test holds no default port itself: any copy of the
// app on this computer may need it.)
TEST(BridgeAppProcessTest, TheAppTheBridgeStartsServesOnAPortOfItsOwnNotTheDefault) {
    struct Home : tolvane::testing::AppTestHome {
    } home;
    tolvane::testing::ScopedEnv app{"TOLVANE_APP", tolvane::testing::binPath("Tolvane").string()};
    tolvane::testing::ScopedEnv headless{"TOLVANE_HEADLESS", "1"};

    const auto endpointFile = home.dir / "mcp.json";
    std::optional<MCPEndpoint> endpoint;
    {
        BridgeProcess bridge(endpointFile);
        bridge.initialize();
        // The call starts the app and waits for its server.
        bridge.sendMessage({{"jsonrpc", "2.0"},
                            {"id", 2},
                            {"method", "tools/call"},
                            {"params", {{"name", "list_devices"}, {"arguments", json::object()}}}});
        const auto answer = bridge.answer(2, 90000);
        endpoint = MCPEndpointFile::readPrivate(endpointFile);
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_NE(answer["result"].value("isError", false), true) << answer.dump();
        ASSERT_TRUE(endpoint);
        EXPECT_TRUE(endpoint->enabled);
        EXPECT_EQ(endpoint->url.find("127.0.0.1:47823/"), std::string::npos) << endpoint->url;
        EXPECT_EQ(endpoint->url.find("127.0.0.1:0/"), std::string::npos) << endpoint->url;
    }
    // The app outlives the bridge that started it; end it here.
    if (endpoint && endpoint->pid && *endpoint->pid > 0) {
        const pid_t started = *endpoint->pid;
        ::kill(started, SIGTERM);
        EXPECT_TRUE(
            tolvane::testing::waitUntil([&] { return ::kill(started, 0) != 0; }, std::chrono::seconds(30)));
    }
}

}  // namespace
}  // namespace tolvane::bridge

namespace tolvane::bridge {
namespace {

// The bridge says which app it reached: the process, its program, how it
// runs, whether this bridge started it, and the settings it runs with that
// differ from those this bridge hands an app it starts (an app started
// earlier keeps its environment, whatever the agent's configuration says
// now).
TEST(BridgeReachedApp, TheAppIsNamedWithTheSettingsItRunsWithThatDifferFromTheBridges) {
    tolvane::testing::TempDir dir;
    const fs::path shell = fs::exists("/usr/bin/sh") ? "/usr/bin/sh" : "/bin/sh";
    std::unique_ptr<ChildProcess> app;
    {
        tolvane::testing::ScopedEnv avds("ANDROID_AVD_HOME", "/avd-there");
        tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", nullptr);
        tolvane::testing::ScopedEnv sdk("ANDROID_SDK_ROOT", "/sdk-there");
        tolvane::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
        tolvane::testing::ScopedEnv headless("TOLVANE_HEADLESS", nullptr);
        app = std::make_unique<ChildProcess>(
            shell, std::vector<std::string>{"sh", "-c", "sleep 600; :", "Tolvane", "--headless"}, dir.path());
    }
    const auto program = ProcessList::machine().executablePath(app->pid());
    ASSERT_TRUE(tolvane::testing::waitUntil([&] {
        const auto arguments = ProcessList::machine().arguments(app->pid());
        return arguments && arguments->size() == 5;
    }));
    const std::string named = "It reached Tolvane pid " + std::to_string(app->pid()) + " (" +
                              program.value_or("?") + ", headless), ";
    BridgeEnvironment same;
    same.shared = {{"XDG_RUNTIME_DIR", (dir / "run").string()},
                   {"ANDROID_SDK_ROOT", "/sdk-there"},
                   {"ANDROID_AVD_HOME", "/avd-there"},
                   {"ANDROID_ADB_SERVER_PORT", ""}};
    EXPECT_EQ(reachedAppText(app->pid(), true, same), named + "which this bridge started.");
    BridgeEnvironment other;
    other.shared = {{"XDG_RUNTIME_DIR", (dir / "run").string()},
                    {"ANDROID_SDK_ROOT", ""},
                    {"ANDROID_AVD_HOME", "/avd-here"},
                    {"ANDROID_ADB_SERVER_PORT", "5137"}};
    EXPECT_EQ(
        reachedAppText(app->pid(), false, other),
        named +
            "which was already running. It runs with other settings than this bridge's (ANDROID_SDK_ROOT: "
            "/sdk-there there, unset here; ANDROID_AVD_HOME: /avd-there there, /avd-here here; "
            "ANDROID_ADB_SERVER_PORT: unset there, 5137 here): they reach "
            "it only once it quits (tolvane-cli app quit); the next tool call then starts it with this "
            "bridge's.");
    app->signal(SIGKILL);
}

// An agent's configuration that names a relayed usbmuxd and an exchange
// folder of its own reaches an app started without them: the bridge says
// that app has neither, since it lists no iPhone of that usbmuxd and never
// hears that tolvane-cli.
TEST(BridgeReachedApp, AnAppWithoutTheConfigurationsUsbmuxdAndExchangeFolderIsToldOf) {
    tolvane::testing::TempDir dir;
    const fs::path shell = fs::exists("/usr/bin/sh") ? "/usr/bin/sh" : "/bin/sh";
    std::unique_ptr<ChildProcess> app;
    {
        tolvane::testing::ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", nullptr);
        tolvane::testing::ScopedEnv exchange("TOLVANE_CLI_DIR", nullptr);
        app = std::make_unique<ChildProcess>(
            shell, std::vector<std::string>{"sh", "-c", "sleep 600; :", "Tolvane", "--headless"}, dir.path());
    }
    ASSERT_TRUE(tolvane::testing::waitUntil([&] {
        const auto arguments = ProcessList::machine().arguments(app->pid());
        return arguments && arguments->size() == 5;
    }));
    // The bridge's own environment: the app's, and the two the agent names.
    auto configured = Shell::processEnvironment();
    configured.erase("USBMUXD_SOCKET_ADDRESS");
    configured.erase("TOLVANE_CLI_DIR");
    const auto untouched = BridgeEnvironment::from({"tolvane", "--headless"}, configured);
    EXPECT_EQ(reachedAppText(app->pid(), false, untouched).find("other settings"), std::string::npos);
    configured["USBMUXD_SOCKET_ADDRESS"] = "127.0.0.1:27015";
    configured["TOLVANE_CLI_DIR"] = (dir / "cli").string();
    const auto text =
        reachedAppText(app->pid(), false, BridgeEnvironment::from({"tolvane", "--headless"}, configured));
    EXPECT_NE(text.find("USBMUXD_SOCKET_ADDRESS: unset there, 127.0.0.1:27015 here"), std::string::npos) << text;
    EXPECT_NE(text.find("TOLVANE_CLI_DIR: unset there, " + (dir / "cli").string() + " here"), std::string::npos)
        << text;
    app->signal(SIGKILL);
}

// The status tool's answer names it too.
TEST(BridgeReachedApp, TheStatusToolSaysWhichAppItReached) {
    FakeApp app;
    EndpointFileBridge served(app.url(), "tok-status");
    const auto called =
        served.bridge.request(2, "tools/call", {{"name", "tolvane_status"}, {"arguments", json::object()}});
    const auto text = called["result"]["content"][0].value("text", "");
    EXPECT_EQ(text.rfind("Tolvane is ready: ", 0), 0u) << called;
    EXPECT_NE(text.find(" It reached Tolvane pid " + std::to_string(::getpid()) + " ("), std::string::npos)
        << text;
    EXPECT_NE(text.find("which was already running."), std::string::npos) << text;
    EXPECT_NE(served.bridge.standardError().find("It reached Tolvane pid " + std::to_string(::getpid())),
              std::string::npos);
}

// What the app told its user of its settings (a file others may change,
// refused) the agent asking how it is learns too: the status tool's answer
// ends with the app's own sentence, and says nothing more without one.
TEST(BridgeReachedApp, TheStatusToolSaysWhatTheAppToldOfItsSettings) {
    FakeApp app;
    const std::string trouble = "Tolvane doesn't take /c/Tolvane/defaults.json as its settings (others may change it "
                                "(mode 0666)), so it runs on settings kept in memory.";
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told);
        json contents{{"url", app.url()}, {"token", "tok-settings"}, {"enabled", true}, {"pid", ::getpid()}};
        if (told) contents["settingsTrouble"] = trouble;
        EndpointFileBridge served(contents);
        const auto called =
            served.bridge.request(2, "tools/call", {{"name", "tolvane_status"}, {"arguments", json::object()}});
        const auto text = called["result"]["content"][0].value("text", "");
        EXPECT_EQ(text.rfind("Tolvane is ready: ", 0), 0u) << called;
        EXPECT_EQ(text.ends_with(" " + trouble), told) << text;
        EXPECT_EQ(text.find("defaults.json") != std::string::npos, told) << text;
    }
}

}  // namespace
}  // namespace tolvane::bridge
