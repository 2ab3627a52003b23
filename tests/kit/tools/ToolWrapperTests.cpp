#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "foundation/Task.h"
#include "mcp/MCPAgent.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolListings.h"
#include "toolfacts/ToolFacts.h"
#include "tools/ToolWrapper.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "Deadlines.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;

TEST(ToolWrapper, WhichCallsReadTheScreen) {
    struct Case {
        const char* tool;
        json arguments;
        bool reads;
    };
    const Case cases[] = {
        {"fill", json::object(), true},
        {"hide_keyboard", json::object(), true},
        {"tap", {{"x", 1}, {"y", 2}}, false},
        {"tap", {{"then", "none"}}, false},
        {"tap", {{"then", "changes"}}, true},
        {"tap", {{"then", "elements"}}, true},
        {"tap", {{"ref", "e12"}}, true},
        {"tap", {{"ref", 12}}, false},      // not a text: not a reference
        {"swipe", {{"then", true}}, false},  // not a text either
        {"take_screenshot", json::object(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        ASSERT_NE(ToolFacts::of(c.tool), nullptr);
        EXPECT_EQ(tt::readsScreen(ToolFacts::of(c.tool)->readsScreen, c.arguments), c.reads);
    }
}

TEST(ToolWrapper, BindsTheFlagForExactlyTheHandlersCallAndPassesAnswersAndErrorsThrough) {
    bool seen = false;
    auto wrapped = tt::wrap(false, [&](const json& arguments) {
        seen = tt::callReadsScreen();
        // Tasks the handler starts see the call's flag too.
        auto inherited = Task<bool>::spawn([] { return tt::callReadsScreen(); }).value();
        EXPECT_EQ(inherited, seen);
        if (arguments.contains("fail")) throw std::runtime_error("boom");
        return std::vector<MCPContent>{MCPContent::makeText("done")};
    });
    EXPECT_EQ(wrapped({{"then", "changes"}}), std::vector<MCPContent>{MCPContent::makeText("done")});
    EXPECT_TRUE(seen);
    EXPECT_FALSE(tt::callReadsScreen());
    wrapped({{"then", "none"}});
    EXPECT_FALSE(seen);
    EXPECT_THROW(wrapped({{"then", "changes"}, {"fail", true}}), std::runtime_error);
    EXPECT_FALSE(tt::callReadsScreen());
}

TEST(ToolWrapper, ConcurrentCallsEachSeeTheirOwnFlag) {
    std::atomic<int> wrong = 0;
    auto wrapped = tt::wrap(false, [&](const json& arguments) {
        const bool expected = arguments["then"] == "changes";
        for (int i = 0; i < 200; ++i) {
            if (tt::callReadsScreen() != expected) ++wrong;
            std::this_thread::yield();
        }
        return std::vector<MCPContent>{};
    });
    std::vector<Task<>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(Task<>::spawn([&, i] { wrapped({{"then", i % 2 ? "changes" : "none"}}); }));
    }
    for (auto& call : calls) tolvane::testing::waitReady(call);
    EXPECT_EQ(wrong, 0);
}

// Listings are told apart by their number of nodes.
std::optional<std::size_t> nodes(const std::optional<AccessibilityTree>& listing) {
    if (!listing) return std::nullopt;
    return listing->nodes.size();
}

TEST(ToolListings, AgentsSeeOnlyTheirOwnListingsAndViews) {
    tt::Listings listings;
    AccessibilityTree mine;
    mine.nodes.resize(2);
    AccessibilityTree shared;
    shared.nodes.resize(5);
    auto agent = std::make_shared<MCPAgent>();
    auto other = std::make_shared<MCPAgent>();

    listings.rememberListing(shared, "U1");
    MCPAgent::withCurrent(agent, [&] {
        EXPECT_EQ(nodes(listings.lastListing("U1")), std::nullopt);  // never the server-wide one
        listings.rememberListing(mine, "U1");
        EXPECT_EQ(nodes(listings.lastListing("U1")), 2u);
        EXPECT_EQ(nodes(listings.lastListing("U2")), std::nullopt);
    });
    MCPAgent::withCurrent(other, [&] { EXPECT_EQ(nodes(listings.lastListing("U1")), std::nullopt); });
    EXPECT_EQ(nodes(listings.lastListing("U1")), 5u);
    EXPECT_EQ(nodes(agent->listing("U1")), 2u);

    ViewHierarchySnapshot snapshot;
    snapshot.nodes.resize(2);
    snapshot.nodes[0].className = "UIWindow";
    snapshot.nodes[1].className = "UILabel";
    for (auto& node : snapshot.nodes) node.image = std::make_shared<const ViewImage>();
    MCPAgent::withCurrent(agent, [&] { listings.rememberView(snapshot, "U1"); });
    EXPECT_EQ(listings.lastView("U1"), nullptr);
    auto kept = MCPAgent::withCurrent(agent, [&] { return listings.lastView("U1"); });
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->hasPictures());
    ASSERT_EQ(kept->nodes.size(), 2u);
    EXPECT_EQ(kept->nodes[1].className, "UILabel");
    EXPECT_TRUE(snapshot.hasPictures());  // the caller's own copy keeps them
}

TEST(ToolListings, KnownForegroundNeedsTheSameProcessAndName) {
    tt::Listings listings;
    listings.rememberForeground(40, "Notes", "U1", tt::ForegroundApp::springBoard());
    EXPECT_EQ(listings.knownForeground(40, "Notes", "U1"), tt::ForegroundApp::springBoard());
    EXPECT_EQ(listings.knownForeground(40, "Maps", "U1"), std::nullopt);
    EXPECT_EQ(listings.knownForeground(41, "Notes", "U1"), std::nullopt);
    EXPECT_EQ(listings.knownForeground(40, "Notes", "U2"), std::nullopt);
    // Shared by every agent.
    EXPECT_EQ(MCPAgent::withCurrent(std::make_shared<MCPAgent>(),
                                    [&] { return listings.knownForeground(40, "Notes", "U1"); }),
              tt::ForegroundApp::springBoard());
}
