// The bridge sends the token only to a server whose listening socket
// belongs to the process the endpoint file names: whatever else holds the
// port (a program that took it, the other copy of the app that wrote the
// file before it failed to listen) is no app, and never hears the token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "EndpointFileBridge.h"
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

TEST(BridgeAppProcessTest, ARunningAppWhoseServerIsOffSaysSoWithoutAPort) {
    // As the app writes it with its server switched off: no port.
    EndpointFileBridge served(json{{"token", "tok-off"}, {"enabled", false}, {"pid", ::getpid()}});
    auto listed = served.bridge.request(2, "tools/list");
    ASSERT_EQ(listed["result"]["tools"].size(), 1u) << listed;
    EXPECT_EQ(listed["result"]["tools"][0]["description"],
              std::string("Tolvane's device tools aren't available: ") + std::string(offMessage) +
                  " Tell the user. Call this tool to check again once they have; the device tools then appear.");
}

}  // namespace
}  // namespace tolvane::bridge
