// The screen after an action over a scripted engine: nothing for "none",
// the changes while the caller's refs hold, the whole listing otherwise,
// and a note when the screen can't be read.
#include "screentools/ScreenAfter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "screentools/ElementTargets.h"
#include "media/RGBAImage.h"
#include "support/PictureOnlySurface.h"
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
        const auto listing = listings.lastListing(device.udid.text());
        return listing ? std::optional(listing->generation) : std::nullopt;
    }
    std::string hashNow() const { return now.screenHash({390, 844}); }

    DeviceRecord device{"AFTER-UDID", "Desk Phone"};
    testing::ScriptedEngine engine{device};
    tt::Listings listings;
    AccessibilityTree now = settingsReading(2);
};

TEST_F(ScreenAfter, NoneAnswersNothingAndKeepsTheListing) {
    listings.rememberListing(settingsReading(1), device.udid.text());
    EXPECT_TRUE(after(json::object()).empty());
    EXPECT_TRUE(after({{"then", "none"}}).empty());
    EXPECT_EQ(listedGeneration(), 1u);
}

TEST_F(ScreenAfter, ChangesWhileRefsHoldAndRemembersTheNewReading) {
    listings.rememberListing(settingsReading(1), device.udid.text());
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
        if (c.earlier) caseListings.rememberListing(*c.earlier, device.udid.text());
        now = settingsReading(5);
        const auto pieces = tt::screenAfter(tt::ScreenAfterArgument{c.then}, device, engine, caseListings);
        ASSERT_EQ(pieces.size(), 1u);
        const auto& text = pieces[0].text;
        EXPECT_EQ(text.substr(0, text.find('\n')), header + hashNow());
        EXPECT_NE(text.find("\n  e3 Switch \"Wi-Fi\" off (20,100,350,44)"), std::string::npos) << text;
        EXPECT_EQ(caseListings.lastListing(device.udid.text())->generation, 5u);
    }
}

TEST_F(ScreenAfter, AScreenThatCantBeReadIsANoteAndTheListingStays) {
    listings.rememberListing(settingsReading(1), device.udid.text());
    engine.tree = []() -> AccessibilityTree { throw TolvaneError("The accessibility reader stopped."); };
    EXPECT_EQ(after({{"then", "changes"}}),
              (std::vector<std::string>{
                  "Screen after: not available (The accessibility reader stopped.). Call list_elements."}));
    EXPECT_EQ(listedGeneration(), 1u);
}

// A reading with one list that the device describes without its rows
// (or, with `rows`, with them), on a 390×844 screen.
AccessibilityTree rowsReading(bool rows) {
    std::vector<Node> nodes{afterNode("StaticText", "Rows", Rect(20, 60, 350, 30)),
                            afterNode("CollectionView", "rows", Rect(0, 100, 390, 700))};
    if (rows)
        for (int i = 0; i < 3; ++i) nodes.push_back(afterNode("Cell", "Row " + std::to_string(i), Rect(0, 100 + 44 * i, 390, 44)));
    return testing::appTree(std::move(nodes), 9, "Rows");
}

// The screen at one pixel a point: white, with a dark band 20 points high
// at each of the given heights.
std::shared_ptr<const RGBAImage> bandedPicture(const std::vector<int>& bands) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 390;
    picture->height = 844;
    picture->pixels.assign(picture->bytesPerRow() * 844, 255);
    for (int top : bands)
        for (int y = top; y < top + 20; ++y)
            for (int x = 0; x < 390; ++x)
                for (int c = 0; c < 3; ++c) picture->pixels[picture->bytesPerRow() * y + x * 4 + c] = 30;
    return picture;
}

// Where the device doesn't describe a list's rows, the picture tells
// whether what the list shows changed: inside the list only (a clock above
// it doesn't count), and only from a picture taken before the action;
// without one the answer says it can't tell. A list whose rows the device
// describes is judged by them.
TEST(ScreenAfterPicture, AListWithoutItsRowsIsJudgedByThePicture) {
    class PictureEngine : public testing::ScriptedEngine {
    public:
        using ScriptedEngine::ScriptedEngine;
        std::shared_ptr<MirrorSurface> surface() const override { return pictures; }
        std::shared_ptr<testing::StillPictureSurface> pictures = std::make_shared<testing::StillPictureSurface>();
    };
    const DeviceRecord device{"PICTURE-UDID", "Desk Phone"};
    const std::string listed = "e3 CollectionView \"rows\" scrollable (0,100,390,700)";
    const std::string changed = "~ " + listed + " (what it shows changed, by the picture: the device doesn't describe "
                                "it; take a screenshot to see it)";
    const std::string untold = "? " + listed + " (the device doesn't describe what it shows, so a change in it can't "
                               "be told here: take a screenshot to see it)";
    struct Case {
        const char* name;
        bool rows;
        std::vector<int> before, after;  // bands; none before: no picture taken
        bool pictureTaken;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"the list scrolled", false, {200, 400}, {150, 350}, true, {changed, "1 more unchanged."}},
        {"the list stayed", false, {200, 400}, {200, 400}, true, {"Nothing changed on screen.", "2 more unchanged."}},
        // Either side of the line, a hundredth of the list: a band moved 4
        // points changes 3,120 of its 273,000 pixels, one moved 3 points 2,340.
        {"a band moved a little more than a hundredth", false, {200}, {204}, true, {changed, "1 more unchanged."}},
        {"a band moved a little less than a hundredth", false, {200}, {203}, true,
         {"Nothing changed on screen.", "2 more unchanged."}},
        {"only above the list", false, {20, 200}, {40, 200}, true, {"Nothing changed on screen.", "2 more unchanged."}},
        {"a row of the list described", true, {200}, {150}, false, {"Nothing changed on screen.", "5 more unchanged."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureEngine engine{device};
        const auto tree = rowsReading(c.rows);
        engine.tree = [tree] { return tree; };
        tt::Listings listings;
        listings.rememberListing(tree, device.udid.text());
        engine.pictures->picture = bandedPicture(c.before);
        const auto then = tt::ScreenAfterArgument::read({{"then", "changes"}});
        const auto before = tt::pictureBefore(then, device, engine, listings);
        EXPECT_EQ(before != nullptr, c.pictureTaken);
        EXPECT_EQ(tt::pictureBefore(tt::ScreenAfterArgument::read({{"then", "elements"}}), device, engine, listings),
                  nullptr)
            << "only changes are judged by a picture";
        engine.pictures->picture = bandedPicture(c.after);
        const auto pieces = tt::screenAfter(then, device, engine, listings, before);
        ASSERT_EQ(pieces.size(), 1u);
        const auto& text = pieces[0].text;
        std::string expected = "Screen after (screen " + tree.screenHash({390, 844}) + "; your refs still hold):";
        for (const auto& line : c.lines) expected += "\n" + line;
        EXPECT_EQ(text, expected);
    }

    // Without a picture from before, a change there can't be told.
    PictureEngine engine{device};
    const auto tree = rowsReading(false);
    engine.tree = [tree] { return tree; };
    engine.pictures->picture = bandedPicture({150});
    tt::Listings listings;
    listings.rememberListing(tree, device.udid.text());
    const auto pieces = tt::screenAfter(tt::ScreenAfterArgument::read({{"then", "changes"}}), device, engine, listings);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_NE(pieces[0].text.find("\n" + untold + "\n2 more unchanged."), std::string::npos) << pieces[0].text;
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
    listings.rememberListing(tree, device.udid.text());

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
