// UI Automator XML turned into element trees: small dumps, each showing one
// rule, and hostile documents that must be refused or read cleanly.
#include <gtest/gtest.h>

#include <regex>

#include "TestSupport.h"
#include "android/UIAutomatorTree.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
namespace UIA = tolvane::UIAutomatorTree;

namespace {

// Feeds small UI Automator dumps to the parser and checks the element tree, the tree of every view
// and the helper functions beside them. dump() wraps nodes in a hierarchy with a rotation,
// window() puts them inside a full-screen app window, and tree() builds the result with a fixed
// generation, time, scale and screen, so a test body spells out just the nodes that matter. Bounds
// are written in pixels and frames are compared in points, which is what points() and expectNear()
// are for. failure() turns a refusal into its message, so wording can be compared like a value.
constexpr double scale = 2.625;                    // 420 dpi
const Size screen{1080 / 2.625, 2400 / 2.625};     // 411.43 × 914.29 points

std::string dump(const std::string& nodes, const std::string& rotation = "0") {
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"" + rotation + "\">" +
           nodes + "</hierarchy>";
}

// A whole-screen window of the app "com.example" around the given nodes.
std::string window(const std::string& children) {
    // The package attribute matters here: a dump in which no node names one is refused as an empty
    // screen. The plain FrameLayout makes no element of its own, so the given nodes come right
    // after the app node, from index 1 on, while the tree of every view shows this window at index
    // 1.
    return "<node package=\"com.example\" class=\"android.widget.FrameLayout\" bounds=\"[0,0][1080,2400]\">" +
           children + "</node>";
}

// 7 is the generation and 12.5 the time of receipt; both come back unchanged in the finished tree.
// The map gives com.example its shown name.
AccessibilityTree tree(const std::string& xml, std::int64_t portraitRotation = 0) {
    return UIA::accessibilityTree(xml, 7, portraitRotation, {{"com.example", "Example"}}, scale, screen, 12.5);
}

// Only TolvaneError is turned into text. Another exception leaves this function and fails the
// test, so an unexpected kind of error can't pass for a refusal. A body that throws nothing gives
// "(no error)", which matches none of the expected messages.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const TolvaneError& error) {
        return error.message();
    }
    return "(no error)";
}

// Takes two corners in pixels, as a dump writes them, and gives an origin and a size in points.
// points(108, 240, 540, 480) is the origin (41.14, 91.43) with the size 164.57 × 91.43.
Rect points(double x1, double y1, double x2, double y2) {
    return Rect(x1 / scale, y1 / scale, (x2 - x1) / scale, (y2 - y1) / scale);
}

// A missing frame ends this helper before the optional is read, but the calling test goes on. The
// small tolerance is there because dividing by 2.625 can round differently depending on the order
// of the arithmetic.
void expectNear(const std::optional<Rect>& actual, const Rect& expected, const std::string& what) {
    ASSERT_TRUE(actual) << what;
    EXPECT_NEAR(actual->origin.x, expected.origin.x, 1e-9) << what;
    EXPECT_NEAR(actual->origin.y, expected.origin.y, 1e-9) << what;
    EXPECT_NEAR(actual->size.width, expected.size.width, 1e-9) << what;
    EXPECT_NEAR(actual->size.height, expected.size.height, 1e-9) << what;
}

}  // namespace

