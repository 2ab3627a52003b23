// The screen after an action over a scripted engine: nothing for "none",
// the changes while the caller's refs hold, the whole listing otherwise,
// and a note when the screen can't be read.
#include "screentools/ScreenAfter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "screentools/ElementTargets.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolListings.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Node = AccessibilityTree::Node;
namespace tt = TolvaneTools;

Node afterNode(std::string type, std::string label, Rect frame, std::optional<std::string> value = std::nullopt) {
    auto node = testing::elementNode(label, std::move(type), label, frame);
    node.value = std::move(value);
    return node;
}

// The settings screen of the app: a title, a switch and ten rows.
AccessibilityTree settingsReading(std::uint64_t generation, const std::string& wifi = "0") {
    std::vector<Node> nodes{afterNode("StaticText", "General", Rect(20, 60, 350, 30)),
                            afterNode("Switch", "Wi-Fi", Rect(20, 100, 350, 44), wifi)};
    for (int i = 0; i < 10; ++i)
        nodes.push_back(afterNode("Cell", "Row " + std::to_string(i), Rect(0, 160 + 44 * i, 390, 44)));
    auto tree = testing::appTree(std::move(nodes), 9, "Settings");
    tree.generation = generation;
    return tree;
}

class ScreenAfter : public ::testing::Test {
protected:
    void SetUp() override {
        engine.tree = [this] { return now; };
    }
    std::vector<std::string> after(const json& arguments) {
        std::vector<std::string> texts;
        for (const auto& piece : tt::screenAfter(tt::ScreenAfterArgument::read(arguments), device, engine, listings)) texts.push_back(piece.text);
        return texts;
    }
    std::optional<std::uint64_t> listedGeneration() const {
        const auto listing = listings.lastListing(device.udid);
        return listing ? std::optional(listing->generation) : std::nullopt;
    }
    std::string hashNow() const { return now.screenHash({390, 844}); }

    DeviceRecord device{"AFTER-UDID", "Desk Phone"};
    testing::ScriptedEngine engine{device};
    tt::Listings listings;
    AccessibilityTree now = settingsReading(2);
};

TEST_F(ScreenAfter, NoneAnswersNothingAndKeepsTheListing) {
    listings.rememberListing(settingsReading(1), device.udid);
    EXPECT_TRUE(after(json::object()).empty());
    EXPECT_TRUE(after({{"then", "none"}}).empty());
    EXPECT_EQ(listedGeneration(), 1u);
}

TEST_F(ScreenAfter, ChangesWhileRefsHoldAndRemembersTheNewReading) {
    listings.rememberListing(settingsReading(1), device.udid);
    now = settingsReading(2, "1");
    EXPECT_EQ(after({{"then", "changes"}}),
              (std::vector<std::string>{"Screen after (screen " + hashNow() + "; your refs still hold):\n"
                                        "~ e3 Switch \"Wi-Fi\" on (20,100,350,44) (was off)\n"
                                        "11 more unchanged."}));
    EXPECT_EQ(listedGeneration(), 2u);

    // Against the new reading nothing changed; a stale one says so.
    now.generation = 3;
    now.isLikelyStale = true;
    EXPECT_EQ(after({{"then", "changes"}}),
              (std::vector<std::string>{"Screen after (screen " + hashNow() +
                                        "; your refs still hold): The device was still describing the change: it may "
                                        "be out of date.\nNothing changed on screen.\n12 more unchanged."}));
    now.isLikelyStale = false;
    now.isCovered = true;
    const auto covered = after({{"then", "changes"}});
    ASSERT_EQ(covered.size(), 1u);
    EXPECT_EQ(covered[0].substr(0, covered[0].find('\n')),
              "Screen after (screen " + hashNow() +
                  "; your refs still hold): The picture shows none of these elements: something is drawn over them "
                  "(the app's launch logo or a loading screen?), and a tap would land on that.");
}

TEST_F(ScreenAfter, TheWholeListingWhenRefsDontHold) {
    const std::string header = "Screen after (refs are new: use these): Settings — accessibility tree, 390x844 points, screen ";
    struct Case {
        std::string name;
        std::optional<AccessibilityTree> earlier;
        std::string then;
    };
    auto shifted = settingsReading(2);
    shifted.nodes.insert(shifted.nodes.begin() + 1, afterNode("Button", "Back", Rect(0, 20, 60, 30)));
    for (std::size_t i = 0; i < shifted.nodes.size(); ++i) shifted.nodes[i].index = static_cast<std::int64_t>(i);
    auto otherApp = settingsReading(2);
    otherApp.nodes[0].pid = 10;
    const std::vector<Case> cases{
        {"no earlier listing", std::nullopt, "changes"},
        {"elements asked for", settingsReading(1), "elements"},
        {"an element inserted before others", shifted, "changes"},
        {"another app", otherApp, "changes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::Listings caseListings;
        if (c.earlier) caseListings.rememberListing(*c.earlier, device.udid);
        now = settingsReading(5);
        const auto pieces = tt::screenAfter(tt::ScreenAfterArgument{c.then}, device, engine, caseListings);
        ASSERT_EQ(pieces.size(), 1u);
        const auto& text = pieces[0].text;
        EXPECT_EQ(text.substr(0, text.find('\n')), header + hashNow());
        EXPECT_NE(text.find("\n  e3 Switch \"Wi-Fi\" off (20,100,350,44)"), std::string::npos) << text;
        EXPECT_EQ(caseListings.lastListing(device.udid)->generation, 5u);
    }
}

TEST_F(ScreenAfter, AScreenThatCantBeReadIsANoteAndTheListingStays) {
    listings.rememberListing(settingsReading(1), device.udid);
    engine.tree = []() -> AccessibilityTree { throw TolvaneError("The accessibility reader stopped."); };
    EXPECT_EQ(after({{"then", "changes"}}),
              (std::vector<std::string>{
                  "Screen after: not available (The accessibility reader stopped.). Call list_elements."}));
    EXPECT_EQ(listedGeneration(), 1u);
}

TEST_F(ScreenAfter, ARefBecomesThePointOfItsElement) {
    class TallEngine : public testing::ScriptedEngine {
    public:
        using ScriptedEngine::ScriptedEngine;
        Size screenSize() override { return {402, 874}; }
    };
    TallEngine tall{device};
    const auto tree = testing::appTree({afterNode("StaticText", "General", Rect(20, 60, 350, 30)),
                                        afterNode("Button", "Save", Rect(151, 196.5, 100, 44))},
                                       9, "Settings", {402, 874});
    tall.tree = [tree] { return tree; };
    listings.rememberListing(tree, device.udid);

    const json arguments{{"ref", "e3"}, {"direction", "down"}};
    // The ref's point over any x/y, else the call's own.
    struct Case {
        json arguments;
        std::optional<double> x, y;
    };
    const std::vector<Case> cases = {
        {arguments, 201.0, 218.5},
        {{{"ref", "e3"}, {"x", 5}, {"y", 7}}, 201.0, 218.5},
        {{{"x", 5}, {"y", 7.5}}, 5.0, 7.5},
        {{{"y", 7.5}}, std::nullopt, 7.5},
        {json::object(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const auto point = tt::pointOfTarget(tt::TargetArguments::read(c.arguments), device, tall, listings);
        EXPECT_EQ(point.x, c.x);
        EXPECT_EQ(point.y, c.y);
    }
}

}  // namespace
}  // namespace tolvane
