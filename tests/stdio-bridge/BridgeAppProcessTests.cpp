// The bridge sends the token only to a server whose listening socket
// belongs to the process the endpoint file names: whatever else holds the
// port (a program that took it, the other copy of the app that wrote the
// file before it failed to listen) is no app, and never hears the token.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FakeApp.h"
#include "ServedBridge.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::ChildProcess;
using tolvane::testing::TempDir;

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
        TempDir dir;
        writeEndpointFile(dir / "mcp.json", listening.url(), "tok-other", c.pid);
        ServedBridge bridge(dir / "mcp.json", dir.path());
        bridge.initialize();
        EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "tolvane") << "the app isn't reached";
        auto called = bridge.request(2, "tools/call", {{"name", "echo"}});
        EXPECT_EQ(called["result"]["isError"], true) << called;
        bridge.finish();
    }
    EXPECT_FALSE(sawToken(listening.requests()));
}

TEST(BridgeAppProcessTest, AnotherProcessListeningOnThePortMidSessionNeverHearsTheToken) {
    TempDir dir;
    FakeApp app("127.0.0.1", true);
    writeEndpointFile(dir / "mcp.json", app.url(), "tok-session", ::getpid());
    ServedBridge bridge(dir / "mcp.json", dir.path());
    bridge.initialize();
    EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "fake-app");
    EXPECT_EQ(bridge.request(2, "tools/call", {{"name", "echo"}})["result"]["content"][0]["text"], "called echo");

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

TEST(BridgeAppProcessTest, ARunningAppWhoseServerIsOffSaysSoWithoutAPort) {
    TempDir dir;
    // As the app writes it with its server switched off: no port.
    testing::writeFile(dir / "mcp.json", json{{"token", "tok-off"}, {"enabled", false}, {"pid", ::getpid()}}.dump());
    ::chmod((dir / "mcp.json").c_str(), 0600);
    ServedBridge bridge(dir / "mcp.json", dir.path());
    bridge.initialize();
    auto listed = bridge.request(2, "tools/list");
    ASSERT_EQ(listed["result"]["tools"].size(), 1u) << listed;
    EXPECT_EQ(listed["result"]["tools"][0]["description"],
              std::string("Tolvane's device tools aren't available: ") + std::string(offMessage) +
                  " Tell the user. Call this tool to check again once they have; the device tools then appear.");
}

}  // namespace
}  // namespace tolvane::bridge
