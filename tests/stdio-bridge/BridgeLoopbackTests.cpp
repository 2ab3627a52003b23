// The bridge sends the app's token only to the app, over loopback: never
// through a proxy its environment names.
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

// An endpoint file as the app writes it for a server of this process.
void writeEndpointFile(const fs::path& file, const std::string& url, const std::string& token) {
    testing::writeFile(file, json{{"url", url}, {"token", token}, {"enabled", true}, {"pid", ::getpid()}}.dump());
    ::chmod(file.c_str(), 0600);
}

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

}  // namespace
}  // namespace tolvane::bridge
