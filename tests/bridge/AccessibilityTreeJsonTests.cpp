#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "AccessibilityDump.h"
#include "AccessibilityTreeJson.h"

namespace tolvane::bridge::ax {
namespace {

std::string nodeText(const Node& node) {
    Tree tree;
    tree.nodes.push_back(node);
    auto document = nlohmann::json::parse(treeJson(tree));
    return document["nodes"][0].dump();
}

std::string roleOf(const Node& node) { return nlohmann::json::parse(nodeText(node))["y"].get<std::string>(); }

TEST(AccessibilityTreeJson, WritesANodeWithItsShortKeysInOrder) {
    Node node;
    node.objectId = 4711;
    node.depth = 2;
    node.parent = 1;
    node.elementType = 9;
    node.label = "Continue";
    node.identifier = "next";
    node.frame = std::array<double, 4>{20, 400, 350, 44.5};
    node.activationPoint = std::array<double, 2>{195, 422.25};
    node.traits = 1;
    Tree tree;
    tree.full = true;
    tree.nodes.push_back(node);
    EXPECT_EQ(treeJson(tree),
              R"({"full":true,"nodes":[{"c":[195,422.3],"d":2,"f":[20,400,350,44.5],"id":"next","l":"Continue",)"
              R"("o":"4711","p":1,"t":["Button"],"y":"Button"}]})");
}

TEST(AccessibilityTreeJson, WritesEveryFieldUnderItsKey) {
    Node node;
    node.objectId = std::numeric_limits<std::uint64_t>::max();
    node.attribute6Text = "b";
    node.enabled = false;
    node.attribute26Flag = true;
    node.focused = true;
    node.hint = "h";
    node.headingLevel = 2;
    node.placeholder = "ph";
    node.pid = 812;
    node.selected = true;
    node.url = "u";
    node.value = "v";
    node.attribute119Flag = false;
    node.traitNames = {"Custom"};
    node.traits = 2;
    EXPECT_EQ(nodeText(node),
              R"({"b":"b","d":0,"e":0,"el":1,"fo":1,"h":"h","hl":2,"o":"18446744073709551615","p":-1,"ph":"ph",)"
              R"("pid":812,"s":1,"t":["Custom"],"u":"u","v":"v","x":0,"y":"Application"})");
}

TEST(AccessibilityTreeJson, TheDocumentNamesOrientationAndTruncationOnlyWhenThere) {
    Tree tree;
    EXPECT_EQ(treeJson(tree), R"({"full":false,"nodes":[]})");
    tree.truncated = 3;
    tree.orientation = 1;
    EXPECT_EQ(treeJson(tree), R"({"full":false,"nodes":[],"orientation":1,"truncated":3})");
}

TEST(AccessibilityTreeJson, TheRoleComesFromTheTypeThenTheTraits) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> type;
        std::optional<std::uint64_t> traits;
        std::optional<std::int64_t> kind;
        bool pid;
        const char* role;
    };
    const std::uint64_t bit = 1;
    const Case cases[] = {
        {"a pid over a type", 9, std::nullopt, std::nullopt, true, "Application"},
        {"Other falls to the traits", 1, bit << 1, std::nullopt, false, "Link"},
        {"Any falls to the traits", 0, bit << 0, std::nullopt, false, "Button"},
        {"type 83 is unknown", 83, std::nullopt, std::nullopt, false, "Other"},
        {"type -1 is unknown", -1, std::nullopt, std::nullopt, false, "Other"},
        {"StaticText whatever the traits", 48, bit << 0, std::nullopt, false, "StaticText"},
        {"StatusItem", 82, std::nullopt, std::nullopt, false, "StatusItem"},
        {"Button and Link", std::nullopt, bit | (bit << 1), std::nullopt, false, "Link"},
        {"Key before SearchField", std::nullopt, (bit << 5) | (bit << 10), std::nullopt, false, "Key"},
        {"Header alone", std::nullopt, bit << 16, std::nullopt, false, "StaticText"},
        {"text entry", std::nullopt, bit << 18, std::nullopt, false, "TextField"},
        {"Toggle", std::nullopt, bit << 53, std::nullopt, false, "Switch"},
        {"Adjustable", std::nullopt, bit << 12, std::nullopt, false, "Adjustable"},
        {"Image", std::nullopt, bit << 2, std::nullopt, false, "Image"},
        {"control kind 13", std::nullopt, std::nullopt, 13, false, "Adjustable"},
        {"control kind before Tab Bar", std::nullopt, bit << 15, 13, false, "Adjustable"},
        {"unlisted kind, Tab Bar", std::nullopt, bit << 15, 4, false, "TabBar"},
        {"kind 15", std::nullopt, std::nullopt, 15, false, "TextField"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, false, "Other"},
    };
    for (const auto& c : cases) {
        Node node;
        node.elementType = c.type;
        node.traits = c.traits;
        node.controlKind = c.kind;
        if (c.pid) node.pid = 1;
        EXPECT_EQ(roleOf(node), c.role) << c.name;
    }
}

