#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeApp.h"
#include "ServedBridge.h"
#include "StdioBridge.h"
#include "foundation/Uuid.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::TempDir;

TEST(AppConnectionTest, HeadersRenewalCancellationAndTheClosingDelete) {
    TempDir dir;
    FakeApp app;
    const auto endpointFile = dir / "mcp.json";
    writeEndpointFile(endpointFile, app.url(), "tok-1");

    ServedBridge bridge(endpointFile, dir.path());
    const auto initialized =
        bridge.request(1, "initialize",
                       {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                        {"clientInfo", {{"name", "agent-x"}, {"version", "1"}}}});
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "fake-app") << "the app's identity, reached at start-up";
    EXPECT_EQ(initialized["result"]["instructions"], "Fake instructions.");
    bridge.sendMessage({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    EXPECT_EQ(bridge.request(2, "tools/call", {{"name", "echo"}})["result"]["content"][0]["text"], "called echo");
    // The session expired: the old one is deleted, a new one made, the call
    // sent once more and its result returned.
    EXPECT_EQ(bridge.request(3, "tools/call", {{"name", "expire"}})["result"]["content"][0]["text"], "called expire");
    // A server failure other than 503 reaches the agent as a protocol error,
    // not retried.
    const auto broken = bridge.request(4, "tools/call", {{"name", "broken"}});
    EXPECT_EQ(broken["error"]["message"], "Server error: 500");
    // The agent cancels a call: the app hears of it with our reason.
    bridge.sendMessage({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", {{"name", "hang"}}}});
    ASSERT_TRUE(app.waitFor([](const auto& seen) {
        return !seen.empty() && seen.back().body.is_object() && methodOf(seen.back().body) == "tools/call" &&
               seen.back().body["params"]["name"] == "hang";
    }));
    bridge.sendMessage({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 5}}}});
    ASSERT_TRUE(app.waitFor([](const auto& seen) {
        return std::any_of(seen.begin(), seen.end(),
                           [](const SeenRequest& request) { return methodOf(request.body) == "notifications/cancelled"; });
    })) << [&] {
        std::string methods;
        for (const auto& request : app.requests()) methods += request.method + " " + methodOf(request.body) + "; ";
        return methods;
    }();
    bridge.finish();

    const auto seen = app.requests();
    std::vector<std::string> posts;
    std::optional<std::string> client;
    for (const auto& request : seen) {
        if (request.path == "/health") {
            EXPECT_EQ(request.header("authorization"), std::nullopt) << "health asks without the token";
            continue;
        }
        EXPECT_EQ(request.header("authorization"), "Bearer tok-1");
        if (request.method == "DELETE") continue;
        posts.push_back(methodOf(request.body));
        ASSERT_TRUE(request.header("x-tolvane-client"));
        if (!client) client = request.header("x-tolvane-client");
        EXPECT_EQ(request.header("x-tolvane-client"), client) << "one client id for the whole process";
    }
    ASSERT_TRUE(client);
    EXPECT_EQ(client->size(), 36u);
    EXPECT_EQ(*client, Uuid::parse(*client)->string()) << "upper-case UUID text";
    // Start-up reached the app before the agent said who it is.
    EXPECT_EQ(methodOf(seen.at(1).body), "initialize");
    EXPECT_EQ(seen.at(1).header("x-tolvane-agent"), std::nullopt);
    for (const auto& request : seen) {
        if (methodOf(request.body) == "tools/call") {
            EXPECT_EQ(request.header("x-tolvane-agent"), "agent-x");
        }
    }

    const auto cancelled = std::find_if(seen.begin(), seen.end(), [](const SeenRequest& request) {
        return request.body.is_object() && methodOf(request.body) == "notifications/cancelled";
    });
    ASSERT_NE(cancelled, seen.end());
    EXPECT_EQ(cancelled->body["params"]["reason"], "Cancelled by the agent");

    std::vector<SeenRequest> deletes;
    for (const auto& request : seen)
        if (request.method == "DELETE") deletes.push_back(request);
    // The expired session is gone already (the app said so): only the last
    // one is ended, when the agent's input ends.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].header("mcp-session-id"), "s2");
    EXPECT_EQ(deletes[0].header("mcp-protocol-version"), "2025-06-18");
    EXPECT_EQ(deletes[0].header("x-tolvane-client"), std::nullopt) << "no identification on the closing DELETE";
    EXPECT_EQ(std::count(posts.begin(), posts.end(), "initialize"), 2);
}

}  // namespace
}  // namespace tolvane::bridge
