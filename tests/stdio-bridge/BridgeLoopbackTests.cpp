// The bridge sends the app's token only to the app, over loopback: never
// through a proxy its environment names, and never to a URL the endpoint
// file gives that names another host or a user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeApp.h"
#include "ServedBridge.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

TEST(BridgeLoopbackTest, RequestsToTheAppNeverGoThroughAProxy) {
    TempDir dir;
    FakeApp app;
    FakeApp proxy;  // records whatever reaches it
    const std::string proxyURL = "http://" + proxy.authority();
    ScopedEnv http("http_proxy", proxyURL.c_str());
    ScopedEnv all("all_proxy", proxyURL.c_str());
    ScopedEnv allCapitals("ALL_PROXY", proxyURL.c_str());
    ScopedEnv none("no_proxy", nullptr);
    ScopedEnv noneCapitals("NO_PROXY", nullptr);
    writeEndpointFile(dir / "mcp.json", app.url(), "tok-direct");

    ServedBridge bridge(dir / "mcp.json", dir.path());
    bridge.initialize();
    EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "fake-app");
    EXPECT_EQ(bridge.request(2, "tools/call", {{"name", "echo"}})["result"]["content"][0]["text"], "called echo");
    bridge.finish();

    std::vector<std::string> reached;
    for (const auto& request : app.requests()) reached.push_back(request.method + " " + request.path);
    EXPECT_NE(std::find(reached.begin(), reached.end(), "GET /health"), reached.end());
    EXPECT_NE(std::find(reached.begin(), reached.end(), "DELETE /mcp"), reached.end()) << "the closing DELETE too";
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front().path;
}

TEST(BridgeLoopbackTest, AnEndpointFileNamingAnotherHostOrAUserIsNoApp) {
    FakeApp app;
    FakeApp elsewhere("127.0.0.2");  // another host, as far as the bridge can tell
    struct Case {
        const char* what;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"another host", elsewhere.url()},
        {"the app's address as a user in front of another host",
         "http://" + app.authority() + "@" + elsewhere.authority() + "/mcp"},
        {"a user and password in front of the app", "http://agent:secret@" + app.authority() + "/mcp"},
        {"an empty user in front of the app", "http://:@" + app.authority() + "/mcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeEndpointFile(dir / "mcp.json", c.url, "tok-kept");
        ServedBridge bridge(dir / "mcp.json", dir.path());
        bridge.initialize();
        EXPECT_EQ(bridge.initializeAnswer["result"]["serverInfo"]["name"], "tolvane") << "the app isn't reached";
        auto called = bridge.request(2, "tools/call", {{"name", "echo"}});
        EXPECT_EQ(called["result"]["isError"], true) << called;
        bridge.finish();
        const auto logged = bridge.standardError();
        EXPECT_NE(logged.find("tolvane: not using " + (dir / "mcp.json").string() +
                              ": its URL names no loopback address of this computer, or names a user"),
                  std::string::npos)
            << logged;
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front().path;
    EXPECT_TRUE(app.requests().empty()) << "no credentials of the URL's went anywhere";
}

}  // namespace
}  // namespace tolvane::bridge
