// The built bridge keeps within bounds whatever an agent sends: a line no
// longer than the app's MCP server takes a message to be, and a bounded
// number of calls at once, the rest answered with an error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "FakeApp.h"
#include "ServedBridge.h"
#include "mcp/JSONRPC.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;
using tolvane::testing::TempDir;

// The process's thread count, from /proc.
int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

TEST(BridgeLimitsTest, ALineLongerThanAMessageMayBeIsRefusedBeforeItEnds) {
    TempDir dir;
    BridgeProcess bridge(dir / "mcp.json");
    bridge.initialize();
    // A line as long as a message may be is served.
    const std::string ping = json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}}.dump();
    bridge.send(ping.substr(0, ping.size() - 1) + std::string(jsonrpcMessageLimit - ping.size(), ' ') + "}");
    // Reading 32 MiB takes the unoptimised bridge seconds, and a loaded
    // machine many more.
    ASSERT_EQ(bridge.answer(3, 100000), (json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", json::object()}}));
    // Past the limit (and a CR's room beyond it), and no line feed yet: the
    // refusal comes now, not once the whole line has been held.
    bridge.sendBytes(std::string(jsonrpcMessageLimit + 2, 'x'));
    const auto refused = bridge.receive();
    ASSERT_TRUE(refused.is_object()) << refused;
    EXPECT_EQ(refused["id"], nullptr);
    EXPECT_EQ(refused["error"]["code"], static_cast<int>(JSONRPCErrorCode::invalidRequest)) << refused;
    // The rest of that line is dropped; the next one is served.
    bridge.sendBytes(std::string(1 << 20, 'x') + "\n");
    EXPECT_EQ(bridge.request(2, "ping"), (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}));
    EXPECT_EQ(bridge.finish(), 0);
}

TEST(BridgeLimitsTest, CallsBeyondTheLimitAreRefusedAndTakeNoThread) {
    TempDir dir;
    FakeApp app;
    writeEndpointFile(dir / "mcp.json", app.url(), "tok-many");
    BridgeProcess bridge(dir / "mcp.json");
    bridge.initialize();
    // At most 64 calls run at once.
    const int limit = 64;
    const int calls = limit + 100;
    for (int id = 10; id < 10 + calls; ++id)
        bridge.sendMessage({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "hang"}}}});
    // The calls over the limit are answered at once, while the others hang.
    int refused = 0;
    while (refused < calls - limit) {
        const auto answer = bridge.receive();
        ASSERT_FALSE(answer.is_null());
        ASSERT_TRUE(answer.contains("error")) << answer;
        ++refused;
    }
    ASSERT_TRUE(app.waitFor([](const std::vector<SeenRequest>& seen) {
        return std::count_if(seen.begin(), seen.end(), [](const SeenRequest& request) {
                   return methodOf(request.body) == "tools/call";
               }) == limit;
    }));
    // For each call that runs a thread that answers it and one that carries
    // it to the app, and a few of the bridge's own.
    EXPECT_LE(threadsOf(bridge.pid()), 2 * limit + 16);
    EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace tolvane::bridge