TEST(UIAutomatorTree, BoundsBecomeFramesInPoints) {
    struct Case {
        std::optional<std::string> bounds;
        double scale;
        std::optional<Rect> frame;
    };
    // Exactly four numbers make a frame: three or six give none, and neither does a scale of 0. At
    // scale 2, "[-10,96][50,196]" becomes the origin (-5, 48) and the size 60 / 2 by 100 / 2, so a
    // negative origin is kept. In the row with "1--2" the numbers left are 0, 4, 4 and 5, hence
    // the corners (0, 4) and (4, 5).
    const Case cases[] = {
        {"[0,0][1080,2400]", 2.625, Rect(0, 0, 1080 / 2.625, 2400 / 2.625)},
        {"[-10,96][50,196]", 2, Rect(-5, 48, 30, 50)},
        {"[0,0][1080]", 2.625, std::nullopt},
        {"[0,0][1080,2400]", 0, std::nullopt},
        {"[0,0][1080,2400][3,4]", 1, std::nullopt},
        {"[a,b][c,d]", 1, std::nullopt},
        {"[1--2,0][4,4][5]", 1, Rect(0, 4, 4, 1)},  // "1--2" is no number: four remain
        {std::nullopt, 1, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = UIA::frame(c.bounds, c.scale);
        // Presence is compared first, so a frame that appears or goes missing is reported, and the
        // numbers are compared just when both sides have one. A row that expects a frame also has
        // bounds, which makes reading them in the message valid.
        EXPECT_EQ(got.has_value(), c.frame.has_value()) << c.bounds.value_or("(none)");
        if (got && c.frame) expectNear(got, *c.frame, *c.bounds);
    }
}

TEST(UIAutomatorTree, RolesFollowTheClassAndFlags) {
    struct Case {
        UIA::Attributes attributes;
        const char* role;
    };
    // Several rows pin which rule wins when more than one fits. A dialog's resource id beats the
    // clickable flag, a password flag beats the plain text field, a clickable CheckedTextView is a
    // CheckBox and not a Button, and a clickable layout with text is a Button and not StaticText.
    // Class names from other packages count too, as FancyEditText shows.
    const Case cases[] = {
        {{{"class", "android.widget.FrameLayout"}, {"resource-id", "android:id/parentPanel"}, {"clickable", "true"}}, "Alert"},
        {{{"class", "x.Y"}, {"resource-id", "grant_dialog"}}, "Alert"},
        {{{"class", "android.widget.EditText"}, {"password", "true"}}, "SecureTextField"},
        {{{"class", "com.google.android.material.textfield.TextInputEditText"}}, "TextField"},
        {{{"class", "androidx.appcompat.widget.SwitchCompat"}}, "Switch"},
        {{{"class", "android.widget.ToggleButton"}}, "Toggle"},
        {{{"class", "android.widget.CheckedTextView"}, {"clickable", "true"}}, "CheckBox"},
        {{{"class", "android.widget.RadioButton"}}, "RadioButton"},
        {{{"class", "com.google.android.material.slider.Slider"}}, "Slider"},
        {{{"class", "android.widget.ProgressBar"}}, "ProgressIndicator"},
        {{{"class", "android.widget.Spinner"}}, "PopUpButton"},
        {{{"class", "android.widget.ImageView"}, {"clickable", "true"}}, "Button"},
        {{{"class", "android.widget.ImageView"}}, "Image"},
        {{{"class", "android.webkit.WebView"}}, "WebView"},
        {{{"class", "androidx.recyclerview.widget.RecyclerView"}}, "ScrollView"},
        {{{"class", "com.google.android.material.tabs.TabLayout"}}, "TabBar"},
        {{{"class", "com.google.android.material.button.MaterialButton"}}, "Button"},
        {{{"class", "com.example.FancyEditText"}}, "TextField"},
        {{{"class", "android.widget.TextView"}, {"clickable", "true"}}, "Button"},
        {{{"class", "android.widget.TextView"}, {"text", "Hello"}}, "StaticText"},
        {{{"class", "android.widget.LinearLayout"}, {"clickable", "true"}, {"text", "Row"}}, "Button"},
        {{{"class", "android.view.View"}, {"text", "Hi"}}, "StaticText"},
        {{{"class", "android.view.View"}}, "Other"},
        {{{"class", "android.widget.switch"}}, "Other"},  // case matters
        {{{"clickable", "TRUE"}}, "Other"},               // flags are exactly "true"
        {{}, "Other"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The attributes are joined just for the failure message, since rows have no name of their
        // own.
        for (const auto& [name, value] : c.attributes) shown += name + "=" + value + " ";
        EXPECT_EQ(UIA::role(c.attributes), c.role) << shown;
    }
    // The id is accepted bare or behind a package and "id/". The name itself must match to its
    // end: parentPanel is a dialog panel, parentPanel2 is not. A node without an id is none
    // either.
    EXPECT_TRUE(UIA::isDialogPanel(std::string("alert_dialog")));
    EXPECT_TRUE(UIA::isDialogPanel(std::string("com.android.x:id/dialog_container")));
    EXPECT_FALSE(UIA::isDialogPanel(std::string("com.android.x:id/parentPanel2")));
    EXPECT_FALSE(UIA::isDialogPanel(std::nullopt));
}

TEST(UIAutomatorTree, ElementsBecomeNodesWithTheirTexts) {
    struct Case {
        const char* name;
        std::string node;
        std::string type;
        std::optional<std::string> label, value, placeholder;
        std::vector<std::string> traits;
    };
    // Gives the fragment valid bounds, so no row depends on how a missing frame is treated.
    const auto node = [](const std::string& attributes) {
        return "<node " + attributes + " bounds=\"[0,0][100,100]\" />";
    };
    // The rows fix how the texts are shared out. A text field keeps its text as the value, even
    // when empty, and takes its label from the description or else the hint; a password field
    // without either has no label, so its dots don't become one. Check boxes and switches carry
    // "1" or "0" as the value. The "Button" trait marks a clickable element whose type is
    // something else, which is why the switch and the list have it and the real buttons don't; the
    // clickable dialog panel goes without it too.
    const Case cases[] = {
        {"material button", node(R"(class="com.google.android.material.button.MaterialButton" clickable="true" text="OK")"),
         "Button", "OK", std::nullopt, std::nullopt, {}},
        {"clickable text", node(R"(class="android.widget.TextView" clickable="true" text="More")"), "Button", "More",
         std::nullopt, std::nullopt, {}},
        {"clickable layout", node(R"(class="android.widget.LinearLayout" clickable="true" text="Row")"), "Button", "Row",
         std::nullopt, std::nullopt, {}},
        {"switch", node(R"(class="android.widget.Switch" clickable="true" checkable="true" checked="true" text="Wi-Fi")"),
         "Switch", "Wi-Fi", "1", std::nullopt, {"Button"}},
        {"dialog panel", node(R"(class="android.widget.FrameLayout" clickable="true" resource-id="android:id/parentPanel")"),
         "Alert", std::nullopt, std::nullopt, std::nullopt, {}},
        {"empty field", node(R"(class="android.widget.EditText" hint="Your name" text="")"), "TextField", "Your name", "",
         "Your name", {}},
        {"typed field", node(R"(class="android.widget.EditText" hint="Your name" text="Ann")"), "TextField", "Your name",
         "Ann", "Your name", {}},
        {"described field", node(R"(class="android.widget.EditText" content-desc="Name" text="Ann")"), "TextField", "Name",
         "Ann", std::nullopt, {}},
        {"checkable field", node(R"(class="android.widget.EditText" checkable="true" text="Ann")"), "TextField", "Ann",
         "Ann", std::nullopt, {}},
        {"password", node(R"(class="android.widget.EditText" password="true" text="•••")"), "SecureTextField",
         std::nullopt, "•••", std::nullopt, {}},
        {"checked box", node(R"(class="android.widget.CheckBox" checkable="true" checked="true" text="Agree")"), "CheckBox",
         "Agree", "1", std::nullopt, {}},
        {"unchecked box", node(R"(class="android.widget.CheckBox" checkable="true" checked="false" text="Agree")"),
         "CheckBox", "Agree", "0", std::nullopt, {}},
        {"described text", node(R"(class="android.widget.TextView" content-desc="Price" text="$3")"), "StaticText",
         "Price", "$3", std::nullopt, {}},
        {"scrolling list", node(R"(class="android.widget.ListView" scrollable="true" clickable="true")"), "ScrollView",
         std::nullopt, std::nullopt, std::nullopt, {"Button", "Scrollable"}},
        {"hint alone", node(R"(class="android.view.View" hint="later")"), "Other", std::nullopt, std::nullopt,
         std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto t = tree(dump(window(c.node)));
        // The app node and the one under test. The assertion stops the test here, because the next
        // line reads index 1.
        ASSERT_EQ(t.nodes.size(), 2u) << c.name;
        const auto& made = t.nodes[1];
        EXPECT_EQ(made.type, c.type) << c.name;
        EXPECT_EQ(made.label, c.label) << c.name;
        EXPECT_EQ(made.value, c.value) << c.name;
        EXPECT_EQ(made.placeholder, c.placeholder) << c.name;
        EXPECT_EQ(made.traits, c.traits) << c.name;
        // The hint attribute of a dump ends up in the placeholder of a text field, not in the
        // node's own hint, which stays empty in these rows.
        EXPECT_EQ(made.hint, std::nullopt) << c.name;
    }
}

TEST(UIAutomatorTree, TheAppNodeAndTheTreesFields) {
    // The flags are set against their usual values on purpose: disabled, selected and focused at
    // once, so a flag that was ignored or mixed up with another would show.
    const auto xml = dump(window(R"(<node class="android.widget.Button" resource-id="com.example:id/go" clickable="true"
        text="Go" enabled="false" selected="true" focused="true" bounds="[108,240][540,480]" />)"));
    const auto t = tree(xml);
    ASSERT_EQ(t.nodes.size(), 2u);
    const auto& app = t.nodes[0];
    EXPECT_EQ(app.objectID, "app:com.example");
    EXPECT_EQ(app.type, "Application");
    EXPECT_EQ(app.label, "Example");
    EXPECT_EQ(app.identifier, "com.example");
    // The app node has no bounds in the dump. Its frame is the screen size passed in, starting at
    // the origin, compared exactly because nothing is converted.
    EXPECT_EQ(app.frame, Rect(0, 0, screen.width, screen.height));
    EXPECT_TRUE(app.isEnabled);
    EXPECT_FALSE(app.parent);
    // Without a name for the package, the label falls back to the package name itself.
    EXPECT_EQ(UIA::accessibilityTree(xml, 1, 0, {}, scale, screen, 0).nodes[0].label, "com.example");

    const auto& button = t.nodes[1];
    EXPECT_EQ(button.index, 1);
    EXPECT_EQ(button.parent, 0);
    EXPECT_EQ(button.depth, 1);
    // The id is the path of positions from the window down, followed by the class: window 0, child
    // 0. The window counts in the path although it made no node, while the depth of 1 counts just
    // the nodes that were made.
    EXPECT_EQ(button.objectID, "0/0 android.widget.Button");
    EXPECT_EQ(button.identifier, "com.example:id/go");
    expectNear(button.frame, points(108, 240, 540, 480), "button");
    EXPECT_FALSE(button.isEnabled);
    EXPECT_TRUE(button.isSelected);
    EXPECT_TRUE(button.isFocused);
    EXPECT_FALSE(button.activationPoint);
    EXPECT_FALSE(button.pid);

    EXPECT_EQ(t.generation, 7u);
    EXPECT_TRUE(t.isFull);
    EXPECT_EQ(t.receivedAt, 12.5);
    EXPECT_EQ(t.asOf, 12.5);
    EXPECT_EQ(t.truncated, 0);
    // Rotation 0 on a device whose portrait rotation is 0 is orientation 1; the rotation test
    // further down goes through the other values.
    EXPECT_EQ(t.interfaceOrientation, 1);
    EXPECT_FALSE(t.isLikelyStale || t.idsArePlaces || t.isCovered);
    EXPECT_FALSE(t.displaySize || t.displayTurns);
    // A missing "enabled" means enabled.
    EXPECT_TRUE(tree(dump(window(R"(<node text="x" bounds="[0,0][9,9]" />)"))).nodes[1].isEnabled);
}

TEST(UIAutomatorTree, NodesHangFromTheNearestAncestorThatMadeOne) {
    // Two windows; the plain layout makes no node, its texts hang from the
    // list above it, and the second window's path counts the first's nodes.
    const auto xml = dump(window(R"(<node class="android.widget.ListView" scrollable="true" bounds="[0,0][1080,2000]">
          <node class="android.widget.LinearLayout" bounds="[0,0][1080,200]">
            <node class="android.widget.TextView" text="One" bounds="[0,0][540,200]" />
            <node class="android.widget.TextView" text="Two" bounds="[540,0][1080,200]" />
          </node>
        </node>)") +
                          R"(<node package="com.android.systemui" class="android.widget.FrameLayout" bounds="[0,2200][1080,2400]">
          <node class="android.widget.ImageView" content-desc="Back" clickable="true" bounds="[0,2200][200,2400]" />
        </node>)");
    const auto t = tree(xml);
    // Seven views are in the dump, but the two windows and the LinearLayout make no node. That
    // leaves the list, its two texts and the Back image, plus the app node.
    ASSERT_EQ(t.nodes.size(), 5u);
    struct Expected {
        std::string objectID;
        std::int64_t parent, depth;
        std::optional<std::string> label;
    };
    // Paths follow the dump, parents follow the nodes made. "One" is window 0, list 0, layout 0,
    // text 0, yet its parent is node 1, the list, at depth 2. The first window holds five
    // elements, numbered 0 to 4, so the second window's path starts with 5 and its image is "5/0".
    const Expected expected[] = {
        {"0/0 android.widget.ListView", 0, 1, std::nullopt},
        {"0/0/0/0 android.widget.TextView", 1, 2, "One"},
        {"0/0/0/1 android.widget.TextView", 1, 2, "Two"},
        {"5/0 android.widget.ImageView", 0, 1, "Back"},
    };
    // Index 0 is the app node, so row i describes node i + 1.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.nodes[i + 1].objectID, expected[i].objectID);
        EXPECT_EQ(t.nodes[i + 1].parent, expected[i].parent) << expected[i].objectID;
        EXPECT_EQ(t.nodes[i + 1].depth, expected[i].depth) << expected[i].objectID;
        EXPECT_EQ(t.nodes[i + 1].label, expected[i].label) << expected[i].objectID;
    }
    EXPECT_EQ(t.nodes[4].type, "Button");

    // The view tree keeps every view, typed by its class.
    const auto views = UIA::everyView(xml + "", 0, {}, scale, screen);
    // The app node and all seven views. The windows and the layout that were left out above now
    // shift the later indices: the LinearLayout is node 3, and "One" is node 4 at depth 4.
    ASSERT_EQ(views.nodes.size(), 8u);
    EXPECT_EQ(views.nodes[1].type, "android.widget.FrameLayout");
    EXPECT_EQ(views.nodes[3].type, "android.widget.LinearLayout");
    EXPECT_EQ(views.nodes[3].parent, 2);
    EXPECT_EQ(views.nodes[4].depth, 4);
    EXPECT_EQ(views.nodes[6].objectID, "5 android.widget.FrameLayout");
    EXPECT_EQ(views.nodes[6].parent, 0);
    EXPECT_EQ(views.nodes[2].traits, std::vector<std::string>{"Scrollable"});
    // This tree takes no generation and no time, so both stay at zero.
    EXPECT_EQ(views.generation, 0u);
    EXPECT_EQ(views.receivedAt, 0);
}

TEST(UIAutomatorTree, TheViewTreeTypesAndMarksEveryView) {
    const auto xml = dump(window(R"(<node bounds="[0,0][10,10]" text="t" hint="h" />
        <node class="android.widget.CheckBox" checkable="true" checked="true" clickable="true" content-desc="d" text="t" bounds="[0,0][10,10]" />
        <node class="" checkable="true" bounds="[0,0][10,10]" />)"));
    // Here the type is the class itself, and a missing or an empty class becomes
    // android.view.View. The first view shows that text alone is the label and that a hint is kept
    // as placeholder for a view that is no text field.
    const auto views = UIA::everyView(xml, 0, {}, scale, screen);
    ASSERT_EQ(views.nodes.size(), 5u);
    EXPECT_EQ(views.nodes[2].type, "android.view.View");
    EXPECT_EQ(views.nodes[2].label, "t");
    EXPECT_EQ(views.nodes[2].value, std::nullopt);
    EXPECT_EQ(views.nodes[2].placeholder, "h");
    // With a description, that is the label and the text moves to the value. The check state is
    // told by a trait here, not by a value of "1" as in the element tree: "Checked" when set,
    // "Checkable" when the view can be checked but isn't.
    EXPECT_EQ(views.nodes[3].label, "d");
    EXPECT_EQ(views.nodes[3].value, "t");
    EXPECT_EQ(views.nodes[3].traits, (std::vector<std::string>{"Button", "Checked"}));
    EXPECT_EQ(views.nodes[4].type, "android.view.View");
    EXPECT_EQ(views.nodes[4].traits, std::vector<std::string>{"Checkable"});
}

TEST(UIAutomatorTree, ViewsDrawnAboveCutFramesDown) {
    // The badge (drawn later, higher drawing order) covers the right half of
    // the first button and all of the second; the full-screen clickable
    // overlay is too large to cover anything.
    const auto xml = dump(window(R"(
        <node class="android.widget.FrameLayout" drawing-order="1" bounds="[0,0][1080,2400]">
          <node class="android.widget.Button" text="Half" clickable="true" bounds="[0,0][400,200]" />
          <node class="android.widget.Button" text="Whole" clickable="true" bounds="[500,300][600,400]" />
          <node class="android.widget.Button" text="Open" clickable="true" bounds="[0,1000][400,1200]" />
        </node>
        <node class="android.widget.ImageView" content-desc="Badge" clickable="true" drawing-order="2" bounds="[200,0][700,500]" />
        <node class="android.widget.FrameLayout" clickable="true" drawing-order="3" bounds="[0,900][1080,2400]" />)"));
    const auto t = tree(xml);
    // Finds nodes by label, because indices would hide which button is meant. It returns a copy.
    // An unknown label is recorded as a failure and gives an empty node, so the remaining checks
    // still run.
    auto byLabel = [&](const std::string& label) {
        for (const auto& n : t.nodes)
            if (n.label == label) return n;
        ADD_FAILURE() << label;
        return AccessibilityTree::Node{};
    };
    // The button spans x 0 to 400 and the badge begins at 200, so a piece 200 pixels wide and of
    // full height stays.
    expectNear(byLabel("Half").frame, points(0, 0, 200, 200), "half under the badge");
    // The button lies wholly within the badge. Its frame keeps its origin but has no size, so the
    // node stays in the tree and can be told from one whose bounds weren't readable.
    EXPECT_EQ(byLabel("Whole").frame, Rect(500 / scale, 300 / scale, 0, 0));
    // The overlay runs from y 900 to 2400 across the full width, 1500 of 2400 pixels, and is drawn
    // last, yet it cuts nothing from this button.
    expectNear(byLabel("Open").frame, points(0, 1000, 400, 1200), "under a container of 62 % of the screen");
    expectNear(byLabel("Badge").frame, points(200, 0, 700, 500), "nothing is drawn over the badge");

    // The drawing keys behind it: order × 10000 + sibling, level by level.
    const auto parsed = UIA::parse(xml);
    // A key has one entry for each level from the window down. The badge, with order 2 and sibling
    // number 1, gets 2 × 10000 + 1 = 20001 beside the 10000 of the container, so the two differ at
    // the first level below the window. "Whole", without an order, uses its sibling number 1 in
    // both places: 1 × 10000 + 1.
    const auto keys = UIA::drawingKeys(parsed.elements);
    EXPECT_EQ(keys[0], std::vector<std::int64_t>{0});
    EXPECT_EQ(keys[1], (std::vector<std::int64_t>{0, 10000}));
    EXPECT_EQ(keys[3], (std::vector<std::int64_t>{0, 10000, 10001}));  // no drawing order: the sibling number
    EXPECT_EQ(keys[5], (std::vector<std::int64_t>{0, 20001}));
}

TEST(UIAutomatorTree, TheVisiblePartKeepsTheLargestPiece) {
    const Rect frame(0, 0, 100, 100);
    struct Case {
        const char* name;
        std::vector<Rect> covers;
        std::optional<Rect> part;
    };
    // A cover leaves up to four pieces: above, below, left and right of it. The largest stays.
    // With the centred cover, each piece measures 2500, and the one above is kept. An overlap 0.4
    // high leaves the frame whole, and pieces 2 wide fall under the minimum side of 4, so nothing
    // remains. With two covers, the second cuts what the first left: 100 × 50 becomes the right
    // half, 50 × 50.
    const Case cases[] = {
        {"no cover", {}, frame},
        {"bottom strip", {Rect(0, 60, 100, 40)}, Rect(0, 0, 100, 60)},
        {"left strip", {Rect(0, 0, 30, 100)}, Rect(30, 0, 70, 100)},
        {"centre: above and below tie with left and right, above wins", {Rect(25, 25, 50, 50)}, Rect(0, 0, 100, 25)},
        {"thin overlap counts for nothing", {Rect(0, 99.6, 100, 10)}, frame},
        {"pieces under the minimum side go", {Rect(2, 2, 96, 96)}, Rect(0, 0, 0, 0)},
        {"two covers in turn", {Rect(0, 50, 100, 50), Rect(0, 0, 50, 50)}, Rect(50, 0, 50, 50)},
        {"covered whole, later covers not looked at", {Rect(-1, -1, 200, 200), Rect(0, 0, 1, 1)}, Rect(0, 0, 0, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(UIA::visiblePart(frame, c.covers, 4), c.part) << c.name;
    // No frame stays no frame, and a frame that already lacks a width comes back unchanged, even
    // though the cover would hide it.
    EXPECT_EQ(UIA::visiblePart(std::nullopt, {frame}, 4), std::nullopt);
    EXPECT_EQ(UIA::visiblePart(Rect(5, 5, 0, 10), {frame}, 4), Rect(5, 5, 0, 10));
    // Bounds written corner to corner backwards are the same rectangle.
    EXPECT_EQ(UIA::visiblePart(Rect(100, 100, -100, -100), {Rect(0, 60, 100, 40)}, 4), Rect(0, 0, 100, 60));
}

TEST(UIAutomatorTree, ScrollingContainersClipTheirChildren) {
    const auto xml = dump(window(R"(<node class="android.widget.ListView" scrollable="true" bounds="[0,200][1080,1200]">
          <node class="android.widget.TextView" text="Cut" bounds="[0,1000][1080,1400]" />
          <node class="android.widget.TextView" text="Below" bounds="[0,1500][1080,1700]" />
        </node>
        <node class="android.widget.TextView" text="Outside" bounds="[0,1500][1080,1700]" />)"));
    const auto t = tree(xml);
    ASSERT_EQ(t.nodes.size(), 5u);
    // The text reaches from 1000 to 1400, but the list ends at 1200, so the lower half is cut off.
    expectNear(t.nodes[2].frame, points(0, 1000, 1080, 1200), "cut at the list's bottom");
    // This text starts 300 pixels below the list's end. It stays in the tree with its own origin
    // and no size, like a fully covered one. "Outside" has the same bounds but isn't a child of
    // the list, and keeps its whole frame.
    EXPECT_EQ(t.nodes[3].frame, Rect(0, 1500 / scale, 0, 0));
    expectNear(t.nodes[4].frame, points(0, 1500, 1080, 1700), "not inside the list");
    // A node whose bounds don't read has no frame, and the tree still builds.
    EXPECT_FALSE(tree(dump(window(R"(<node text="x" bounds="[0,0]" />)"))).nodes[1].frame);
}

TEST(UIAutomatorTree, RotationGivesTheInterfaceOrientation) {
    struct Case {
        std::string rotation;
        std::int64_t portrait;
        std::optional<std::int64_t> orientation;
    };
    // The device's portrait rotation is subtracted first, going round at four: rotation 0 with
    // portrait 1 is 3, the same as rotation 3 with portrait 0, so the orientation is 4. A number
    // outside 0 to 3, like 7 or -1, gives no orientation and isn't wrapped round, while text that
    // is no number is read as rotation 0.
    const Case cases[] = {
        {"0", 0, 1}, {"1", 0, 3}, {"2", 0, 2}, {"3", 0, 4}, {"+1", 0, 3}, {"0", 1, 4},
        {"1", 1, 1}, {"7", 0, std::nullopt}, {"-1", 0, std::nullopt}, {"x", 0, 1}, {"", 0, 1},
    };
    for (const auto& c : cases) {
        const auto xml = dump(window(""), c.rotation);
        EXPECT_EQ(tree(xml, c.portrait).interfaceOrientation, c.orientation) << c.rotation << " " << c.portrait;
        EXPECT_EQ(UIA::everyView(xml, c.portrait, {}, scale, screen).interfaceOrientation, c.orientation);
    }
    // Unreadable drawing orders fall back to the sibling number.
    const auto keys = UIA::drawingKeys(UIA::parse(dump(window(R"(<node drawing-order="x"/><node drawing-order="-2"/>)"))).elements);
    // The first node's "x" is replaced by its sibling number 0, which gives 0. The second one's -2
    // is a readable number and is used as it stands, so negative orders are possible in a key.
    EXPECT_EQ(keys[1], (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(keys[2], (std::vector<std::int64_t>{0, -20000 + 1}));
}

TEST(UIAutomatorTree, DumpsWithoutAScreenAreRefused) {
    const std::string empty = "The screen's view hierarchy is empty (the screen may be off or still starting)";
    EXPECT_EQ(failure([] { tree(dump("")); }), empty);
    // A node without attributes and one with just a class count as no screen, because neither
    // names a package. Well-formed XML alone is therefore not enough, and the view tree applies
    // the same rule.
    EXPECT_EQ(failure([] { tree(dump("<node />")); }), empty);
    EXPECT_EQ(failure([] { tree(dump(R"(<node class="x" />)")); }), empty);
    EXPECT_EQ(failure([] { UIA::everyView(dump(R"(<node class="x" />)"), 0, {}, 1, screen); }), empty);
    const std::regex unreadable(R"(The screen's view hierarchy couldn't be read \(.+\))");
    // Five ways to fail before a node was read: no text, no markup, an end inside the first node's
    // start tag, a byte pair that isn't valid UTF-8, and tags that don't match. The pattern asks
    // for some reason in the brackets but leaves its wording to the parser.
    for (const std::string bad : {"", "not xml", "<hierarchy><node package=", "\xc3\x28<x/>", "<a></b>"})
        EXPECT_TRUE(std::regex_match(failure([&] { UIA::parse(bad); }), unreadable)) << bad;
}

TEST(UIAutomatorTree, ACutOffDumpKeepsTheNodesReadBeforeTheFault) {
    std::string nodes;
    for (int i = 0; i < 10; ++i) nodes += "<node text=\"n" + std::to_string(i) + "\" bounds=\"[0,0][10,10]\" />";
    const auto whole = dump(window(nodes));
    // The window's start tag and nine of its children, then into the tenth's start tag.
    const auto cut = whole.substr(0, whole.find("<node text=\"n9\"") + 12);
    const auto parsed = UIA::parse(cut);
    // Ten elements are the window and n0 to n8; the unfinished n9 is dropped. The tree also has
    // ten nodes, but a different ten: the app node replaces the window, which makes none.
    EXPECT_EQ(parsed.elements.size(), 10u);
    EXPECT_EQ(tree(cut).nodes.size(), 10u);
    // Elements of other names are skipped, the nodes inside them still read.
    EXPECT_EQ(UIA::parse(dump("<window>" + window(nodes) + "</window>")).elements.size(), 11u);
}

TEST(UIAutomatorTree, HostileDocumentsAreRefusedOrReadCleanly) {
    // A ten-megabyte attribute is read whole.
    const std::string huge(10 << 20, 'a');
    const auto big = tree(dump(window("<node text=\"" + huge + "\" bounds=\"[0,0][10,10]\" />")));
    ASSERT_EQ(big.nodes.size(), 2u);
    // Comparing the sizes shows nothing was cut off, without printing ten megabytes if it fails.
    EXPECT_EQ(big.nodes[1].label->size(), huge.size());

    // Nesting far deeper than any screen ends the reading at the bound.
    std::string deep;
    // The tags are left open on purpose. The nodes are clickable so that each element read also
    // makes a node, which lets the tree's size be checked below.
    for (int i = 0; i < 100000; ++i) deep += "<node package=\"p\" clickable=\"true\" bounds=\"[0,0][10,10]\">";
    const auto read = UIA::parse(deep);
    EXPECT_EQ(std::int64_t(read.elements.size()), UIA::maximumDepth);
    // One more than the elements read, for the app node.
    EXPECT_EQ(std::int64_t(tree(deep).nodes.size()), UIA::maximumDepth + 1);

    // Entity declarations never come in a dump: an expanding one, an
    // external one and a plain one are all refused before any node.
    const std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE h [<!ENTITY a "aaaaaaaaaa">
        <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
        <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
        <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">]>
        <hierarchy><node package="p" text="&g;" /></hierarchy>)";
    const std::string external = R"(<?xml version="1.0"?><!DOCTYPE h [<!ENTITY x SYSTEM "file:///etc/passwd">]>
        <hierarchy><node package="p" text="&x;" /></hierarchy>)";
    // Both must fail with the same words, whatever the entity would have led to. In the first,
    // each level repeats the one before ten times, so "&g;" would stand for ten million
    // characters; the second points at a local file. The message proves that the declaration
    // itself was the reason, not an error met while expanding it.
    for (const auto& xml : {laughs, external})
        EXPECT_EQ(failure([&] { UIA::parse(xml); }),
                  "The screen's view hierarchy couldn't be read (it declares entities)");
    // An undefined entity ends the reading; the predefined ones read.
    EXPECT_NE(failure([] { UIA::parse(dump(R"(<node package="p" text="&nope;" />)")); }), "(no error)");
    // The three predefined entities and a numeric character reference need no declaration, so they
    // are still resolved inside an attribute.
    EXPECT_EQ(tree(dump(window(R"(<node text="a &amp; &lt;b&gt; &#233;" bounds="[0,0][1,1]"/>)"))).nodes[1].label,
              "a & <b> é");
}

TEST(UIAutomatorTree, HelperCommandsAndAnswers) {
    EXPECT_EQ(UIA::helperCommand("/data/local/tmp/tolvane-hierarchy-7.jar", 1500),
              "CLASSPATH=/system/framework/uiautomator.jar:/data/local/tmp/tolvane-hierarchy-7.jar app_process / "
              "com.vantorel.tolvane.ViewHierarchy /dev/tty 500 1500");
    const std::regex path(R"(/data/local/tmp/tolvane-hierarchy-(\d{1,10})\.jar)");
    std::smatch match;
    // The path is kept in a variable because the match points into this string, and its digits are
    // read from there afterwards.
    const auto first = UIA::helperDevicePath();
    ASSERT_TRUE(std::regex_match(first, match, path)) << first;
    EXPECT_LE(std::stoull(match[1]), 4294967294ull);
    // Two calls in a row must give different names, so one run's file on the phone isn't taken for
    // another's.
    EXPECT_NE(UIA::helperDevicePath(), first);
    // The jar is found in the share folder of the build this program runs from.
    ASSERT_TRUE(UIA::helperJarURL());
    EXPECT_TRUE(std::filesystem::equivalent(*UIA::helperJarURL(), tolvane::testing::binPath("..") / "share" / "tolvane" /
                                                                      "tolvane-hierarchy.jar"));

    struct Case {
        std::string output;
        UIA::HelperOutcome outcome;
    };
    // A "<hierarchy" in the output wins, even after the word UNSUPPORTED. Without one,
    // "UNSUPPORTED:" is its own outcome, and "ERROR:" in capitals still counts as an answer.
    // "Error:" in mixed case is silence, the same as no output, so the case of the letters decides
    // here.
    const Case cases[] = {
        {"<?xml ?><hierarchy rotation=\"0\"></hierarchy>", UIA::HelperOutcome::answered},
        {"UNSUPPORTED: no UiAutomation <hierarchy", UIA::HelperOutcome::answered},
        {"UNSUPPORTED: no UiAutomation\n", UIA::HelperOutcome::unsupported},
        {"ERROR: no window\n", UIA::HelperOutcome::answered},
        {"Error: Could not find class\n", UIA::HelperOutcome::silent},
        {"", UIA::HelperOutcome::silent},
    };
    for (const auto& c : cases) EXPECT_EQ(UIA::helperOutcome(c.output), c.outcome) << c.output;
}
