/*
 * Checks how tool output is measured, how a session's byte budget and running calls are tracked,
 * and how sessions are stored, expired and named. The usage object links these parts: a tool call
 * changes its in-flight count and byte total, the budget check reads both, and the store's sweep
 * spares a session whose count is above zero. Time-dependent tests set up a manual clock first and
 * advance it by hand, so idle times are exact.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/MCPSession.h"
#include "support/ScopedManualClock.h"
#include "Deadlines.h"

using namespace tolvane;
using nlohmann::json;
using std::chrono::seconds;

namespace {

constexpr std::int64_t budget = 33'554'432;

// The time stamp is read from the shared clock at the moment of the call, so a test must have its
// manual clock in place before building entries.
SessionStore::Entry entryWith(std::shared_ptr<MCPSessionUsage> usage) {
    return {nullptr, nullptr, std::move(usage), Clock::shared()->monotonic(), {}};
}

}  // namespace

TEST(MCPSession, OutputSizeCountsTextBytesAndBase64Lengths) {
    std::vector<std::uint8_t> threeBytes{1, 2, 3};
    MCPProtocolCallResult images;
    images.content = {MCPProtocolContent::makeImage(base64Encode(threeBytes), "image/png"),
                      MCPProtocolContent::makeImage(base64Encode(threeBytes), "image/png")};
    // Images count by their encoded length: 3 bytes become 4 Base64 characters, and two images
    // make 8.
    EXPECT_EQ(mcpOutputSize(images), 8);
    MCPProtocolCallResult accented;
    accented.content = {MCPProtocolContent::makeText("caf\u00e9s")};
    // Text counts in UTF-8 bytes, not characters: the accented letter takes 2, so five characters
    // give 6.
    EXPECT_EQ(mcpOutputSize(accented), 6);
    EXPECT_EQ(mcpOutputSize({}), 0);
}

TEST(MCPSession, BudgetIsUsedUpAtItsSizeOnlyWhileNoCallRuns) {
    MCPSessionUsage usage(budget);
    usage.state.write([](auto& c) { c.bytes = budget - 1; });
    EXPECT_FALSE(usage.isUsedUp());
    usage.state.write([](auto& c) { c.bytes = budget; });
    EXPECT_TRUE(usage.isUsedUp());
    // The bytes still equal the budget from the write above; the running call alone turns the
    // answer back to false.
    usage.state.write([](auto& c) { c.inFlight = 1; });
    EXPECT_FALSE(usage.isUsedUp());
}

// A session's tool calls through a real protocol server: counted in flight
// while they run, run as the session's agent, their output added once they end.
TEST(MCPSession, ToolCallsAreCountedAndRunAsTheSessionAgent) {
    tolvane::testing::ScopedManualClock clock;
    auto agent = std::make_shared<MCPAgent>();
    auto usage = std::make_shared<MCPSessionUsage>(budget);
    MCPProtocolServer server({"tolvane", "1", "Tolvane", "", false});
    // The handler resolves the first waiter once it is running and then blocks on the second,
    // which holds the call open while the test inspects the in-flight state.
    Waiter<bool> inside, release;
    server.setCallToolHandler([&](const std::string& name, const json&) {
        return runSessionToolCall(*usage, agent, [&] {
            EXPECT_EQ(MCPAgent::current(), agent);
            // Throwing before either waiter is touched lets the failing call run directly on the
            // test's thread without blocking.
            if (name == "fails") throw std::runtime_error("broken");
            inside.resolve(true);
            EXPECT_TRUE(release.waitFor(seconds(60)).has_value());
            MCPProtocolCallResult result;
            result.content = {MCPProtocolContent::makeText("hello")};
            return result;
        });
    });
    server.receive(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})");
    server.receive(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    // Moves time past the agent's creation, so the later last-used check passes only if the call
    // itself updated it.
    clock->advance(seconds(50));
    // The call needs its own task because receive does not return until the handler has been
    // released.
    auto call = Task<std::vector<json>>::spawn([&] {
        return server.receive(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ok"}})");
    });
    ASSERT_TRUE(inside.waitFor(seconds(60)).has_value());
    EXPECT_EQ(usage->state.get().inFlight, 1);
    EXPECT_EQ(agent->lastUsed(), clock->monotonic());
    release.resolve(true);
    auto answers = tolvane::testing::within(call);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"]["content"][0]["text"], "hello");
    EXPECT_EQ(usage->state.get().inFlight, 0);
    EXPECT_EQ(usage->state.get().bytes, 5);
    EXPECT_EQ(MCPAgent::current(), nullptr);

    // A call that throws is released without adding output.
    server.receive(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"fails"}})");
    EXPECT_EQ(usage->state.get().inFlight, 0);
    EXPECT_EQ(usage->state.get().bytes, 5);
}

TEST(MCPSession, StoreRenewsOnUseAndSweepsOnlyIdleSessionsWithoutCalls) {
    tolvane::testing::ScopedManualClock clock;
    SessionStore store;
    auto busy = std::make_shared<MCPSessionUsage>(budget);
    store.insert(entryWith(std::make_shared<MCPSessionUsage>(budget)), "idle");
    store.insert(entryWith(busy), "busy");
    store.insert(entryWith(std::make_shared<MCPSessionUsage>(budget)), "renewed");
    EXPECT_EQ(store.count(), 3u);

    busy->state.write([](auto& c) { c.inFlight = 1; });
    clock->advance(seconds(1000));
    // This lookup renews the session at 1,000 seconds, which the sweep below depends on.
    ASSERT_TRUE(store.entry("renewed").has_value());
    EXPECT_FALSE(store.entry("RENEWED").has_value());

    clock->advance(seconds(800));
    // Idle exactly 1,800 seconds: still kept.
    EXPECT_TRUE(store.removeExpired(seconds(1800)).empty());
    clock->advance(seconds(1));
    auto swept = store.removeExpired(seconds(1800));
    // At 1,801 seconds "idle" is one second over the limit, "renewed" has been idle for only 801,
    // and "busy" is as old as "idle" but has a call in flight.
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_FALSE(store.entry("idle").has_value());
    EXPECT_TRUE(store.entry("busy").has_value());  // a call runs: never swept
    EXPECT_EQ(store.count(), 2u);

    auto removed = store.remove("busy");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->usage, busy);
    EXPECT_FALSE(store.remove("busy").has_value());

    // Only "renewed" is left by now.
    EXPECT_EQ(store.removeAll().size(), 1u);
    EXPECT_EQ(store.count(), 0u);
}

TEST(MCPSession, SessionIdsAreNewUpperCaseUUIDTexts) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = makeSessionID();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t k = 0; k < id.size(); ++k) {
            // Dashes at these indexes split the 32 hex digits into groups of 8, 4, 4, 4 and 12.
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(id[k], '-');
            else
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[k])) || (id[k] >= 'A' && id[k] <= 'F')) << id;
        }
        EXPECT_TRUE(seen.insert(id).second);
    }
}
