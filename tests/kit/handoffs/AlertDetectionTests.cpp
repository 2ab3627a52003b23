/*
 * Builds small accessibility trees by hand and checks what alertOnScreen reads from them: whether
 * an alert is showing, its title, and its buttons with the points to tap. With an Alert element,
 * the buttons are those that lead to it through their parent links. Without one, a system text
 * together with a few buttons can count as an alert, provided little else of the system is
 * visible. Parents are given as node indexes, so the order in which a test adds nodes matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "handoffs/AlertDetection.h"

using namespace tolvane;
namespace tt = tolvane::TolvaneTools;
using Node = AccessibilityTree::Node;

namespace {

// The size used by alert() unless a test passes another, and the frame of the application node.
constexpr double screenWidth = 390;
constexpr double screenHeight = 844;

// A tree built node by node; every node is enabled unless a test says not.
struct Screen {
    AccessibilityTree tree;

    // Returns a reference into the vector, which the next add may invalidate. Callers therefore
    // copy the index, or change the node before adding another.
    Node& add(std::string type, std::optional<std::string> label, std::optional<Rect> frame,
              std::optional<std::int64_t> parent = std::nullopt) {
        Node node;
        // The index equals the node's position in the tree, which is what lets it serve as a
        // parent link.
        node.index = static_cast<std::int64_t>(tree.nodes.size());
        node.type = std::move(type);
        node.label = std::move(label);
        node.frame = frame;
        node.parent = parent;
        node.isEnabled = true;
        tree.nodes.push_back(node);
        return tree.nodes.back();
    }
    Node& app(std::string name) {
        auto& node = add("Application", std::move(name), Rect(0, 0, screenWidth, screenHeight));
        // Marks the node as belonging to an app's process. Nodes made by add alone carry no
        // process id, which is how the tests stand in for the system's own elements.
        node.pid = 4242;
        return node;
    }

    tt::AlertOnScreen alert(double width = screenWidth, double height = screenHeight) const {
        return tt::alertOnScreen(tree, width, height);
    }
};

// Keeps the order in which the buttons were found, so the comparisons check the order too.
std::vector<std::string> labels(const tt::AlertOnScreen& found) {
    std::vector<std::string> result;
    for (const auto& button : found.buttons) result.push_back(button.label);
    return result;
}

// A location prompt over an app: the alert with its title, its message and
// three buttons, two of them inside a container that lies off the screen.
Screen permissionAlert() {
    Screen s;
    const auto app = s.app("Maps").index;
    s.add("Button", "Back", Rect(8, 50, 60, 44), app);
    const auto alert = s.add("Alert", "Allow “Maps” to use your location?", Rect(60, 300, 270, 240)).index;
    s.add("StaticText", "Your location is used to show nearby places.", Rect(76, 340, 238, 40), alert);
    s.add("Button", "Allow Once", Rect(60, 400, 270, 44), alert);
    // Its two buttons reach the alert in two steps, through this group. They must be found
    // although the group's own frame is off the screen.
    const auto group = s.add("Other", std::nullopt, Rect(-500, -500, 10, 10), alert).index;
    s.add("Button", "Allow While Using App", Rect(60, 444, 270, 44), group);
    s.add("Button", "Don’t Allow", Rect(60, 488, 270, 44), group);
    return s;
}

// An action sheet the system draws without an alert element.
Screen sheet(int buttons) {
    Screen s;
    s.app("Photos");
    // This is node 1, after the application at 0 and before the buttons. Tests change it by that
    // position.
    s.add("StaticText", "Delete 3 photos?", Rect(20, 600, 350, 30));
    // Buttons are stacked 40 points apart from 640, so even a fifth one ends at 840, still inside
    // the height of 844.
    for (int i = 0; i < buttons; ++i)
        s.add("Button", "Choice " + std::to_string(i + 1), Rect(20, 640 + 40.0 * i, 350, 40));
    return s;
}

}  // namespace

TEST(AlertOnScreen, APermissionAlertListsOnlyTheButtonsInsideIt) {
    const auto found = permissionAlert().alert();
    EXPECT_TRUE(found.isAlert);
    EXPECT_EQ(found.title, "Allow “Maps” to use your location?");
    // "Back" is absent because its parent is the app, not the alert.
    ASSERT_EQ(labels(found),
              (std::vector<std::string>{"Allow Once", "Allow While Using App", "Don’t Allow"}));
    // The middle of the frame: 60 + 270 / 2 = 195 and 400 + 44 / 2 = 422. The third button is 88
    // points lower, at 510.
    EXPECT_EQ(found.buttons[0].point, (Point{195, 422}));
    EXPECT_EQ(found.buttons[2].point, (Point{195, 510}));
}

TEST(AlertOnScreen, AnAlertElementMakesAnAlertEvenWithoutButtonsOrTitle) {
    Screen s;
    s.app("Settings");
    s.add("Alert", std::nullopt, Rect(60, 300, 270, 200));
    // Enabled, labelled and on the screen, but with no link to the alert, so it must not be
    // listed.
    s.add("Button", "Elsewhere", Rect(0, 0, 100, 44));
    const auto found = s.alert();
    EXPECT_TRUE(found.isAlert);
    EXPECT_FALSE(found.title.has_value());
    EXPECT_TRUE(found.buttons.empty());
}

TEST(AlertOnScreen, OfTwoAlertsTheLaterOneCounts) {
    Screen s;
    const auto first = s.add("Alert", "Update available", Rect(60, 200, 270, 200)).index;
    s.add("Button", "Later", Rect(60, 350, 135, 44), first);
    const auto second = s.add("Alert", "Allow notifications?", Rect(60, 300, 270, 200)).index;
    s.add("Button", "Allow", Rect(60, 450, 135, 44), second);
    // Both alerts have a button, so the result shows that title and buttons come from the same,
    // later one.
    const auto found = s.alert();
    EXPECT_EQ(found.title, "Allow notifications?");
    EXPECT_EQ(labels(found), std::vector<std::string>{"Allow"});
}

TEST(AlertOnScreen, WithoutAnAlertElementAFewSystemTextsAndButtonsMakeOne) {
    struct Case {
        const char* name;
        Screen screen;
        bool isAlert;
        std::size_t buttons;
    };
    // The sheet has one text and two buttons of the system's. Eight more nodes make eleven, which
    // is too many for an alert.
    auto crowded = sheet(2);
    for (int i = 0; i < 8; ++i) crowded.add("Other", std::nullopt, Rect(0, 100 + i, 10, 1));
    // The same eight nodes, but from y 900 on, below the screen's 844, so they are not counted.
    auto crowdedOffScreen = sheet(2);
    for (int i = 0; i < 8; ++i) crowdedOffScreen.add("Other", std::nullopt, Rect(0, 900 + i, 10, 1));
    auto noText = sheet(2);
    noText.tree.nodes[1].type = "Other";
    const std::vector<Case> cases = {
        {"two buttons", sheet(2), true, 2},
        {"one button", sheet(1), true, 1},
        {"four buttons", sheet(4), true, 4},
        {"five buttons", sheet(5), false, 5},
        {"no buttons", sheet(0), false, 0},
        {"eleven visible system nodes", crowded, false, 2},
        {"eight more nodes off the screen", crowdedOffScreen, true, 2},
        {"no static text", noText, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = c.screen.alert();
        EXPECT_EQ(found.isAlert, c.isAlert);
        // Buttons are returned even when no alert is found, five of them in the five-button case,
        // so their presence alone says nothing about an alert.
        EXPECT_EQ(found.buttons.size(), c.buttons);
        if (c.isAlert) {
            EXPECT_EQ(found.title, "Delete 3 photos?");
        } else {
            EXPECT_FALSE(found.title.has_value());
        }
    }

    auto untitled = sheet(2);
    // The text still counts towards recognising the alert without its label; just the title is
    // lost.
    untitled.tree.nodes[1].label.reset();
    const auto found = untitled.alert();
    EXPECT_TRUE(found.isAlert);
    EXPECT_FALSE(found.title.has_value());
}

TEST(AlertOnScreen, AnOrdinaryAppScreenIsNoAlert) {
    Screen s;
    const auto app = s.app("Mail").index;
    s.add("NavigationBar", "Inbox", Rect(0, 44, 390, 52), app);
    for (int i = 0; i < 10; ++i)
        s.add("StaticText", "Message " + std::to_string(i), Rect(16, 100 + 60.0 * i, 358, 56), app);
    s.add("Button", "Compose", Rect(330, 790, 44, 44), app);
    const auto found = s.alert();
    EXPECT_FALSE(found.isAlert);
    EXPECT_FALSE(found.title.has_value());
    EXPECT_EQ(labels(found), std::vector<std::string>{"Compose"});
}

TEST(AlertOnScreen, WhichButtonsCountAndWhereToTapThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Screen s;
    const auto alert = s.add("Alert", "Sign in", Rect(0, 0, 390, 844)).index;
    // Each call below sets a field on the returned node within the same statement, before another
    // add can move it.
    auto button = [&](std::optional<std::string> label, std::optional<Rect> frame) -> Node& {
        return s.add("Button", std::move(label), frame, alert);
    };
    // This button and the next three must be left out: disabled, empty label, no label, and
    // neither a frame nor a point to tap.
    button("Disabled", Rect(0, 0, 100, 40)).isEnabled = false;
    button("", Rect(0, 40, 100, 40));
    button(std::nullopt, Rect(0, 80, 100, 40));
    button("Nowhere", std::nullopt);
    button("Centre", Rect(0, 120, 100, 40));
    button("Own point", Rect(0, 160, 100, 40)).activationPoint = Point{10, 170};
    // The frame ends at x 100, so this point lies half a point outside and is still accepted.
    button("Point on the grown edge", Rect(0, 200, 100, 40)).activationPoint = Point{100.5, 239.5};
    // Fifty points beyond the right edge: the point is dropped and the frame's centre (50, 260) is
    // used.
    button("Point beside it", Rect(0, 240, 100, 40)).activationPoint = Point{150, 260};
    button("Point not finite", Rect(0, 280, 100, 40)).activationPoint = Point{nan, 300};
    // Without a frame there is nothing to check the point against, so it is taken as it is.
    button("Point only", std::nullopt).activationPoint = Point{42, 700};
    auto& trait = s.add("Other", "By trait", Rect(200, 0, 100, 40), alert);
    // A node of another type counts as a button when its traits say so.
    trait.traits = {"Button"};
    s.add("Other", "Not a button", Rect(200, 40, 100, 40), alert);

    const auto found = s.alert();
    const std::vector<tt::AlertButton> expected = {
        {"Centre", {50, 140}},
        {"Own point", {10, 170}},
        {"Point on the grown edge", {100.5, 239.5}},
        {"Point beside it", {50, 260}},
        {"Point not finite", {50, 300}},
        {"Point only", {42, 700}},
        {"By trait", {250, 20}},
    };
    EXPECT_EQ(found.buttons, expected);
}

TEST(AlertOnScreen, SystemElementsOffTheScreenAreIgnored) {
    Screen s;
    s.add("StaticText", "Turn on Bluetooth?", Rect(20, 300, 350, 30));
    s.add("Button", "Wholly outside", Rect(400, 400, 100, 40));
    s.add("Button", "Touching the edge", Rect(390, 450, 100, 40));
    // Shows half a point and is dropped, while the next one shows two points and is kept.
    s.add("Button", "Half a point on", Rect(389.5, 500, 100, 40));
    s.add("Button", "Two points on", Rect(388, 550, 100, 40));
    // Half a point wide but wholly visible, so it stays. The next one is as thin, shows just half
    // of that, and is dropped.
    s.add("Button", "Thin", Rect(100, 600, 0.5, 40));
    s.add("Button", "Thin, half off", Rect(-0.25, 650, 0.5, 40));
    s.add("Button", "Flat", Rect(100, 700, 100, 0));
    s.add("Alert", "Hidden alert", Rect(0, 900, 390, 200));
    auto& owned = s.add("Button", "Owned by an app", Rect(400, 750, 100, 40));
    // Starts at x 400, outside the screen, yet is kept: the process id exempts it from the check
    // that drops "Wholly outside".
    owned.pid = 4242;
    s.add("Button", "Frameless", std::nullopt).activationPoint = Point{5, 5};

    const auto found = s.alert();
    EXPECT_EQ(labels(found),
              (std::vector<std::string>{"Two points on", "Thin", "Owned by an app", "Frameless"}));
    // The alert element lies off the screen; one text and four buttons remain.
    EXPECT_TRUE(found.isAlert);
    EXPECT_EQ(found.title, "Turn on Bluetooth?");

    // Without a screen size nothing is off the screen.
    for (auto [width, height] : {std::pair{0.0, 844.0}, std::pair{390.0, 0.0}}) {
        // One side of zero is enough to switch the check off. The alert element then counts and
        // takes precedence over the loose text, which changes the title.
        const auto all = s.alert(width, height);
        EXPECT_TRUE(all.isAlert);
        EXPECT_EQ(all.title, "Hidden alert");
        EXPECT_TRUE(all.buttons.empty());  // none of them lies inside it
    }
}

TEST(AlertOnScreen, ButtonsWhoseParentLinksLeadNowhereAreNotInsideTheAlert) {
    Screen s;
    const auto alert = s.add("Alert", "Confirm", Rect(60, 300, 270, 200)).index;
    // There is no node 99, so the search for the alert has to end there without reading past the
    // tree.
    s.add("Button", "Lost parent", Rect(60, 320, 270, 40), 99);
    s.add("Button", "Negative parent", Rect(60, 360, 270, 40), -1);
    // Two containers that name each other as parent.
    s.add("Other", std::nullopt, Rect(60, 400, 10, 10), 4);
    // This is node 4 and names 3, while node 3 above already names 4. The numbers depend on the
    // four nodes added before, so adding one earlier breaks the loop.
    s.add("Other", std::nullopt, Rect(60, 410, 10, 10), 3);
    // Going up from here runs 3, 4, 3 and so on, so the search must notice that it is not getting
    // anywhere. Otherwise the test would not end.
    s.add("Button", "In a loop", Rect(60, 420, 270, 40), 3);
    s.add("Button", "OK", Rect(60, 460, 270, 40), alert);
    EXPECT_EQ(labels(s.alert()), std::vector<std::string>{"OK"});
}