TEST(AccessibilityTreeJson, TraitsGiveNamesAndTheDisabledAndSelectedFlags) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> traits;
        std::vector<std::string> stored;
        std::optional<bool> enabled;
        std::optional<bool> selected;
        std::string json;  // the keys besides d, o, p, y
    };
    const std::uint64_t bit = 1;
    const Case cases[] = {
        {"named bits in table order", (bit << 53) | (bit << 17) | (bit << 0), {}, std::nullopt, std::nullopt,
         R"("t":["Button","Supports Zoom","Toggle"])"},
        {"unnamed bit 18 adds nothing", bit << 18, {}, std::nullopt, std::nullopt, ""},
        {"stored names win", bit << 1, {"Button"}, std::nullopt, std::nullopt, R"("t":["Button"])"},
        {"enabled but bit 8", bit << 8, {}, true, std::nullopt, R"("e":0,"t":["Not Enabled"])"},
        {"disabled", std::nullopt, {}, false, std::nullopt, R"("e":0)"},
        {"enabled", std::nullopt, {}, true, std::nullopt, ""},
        {"not selected but bit 3", bit << 3, {}, std::nullopt, false, R"("s":1,"t":["Selected"])"},
    };
    for (const auto& c : cases) {
        Node node;
        node.traits = c.traits;
        node.traitNames = c.stored;
        node.enabled = c.enabled;
        node.selected = c.selected;
        auto written = nlohmann::json::parse(nodeText(node));
        for (const char* key : {"d", "o", "p", "y"}) written.erase(key);
        std::string text = written.dump();
        EXPECT_EQ(text.substr(1, text.size() - 2), c.json) << c.name;
    }
    EXPECT_TRUE(has(1, "Button"));
    EXPECT_TRUE(has(std::uint64_t{1} << 53, "Toggle"));
    EXPECT_FALSE(has(std::uint64_t{1} << 7, "Summary Element"));
    EXPECT_FALSE(has(~std::uint64_t{0}, "Bogus"));
}

TEST(AccessibilityTreeJson, CoordinatesHaveOneDecimal) {
    Node node;
    node.frame = std::array<double, 4>{0.05, 0.04, 100.25, 20};
    node.activationPoint = std::array<double, 2>{-0.05, 3};
    auto written = nlohmann::json::parse(nodeText(node));
    EXPECT_EQ(written["f"].dump(), "[0.1,0,100.3,20]");
    EXPECT_EQ(written["c"].dump(), "[-0.1,3]");
    node.frame = std::array<double, 4>{195.04, -0.04, 422.25, 999999.99};
    EXPECT_EQ(nlohmann::json::parse(nodeText(node))["f"].dump(), "[195,0,422.3,1000000]");
}

}  // namespace
}  // namespace tolvane::bridge::ax
