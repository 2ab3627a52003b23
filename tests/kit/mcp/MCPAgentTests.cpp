#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPCompatibility.h"
#include "support/ScopedManualClock.h"

using namespace tolvane;
using nlohmann::json;
using std::chrono::seconds;

namespace {

// The "agent connected" lines logged while it lives.
class ConnectedLines {
public:
    ConnectedLines() {
        Log::setEcho([this](const std::string& line) {
            if (line.find("MCP agent connected: ") == std::string::npos) return;
            std::lock_guard lock(mutex_);
            lines_.push_back(line.substr(line.find("MCP agent connected: ")));
        });
    }
    ~ConnectedLines() { Log::setEcho({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST(MCPAgent, NamingRuleTakesTheFirstRealNameOnly) {
    ConnectedLines logged;
    std::vector<std::string> reported;
    auto report = [&](const std::string& name) { reported.push_back(name); };
    MCPAgent agent;

    for (const char* ignored : {"", " \t\n ", "tolvane", "  tolvane\r\n"}) {
        EXPECT_FALSE(noteAgentName(ignored, agent, report)) << '"' << ignored << '"';
    }
    EXPECT_EQ(agent.clientName(), std::nullopt);

    EXPECT_TRUE(noteAgentName("  Claude Code\n", agent, report));
    EXPECT_FALSE(noteAgentName("Other Agent", agent, report));
    EXPECT_EQ(agent.clientName(), "Claude Code");
    EXPECT_EQ(reported, std::vector<std::string>{"Claude Code"});
    EXPECT_EQ(logged.lines(), std::vector<std::string>{"MCP agent connected: Claude Code"});
}

TEST(MCPAgent, LongNamesAreLoggedCutButKeptWholeUpToTheKeptLimit) {
    ConnectedLines logged;
    // 60 characters, some of them two bytes long: the cut counts characters.
    std::string name;
    for (int i = 0; i < 30; ++i) name += "a\u00e9";
    std::string reported;
    MCPAgent agent;
    ASSERT_TRUE(noteAgentName(name, agent, [&](const std::string& n) { reported = n; }));
    EXPECT_EQ(agent.clientName(), name);
    EXPECT_EQ(reported, name);
    std::string first40;
    for (int i = 0; i < 20; ++i) first40 += "a\u00e9";
    EXPECT_EQ(logged.lines(), std::vector<std::string>{"MCP agent connected: " + first40});
}

// What a person sees counts: the log cuts a name at 40 grapheme clusters,
// however many code points each holds, an agent keeps at most keptNameLimit
// of them, and Unicode white space around a name is trimmed like blanks, as
// the activity pane does with the name it shows.
TEST(MCPAgent, NamesAreTrimmedOfUnicodeSpaceAndCutAtFortyVisibleCharacters) {
    auto repeated = [](std::string_view piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    struct Case {
        const char* what;
        std::string announced;
        std::string kept;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"combining accents", repeated("e\u0301", 45), repeated("e\u0301", 45), repeated("e\u0301", 40)},
        {"flags", repeated("\U0001F1EB\U0001F1F7", 41), repeated("\U0001F1EB\U0001F1F7", 41),
         repeated("\U0001F1EB\U0001F1F7", 40)},
        {"joined emoji", "agent " + repeated("\U0001F469\u200D\U0001F4BB", 40),
         "agent " + repeated("\U0001F469\u200D\U0001F4BB", 40),
         "agent " + repeated("\U0001F469\u200D\U0001F4BB", 34)},
        {"forty exactly", repeated("e\u0301", 40), repeated("e\u0301", 40), repeated("e\u0301", 40)},
        // Past what an agent keeps, the name is cut there, between
        // characters, before anything reads it.
        {"megabytes of accents", repeated("e\u0301", 1 << 20), repeated("e\u0301", MCPAgent::keptNameLimit),
         repeated("e\u0301", 40)},
        {"kept limit in joined emoji", "agent " + repeated("\U0001F469\u200D\U0001F4BB", 300),
         "agent " + repeated("\U0001F469\u200D\U0001F4BB", MCPAgent::keptNameLimit - 6),
         "agent " + repeated("\U0001F469\u200D\U0001F4BB", 34)},
        {"blanks at the cut", repeated("x", MCPAgent::keptNameLimit - 1) + "   tail",
         repeated("x", MCPAgent::keptNameLimit - 1), repeated("x", 40)},
        {"no-break and wide spaces", "\u00A0\u2003My Agent\u3000\u2029", "My Agent", "My Agent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectedLines logged;
        std::string reported;
        MCPAgent agent;
        ASSERT_TRUE(noteAgentName(c.announced, agent, [&](const std::string& n) { reported = n; }));
        // Compared whole but told by size: a name of megabytes fills no log.
        EXPECT_TRUE(agent.clientName() == c.kept) << agent.clientName().value_or("").size() << " bytes kept";
        EXPECT_TRUE(reported == c.kept) << reported.size() << " bytes reported";
        EXPECT_EQ(logged.lines(), std::vector<std::string>{"MCP agent connected: " + c.logged});
    }

    // Only white space, or the stdio bridge's name inside any white space,
    // names no agent.
    MCPAgent agent;
    for (const char* ignored : {"\u00A0", "\u2003\u3000", "\u00A0tolvane\u2028"}) {
        EXPECT_FALSE(noteAgentName(ignored, agent)) << '"' << ignored << '"';
    }
    EXPECT_EQ(agent.clientName(), std::nullopt);
}

TEST(MCPAgent, AgentsByClientKeyAreSharedRenewedAndDroppedWhenOld) {
    tolvane::testing::ScopedManualClock clock;
    MCPAgentMap agents;
    auto first = agentForKey(agents, "client-1");
    noteAgentName("Agent One", *first);
    first->setDeviceUDID("UDID-1");
    auto other = agentForKey(agents, "session-id");

    clock->advance(seconds(100));
    auto again = agentForKey(agents, "client-1");
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->lastUsed(), clock->monotonic());
    EXPECT_NE(other, first);

    clock->advance(seconds(86'400));
    dropAgentsUnusedSince(agents, clock->monotonic() - seconds(86'400));
    // Used exactly 86,400 seconds ago: kept; the other one is older.
    EXPECT_EQ(agents.size(), 1u);
    clock->advance(seconds(1));
    dropAgentsUnusedSince(agents, clock->monotonic() - seconds(86'400));
    EXPECT_TRUE(agents.empty());

    auto fresh = agentForKey(agents, "client-1");
    EXPECT_NE(fresh, first);
    EXPECT_EQ(fresh->clientName(), std::nullopt);
    EXPECT_EQ(fresh->deviceUDID(), std::nullopt);
    EXPECT_FALSE(fresh->listing("UDID-1").has_value());
}

TEST(MCPAgent, SharingAgentSharesMemoriesButNotState) {
    MCPAgent longLived;
    noteAgentName("someone", longLived);
    longLived.setDeviceUDID("A");

    auto cli = MCPAgent::forCommandLine(longLived, "B");
    EXPECT_EQ(cli->clientName(), "tolvane-cli");
    EXPECT_EQ(cli->deviceUDID(), "B");
    EXPECT_EQ(longLived.deviceUDID(), "A");
    EXPECT_EQ(longLived.clientName(), "someone");

    AccessibilityTree tree;
    tree.nodes.push_back({});
    cli->listed->write([&](auto& all) { all["B"] = tree; });
    ASSERT_TRUE(longLived.listing("B").has_value());
    EXPECT_EQ(longLived.listing("B")->nodes.size(), 1u);
    EXPECT_FALSE(longLived.listing("A").has_value());
}

TEST(MCPAgent, CurrentAgentAndCallBelongToTheCallAndWhatItStarts) {
    EXPECT_EQ(MCPAgent::current(), nullptr);
    EXPECT_EQ(MCPCall::current(), nullptr);
    auto agent = std::make_shared<MCPAgent>();

    // Two calls of one agent at once, each seeing its own call context; both
    // are inside their binding at the same time.
    Waiter<bool> firstInside, secondInside;
    auto run = [&](Waiter<bool>& mine, Waiter<bool>& theirs, std::string device) {
        return Task<std::optional<MCPCall::Device>>::spawn([&, device] {
            auto call = std::make_shared<MCPCall>(std::nullopt, false);
            return MCPAgent::withCurrent(agent, [&] {
                return MCPCall::withCurrent(call, [&] {
                    mine.resolve(true);
                    EXPECT_TRUE(theirs.waitFor(seconds(60)).has_value());
                    // A child task inherits both bindings.
                    auto seen = Task<std::shared_ptr<MCPCall>>::child([] {
                        EXPECT_NE(MCPAgent::current(), nullptr);
                        return MCPCall::current();
                    }).value();
                    EXPECT_EQ(seen, call);
                    noteDeviceUsed("Phone " + device, device);
                    return MCPCall::current()->device();
                });
            });
        });
    };
    auto first = run(firstInside, secondInside, "U1");
    auto second = run(secondInside, firstInside, "U2");
    EXPECT_EQ(first.value(), (MCPCall::Device{"Phone U1", "U1"}));
    EXPECT_EQ(second.value(), (MCPCall::Device{"Phone U2", "U2"}));
    // The agent keeps the first device one of its calls used.
    auto device = agent->deviceUDID();
    EXPECT_TRUE(device == "U1" || device == "U2");

    EXPECT_EQ(MCPAgent::current(), nullptr);
    // Outside any call, noting a device changes nothing and does not fail.
    noteDeviceUsed("x", "y");
    EXPECT_EQ(agent->deviceUDID(), device);
}

TEST(MCPCall, NewCallsHaveTheirOwnIdsAndNothingRecorded) {
    auto batch = Uuid::random();
    MCPCall a(batch, true), b(std::nullopt, false);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.batchID, batch);
    EXPECT_TRUE(a.wantsData);
    EXPECT_EQ(b.batchID, std::nullopt);
    EXPECT_EQ(a.device(), std::nullopt);
    EXPECT_EQ(a.structured.get(), std::nullopt);
    EXPECT_EQ(a.named.get(), std::nullopt);
}

TEST(MCPCompatibility, InitializeCleanUp) {
    struct Case {
        const char* body;
        const char* expected;  // nullptr: unchanged, byte for byte
    } cases[] = {
        // The quoted word only inside a string value.
        {R"({"method": "tools/call", "params": {"name": "x", "arguments": {"t": "\"initialize\"", "capabilities": {"experimental": 1}}}})",
         nullptr},
        // No experimental key: formatting kept as sent.
        {"{ \"id\" : 1,\n \"method\":\"initialize\", \"params\":{\"capabilities\":{ \"roots\":{} }}}", nullptr},
        {R"({"jsonrpc":"2.0", "id":1,"method":"initialize","params":{"capabilities":{"experimental":null,"roots":{}}}})",
         R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"roots":{}}}})"},
        {R"([{"id":1,"method":"initialize","params":{"capabilities":{"experimental":{"a":1}}}}, {"id":2,"method":"initialize","params":{"capabilities":{"experimental":[]}}}])",
         R"([{"id":1,"method":"initialize","params":{"capabilities":{}}},{"id":2,"method":"initialize","params":{"capabilities":{}}}])"},
        // Not JSON.
        {R"({"method":"initialize", "params": )", nullptr},
        // capabilities not an object.
        {R"({"id":1,"method":"initialize","params":{"capabilities":["experimental"]}})", nullptr},
    };
    for (const auto& c : cases) {
        auto out = MCPCompatibility::sanitizingInitialize(c.body);
        if (c.expected)
            EXPECT_EQ(json::parse(out), json::parse(c.expected)) << c.body;
        else
            EXPECT_EQ(out, c.body);
        // Nothing where the body stays as it is, else the same clean body.
        const auto sanitized = MCPCompatibility::sanitizedInitialize(c.body);
        EXPECT_EQ(sanitized.has_value(), c.expected != nullptr) << c.body;
        EXPECT_EQ(sanitized.value_or(c.body), out) << c.body;
    }
}

TEST(MCPCompatibility, InitializeRecognitionAndClientName) {
    struct Case {
        const char* body;
        bool initialize;
        std::optional<std::string> name;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":null,"method":"initialize","params":{"clientInfo":{"name":"Cursor"}}})", true, "Cursor"},
        {R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"NoId"}}})", false, "NoId"},
        {R"([{"id":1,"method":"initialize"}])", false, std::nullopt},
        {R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":7}}})", true, std::nullopt},
        {R"({"id":1,"method":"tools/list"})", false, std::nullopt},
        {"not json", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isInitializeRequest(c.body), c.initialize) << c.body;
        EXPECT_EQ(clientNameFromInitialize(c.body), c.name) << c.body;
    }
}
