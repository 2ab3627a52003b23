// Whole answers of the view debugger read into snapshots: failures, the
// node tree in screen coordinates, property sections, constraints, guides,
// screen size and scale, drawing answers, and the app's state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/DebugHierarchyAnswers.h"
#include "viewhierarchy/DebugHierarchyParseState.h"
#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane {
namespace {

using nlohmann::json;
using namespace testing::debughierarchy;
namespace Parser = ViewHierarchyParser;

// Shared by parsed(), failureOf() and the tests that call ParseState::snapshot(). The expected
// texts depend on it: the app name is part of the "no windows on screen" message, and the names
// and the pid are compared in the pre-order test.
const Parser::Context context{"Test Phone", "Tolvane Test", "com.example.test", 42};

// Turns the document and each drawing answer into bytes first, so a test goes through the same
// entry point as a real answer. The order of the drawings is kept and matters, since the first
// picture for a view wins. The set of undrawn views stays empty here; a test that needs one sets
// it on a ParseState.
ViewHierarchySnapshot parsed(const json& document, const std::vector<json>& drawings = {},
                             std::shared_ptr<const RGBAImage> screen = nullptr) {
    std::vector<std::vector<std::uint8_t>> answers;
    for (const auto& each : drawings) answers.push_back(bytes(each));
    return Parser::parse(bytes(document), answers, std::move(screen), {}, context);
}

// Takes raw text rather than json so that truncated and empty input can be passed. Only
// TolvaneError is caught, so another kind of exception fails the test instead of being compared as
// a message.
std::string failureOf(const std::string& text) {
    try {
        Parser::parse(std::vector<std::uint8_t>(text.begin(), text.end()), {}, nullptr, {}, context);
    } catch (const TolvaneError& error) {
        return error.message();
    }
    return "(no failure)";
}

TEST(DebugHierarchyDocument, AnswersThatDescribeNoViewsFailWithTheirReason) {
    // This answer has a proper window in it, which shows that a failure reason wins even when
    // there would be views to read.
    auto failed = answer({view("0x1", "UIWindow", {0, 0, 390, 844})});
    failed["failureReason"] = "the app is suspended";
    // A top-level array is valid JSON but gets the same message as broken text, because an answer
    // has to be an object. In the fifth case failureReason is a number, so it is passed over and
    // the text of "error" is used. The last case has a group but no window, which is told apart
    // from having no groups.
    const std::pair<std::string, std::string> cases[] = {
        {"[1, 2]", "The app's view hierarchy couldn't be read (not JSON)."},
        {"{\"topLevelGroups\":", "The app's view hierarchy couldn't be read (not JSON)."},
        {"", "The app's view hierarchy couldn't be read (not JSON)."},
        {failed.dump(),
         "The app couldn't describe its views: the app is suspended"},
        {R"({"failureReason": 3, "error": "no debugger", "topLevelGroups": {}})",
         "The app couldn't describe its views: no debugger"},
        {"{}", "The app's answer had no views in it."},
        {R"({"topLevelGroups": []})", "The app's answer had no views in it."},
        {R"({"topLevelGroups": {"com.apple.UIKit.UIScreen": {"debugHierarchyObjects": []}}})",
         "Tolvane Test has no windows on screen."},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failureOf(text), message) << text;
}

TEST(DebugHierarchyDocument, NodesAreNumberedInPreOrderWithScreenFrames) {
    // The bounds origin of 100 stands for a scrolled view: whatever is inside moves up by 100 on
    // screen, while the scroll view's own frame stays where it is.
    auto scrolled = view("0x11", "UIScrollView", {10, 10, 50, 50}, {property("bounds", {0, 100, 50, 50})},
                         {view("0x111", "UILabel", {5, 5, 10, 10})});
    // The second window has a negative width, so that its screen frame has to be normalised: x 10
    // and width -20 become x -10 and width 20.
    auto document = answer({view("0x1", "UIWindow", {0, 20, 390, 824}, {},
                                 {view("0x10", "UIView", {10, 10, 50, 50}, {}, {view("0x100", "UIView", {5, 5, 10, 10})}),
                                  scrolled}),
                            view("0x2", "UIWindow", {10, 10, -20, 30})});
    auto snapshot = parsed(document);
    ASSERT_EQ(snapshot.nodes.size(), 6u);
    // Each screen origin is the parent's screen origin plus the local origin minus the parent's
    // bounds origin. For 0x111 that is x = 10 + 5 - 0 = 15 and y = 30 + 5 - 100 = -65. Both
    // windows are placed directly on the screen.
    const std::pair<const char*, Rect> frames[] = {
        {"0x1", {0, 20, 390, 824}},  {"0x10", {10, 30, 50, 50}},   {"0x100", {15, 35, 10, 10}},
        {"0x11", {10, 30, 50, 50}},  {"0x111", {15, -65, 10, 10}}, {"0x2", {-10, 10, 20, 30}},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& node = snapshot.nodes[i];
        EXPECT_EQ(node.id, static_cast<std::int64_t>(i));
        EXPECT_EQ(node.objectID, frames[i].first);
        EXPECT_EQ(node.frame, frames[i].second) << node.objectID;
    }
    // The local frame keeps the width as it was sent; only the screen frame is normalised.
    EXPECT_EQ(snapshot.nodes[5].localFrame, Rect(10, 10, -20, 30));
    EXPECT_EQ(snapshot.nodes[5].kind, ViewNode::Kind::window);
    EXPECT_EQ(snapshot.nodes[2].kind, ViewNode::Kind::view);
    EXPECT_EQ(snapshot.nodes[2].depth, 2);
    EXPECT_EQ(snapshot.nodes[2].parent, 1);
    // The ids are those of the nodes, not positions among siblings: 0x100 takes id 2 between the
    // window's two children, hence 1 and 3.
    EXPECT_EQ(snapshot.nodes[0].children, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(snapshot.nodes[5].parent, std::nullopt);
    // No bounds were passed for this view, so they come from the frame's size with a zero origin.
    EXPECT_EQ(snapshot.nodes[1].bounds, Rect(0, 0, 50, 50));
    EXPECT_EQ(snapshot.nodes[1].alpha, 1);
    EXPECT_EQ(snapshot.source, ViewHierarchySnapshot::Source::views);
    EXPECT_EQ(snapshot.appName, "Tolvane Test");
    EXPECT_EQ(snapshot.deviceName, "Test Phone");
    EXPECT_EQ(snapshot.pid, 42);
    EXPECT_EQ(snapshot.screenScale, 3);  // no screen object
}

TEST(DebugHierarchyDocument, NodesTakeTheirFieldsFromPropertiesLayerAndController) {
    // The values come in mixed forms on purpose: "YES" for a flag, 1 for another, and a constraint
    // list with stray spaces and an empty entry. The last argument only names related objects by
    // group and id; the objects themselves are in the groups below.
    auto button = view("0x10", "UIButton", {20, 100, 120, 44},
                       {property("alpha", 0.5), property("hidden", "YES"), property("hasAmbiguousLayout", 1),
                        property("currentTitle", "Continue"), property("layoutMargins", {8, 16, 8, 16}),
                        property("inspectedDebugDescription", "<UIButton: 0x10>"),
                        property("horizontalAffectingConstraints", " 0xc1, ,0xc2 "),
                        property("verticalAffectingConstraints", "0xc1"),
                        property("backgroundColor", {{"componentValues", {1, 0, 0, 1}}})},
                       {},
                       {{"com.apple.QuartzCore.CALayer", {"0xL"}},
                        {"com.apple.UIKit.UIViewController", {"0xVC"}},
                        {"com.apple.UIKit.NSLayoutConstraint", {"0xc1", "0xc3"}}});
    // Names a layer that no group contains, to show that a dangling reference is ignored rather
    // than failing the parse.
    auto unlayered = view("0x11", "UIView", {0, 0, 10, 10}, {}, {}, {{"com.apple.QuartzCore.CALayer", {"0xGone"}}});
    // The layer and the controller are looked up here by the ids that the button refers to. The
    // layer's properties are given out of name order, which the check of its section relies on.
    json others = {{"com.apple.QuartzCore.CALayer",
                    group({view("0xL", "CALayer", {}, {property("masksToBounds", true), property("cornerRadius", 4),
                                                        property("zPosition", 0)})})},
                   {"com.apple.UIKit.UIViewController", group({view("0xVC", "MyApp.SignInController", {})})}};
    auto snapshot = parsed(answer({view("0x1", "UIWindow", {0, 0, 390, 844}, {}, {button, unlayered})}, others));
    const auto& node = snapshot.nodes[1];
    EXPECT_TRUE(node.isHidden);
    EXPECT_EQ(node.alpha, 0.5);
    EXPECT_TRUE(node.hasAmbiguousLayout);
    EXPECT_TRUE(node.clipsToBounds);  // from the layer
    EXPECT_EQ(node.title, "Continue");
    EXPECT_EQ(node.viewController, "MyApp.SignInController");
    EXPECT_EQ(node.layoutMargins, (EdgeInsets{8, 16, 8, 16}));
    EXPECT_EQ(node.debugDescription, "<UIButton: 0x10>");
    // The horizontal list comes first, then the vertical one. Entries are trimmed and empty ones
    // dropped, but duplicates stay: " 0xc1, ,0xc2 " followed by "0xc1" gives 0xc1, 0xc2, 0xc1.
    EXPECT_EQ(node.affectingConstraintIDs, (std::vector<std::string>{"0xc1", "0xc2", "0xc1"}));
    // These ids are taken from the button's references alone, so they are listed although the
    // answer has no constraint objects for them.
    EXPECT_EQ(node.ownedConstraintIDs, (std::vector<std::string>{"0xc1", "0xc3"}));
    ASSERT_TRUE(node.appearance);
    EXPECT_EQ(node.appearance->cornerRadius, 4);
    ASSERT_FALSE(node.sections.empty());
    // The layer's section comes after the view's own sections, so back() finds it.
    const auto& layer = node.sections.back();
    EXPECT_EQ(layer.title, "Layer \u2014 CALayer");
    // Layer properties are listed in name order, so cornerRadius comes before masksToBounds
    // although the answer has them the other way round.
    std::vector<std::string> names;
    for (const auto& each : layer.properties) names.push_back(each.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cornerRadius", "masksToBounds", "zPosition"}));

    const auto& plain = snapshot.nodes[2];
    EXPECT_FALSE(plain.clipsToBounds);
    EXPECT_EQ(plain.viewController, std::nullopt);
    for (const auto& section : plain.sections) EXPECT_FALSE(section.title.starts_with("Layer")) << section.title;
}

// Inheritance is told by nesting only: a record's superclass is the one whose "subclasses" list
// holds it. No record names its superclass.
json classRecord(const char* name, std::vector<const char*> declared, std::vector<json> subclasses = {}) {
    json properties = json::array();
    for (auto each : declared) properties.push_back({{"propertyName", each}});
    return {{"className", name}, {"instanceProperties", properties}, {"subclasses", std::move(subclasses)}};
}

TEST(DebugHierarchyDocument, SectionsFollowTheClassChainThenTheRestInNameOrder) {
    // The chain is MyApp.Label, UILabel, UIView. "unset" is declared but the view has no such
    // property, so MyApp.Label gets no section at all.
    auto classes = json::array({classRecord(
        "UIView", {"alpha", "tag", "dbgSubviewHierarchy"},
        {classRecord("UILabel", {"text", "alpha"}, {classRecord("MyApp.Label", {"unset"})})})});
    // Several of these are internal to the debugger and must not be listed, dbgSubviewHierarchy
    // among them although UIView declares it. The names are matched exactly in the case of
    // visualRepresentation: the plural visualRepresentations is still shown.
    auto label = view("0x10", "MyApp.Label", {0, 0, 10, 10},
                      {property("text", "Hi"), property("alpha", 1), property("tag", 3), property("zeta", 1),
                       property("beta", 2), property("dbgSubviewHierarchy", 1), property("inspectedFrame", 1),
                       property("horizontalAffectingConstraints", ""), property("ambiguityStatusMask", 0),
                       property("visualRepresentation", 0), property("visualRepresentations", 0)});
    // No class record mentions this class, so there is no chain to follow. All its properties then
    // go into one section named after the last part of the class name, "View" here, instead of
    // "Other".
    auto undeclared = view("0x11", "Mystery.View", {0, 0, 10, 10}, {property("b", 1), property("a", 2)});
    auto snapshot =
        parsed(answer({view("0x1", "UIWindow", {0, 0, 390, 844}, {}, {label, undeclared})}, json::object(), classes));

    // Flattens the sections into one line each without sorting, so that the comparison also checks
    // the order of sections and of the properties in them.
    auto outline = [](const ViewNode& node) {
        std::vector<std::string> lines;
        for (const auto& section : node.sections) {
            std::string line = section.title + ":";
            for (const auto& each : section.properties) line += " " + each.name;
            lines.push_back(line);
        }
        return lines;
    };
    // "alpha" is declared by UILabel and UIView: listed under the label.
    EXPECT_EQ(outline(snapshot.nodes[1]),
              (std::vector<std::string>{"UILabel: text alpha", "UIView: tag",
                                        "Other: beta frame visualRepresentations zeta"}));
    EXPECT_EQ(outline(snapshot.nodes[2]), (std::vector<std::string>{"View: a b frame"}));
    // The lookup by name reaches into the sections, so a caller needn't know which class declared
    // the property.
    EXPECT_EQ(snapshot.nodes[1].property("text")->value, PropertyValue::text("Hi"));
}

TEST(DebugHierarchyDocument, ACycleOfSuperclassesStopsAfterFortyClasses) {
    // A's superclass is B and B's is A.
    auto classes = json::array({classRecord("A", {"a"}, {classRecord("B", {"b"}, {classRecord("A", {"a"})})})});
    // The state is built directly because the superclass map isn't part of a snapshot. The nested
    // A gives A the superclass B; the outer A has none and must not undo that.
    Parser::ParseState state(answer({view("0x1", "A", {0, 0, 1, 1})}, json::object(), classes));
    EXPECT_EQ(state.superclasses.at("A"), "B");
    EXPECT_EQ(state.superclasses.at("B"), "A");
    const json object = {{"properties", {property("a", 1), property("b", 2)}}};
    // A walk up the superclasses without a limit would go A, B, A, B and not return. A property is
    // listed just once, so the later rounds have nothing left to show and only two sections
    // remain.
    auto sections = state.sections("A", Parser::propertyTable(object));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "A");
    EXPECT_EQ(sections[1].title, "B");
}

TEST(DebugHierarchyDocument, ConstraintsComeFromTheirGroupAndFromIndexedConstraintObjects) {
    // Makes a constraint whose first item is the view 0x10, so that each one can be found again
    // through constraintsByItem().
    auto constraintObject = [](const char* id, const char* className, double constant) {
        return json{{"objectID", id},
                    {"className", className},
                    {"properties",
                     {property("firstItem", {{"className", "UIView"}, {"memoryAddress", "0x10"}}),
                      property("firstAttribute", 7), property("constant", constant)}}};
    };
    auto holder = view("0x10", "UIView", {0, 0, 10, 10});
    // Puts a constraint where child views normally are. It is not in the constraint group, so it
    // is found only if objects anywhere in the tree are indexed.
    holder["childGroup"] = group({constraintObject("0xc9", "NSContentSizeLayoutConstraint", 9)});
    // The repeated id and the record without an id must not add entries: 0xc1 counts once and the
    // last record is dropped, which leaves two constraints with 0xc9.
    json groups = {{"com.apple.UIKit.NSLayoutConstraint",
                    group({constraintObject("0xc1", "NSLayoutConstraint", 1),
                           constraintObject("0xc1", "NSLayoutConstraint", 2), json{{"className", "NoID"}}})}};
    auto snapshot = parsed(answer({view("0x1", "UIWindow", {0, 0, 390, 844}, {}, {holder})}, groups));
    ASSERT_EQ(snapshot.constraints.size(), 2u);
    EXPECT_EQ(snapshot.constraints.at("0xc1").constant, 2);  // the later one of the group
    EXPECT_EQ(snapshot.constraints.at("0xc9").className, "NSContentSizeLayoutConstraint");
    EXPECT_EQ(snapshot.constraintsByItem().at("0x10"), (std::vector<std::string>{"0xc1", "0xc9"}));
}

TEST(DebugHierarchyDocument, ScreenSizeAndScaleComeFromVisibleWindowsAndTheScreen) {
    json screen = {{"com.apple.UIKit.UIScreen",
                    group({json{{"objectID", "0xS"}, {"className", "UIScreen"}, {"properties", {property("scale", 2)}}}})}};
    // The frame is a parameter because the size of a hidden window counts only when no visible
    // window exists.
    auto hiddenWindow = [](std::vector<double> frame) {
        return view("0xH", "UIWindow", std::move(frame), {property("hidden", true)});
    };
    auto one = parsed(answer({view("0x1", "UIWindow", {10, 20, 100, 200})}, screen));
    // The screen reaches to the far edge of the window, not just its size: 10 + 100 = 110 and 20 +
    // 200 = 220.
    EXPECT_EQ(one.screenSize, Size(110, 220));
    EXPECT_EQ(one.screenScale, 2);
    auto second = parsed(answer({hiddenWindow({0, 0, 1000, 1000}), view("0x1", "UIWindow", {0, 0, 390, 844})}));
    EXPECT_EQ(second.screenSize, Size(390, 844));
    auto hidden = parsed(answer({hiddenWindow({5, 5, 320, 480}), hiddenWindow({0, 0, 390, 844})}));
    // With all windows hidden the first one gives its plain size. Its origin isn't added, or the
    // result would be 325 × 485, and the larger second window doesn't matter.
    EXPECT_EQ(hidden.screenSize, Size(320, 480));
}

TEST(DebugHierarchyDocument, LayoutGuidesAreMovedIntoScreenSpaceByTheirOwner) {
    // The layout frame is in the coordinates of the owning view, which is named by its address.
    auto guide = [](const char* id, const char* owner, const char* className = "UILayoutGuide") {
        return json{{"objectID", id},
                    {"className", className},
                    {"properties",
                     {property("layoutFrame", {0, 47, 390, 763}),
                      property("identifier", "UIViewSafeAreaLayoutGuide"),
                      property("owningView", {{"className", "UIView"}, {"memoryAddress", owner}})}}};
    };
    auto scrolled = view("0x11", "UIScrollView", {0, 0, 390, 844}, {property("bounds", {0, 100, 390, 844})});
    // Two of the four are dropped: 0xg3, whose owner is not in the tree, and 0xg4, whose class
    // isn't a layout guide although it is in the guides' group.
    json groups = {{"com.apple.UIKit.UILayoutGuide",
                    group({guide("0xg1", "0x1"), guide("0xg2", "0x11"), guide("0xg3", "0xNobody"),
                           guide("0xg4", "0x1", "UIView")})}};
    auto snapshot = parsed(answer({view("0x1", "UIWindow", {0, 0, 390, 844}, {}, {scrolled})}, groups));
    ASSERT_EQ(snapshot.layoutGuides.size(), 2u);
    EXPECT_EQ(snapshot.layoutGuides.at("0xg1"),
              (LayoutGuide{"0xg1", "UIViewSafeAreaLayoutGuide", "0x1", {0, 47, 390, 763}}));
    // The owner's bounds origin is taken off, as for a subview: 47 - 100 = -53.
    EXPECT_EQ(snapshot.layoutGuides.at("0xg2").frame, Rect(0, -53, 390, 763));
    EXPECT_EQ(snapshot.name({"0xg2", "UILayoutGuide"}, 1), "safeArea");
}

TEST(DebugHierarchyDocument, TheFirstIndexedObjectAndTheFirstValuedRecordWin) {
    // Among indexed objects with the same id the first one stays. Constraints in their own group
    // go the other way, where the later one replaces the earlier.
    json groups = {{"com.apple.UIKit.UIViewController",
                    group({view("0xVC", "FirstController", {}), view("0xVC", "SecondController", {})})}};
    auto window = view("0x1", "UIWindow", {0, 0, 390, 844}, {}, {}, {{"com.apple.UIKit.UIViewController", {"0xVC"}}});
    // The leading frame record has no value and is skipped; the one appended at the end comes too
    // late. The frame between them, the one passed to view(), is the first with a value and must
    // be used.
    window["properties"].insert(window["properties"].begin(), json{{"propertyName", "frame"}});
    window["properties"].push_back(property("frame", {1, 1, 1, 1}));
    auto snapshot = parsed(answer({window}, groups));
    EXPECT_EQ(snapshot.nodes[0].viewController, "FirstController");
    EXPECT_EQ(snapshot.nodes[0].frame, Rect(0, 0, 390, 844));
}

// Builds a drawing answer with a single object. It has no tree around it, so its picture is
// matched to a node by the object's id alone.
json drawing(const char* id, int width, int height) {
    json object = {{"objectID", id},
                   {"className", "UIView"},
                   {"properties", {property("snapshotImage", {{"imageData", pictureOf(width, height)}})}}};
    return {{"topLevelGroups", {{"com.apple.UIKit.UIWindow", group({object})}}}};
}

TEST(DebugHierarchyDocument, PicturesComeFromTheFirstDrawingAnswerThenTheViewItself) {
    // Each picture in this test has its own size, so the size of the result tells which source was
    // used.
    auto own = view("0x12", "UIView", {0, 0, 10, 10}, {property("snapshotImage", {{"imageData", pictureOf(3, 3)}})});
    auto document = answer({view("0x1", "UIWindow", {0, 0, 390, 844}, {},
                                 {view("0x10", "UIView", {0, 0, 10, 10}), view("0x11", "UIView", {0, 0, 10, 10}), own})});
    json notAnAnswer = "not an answer";
    // An answer that isn't an object is skipped and the following ones are still read. For 0x10
    // the 2 × 2 picture comes before the 5 × 5 one and wins; for 0x12 the drawing wins over the
    // view's own 3 × 3 picture.
    auto snapshot = parsed(document, {notAnAnswer, drawing("0x10", 2, 2), drawing("0x10", 5, 5), drawing("0x12", 4, 4)});
    ASSERT_NE(snapshot.nodes[1].image, nullptr);
    EXPECT_EQ(snapshot.nodes[1].image->pixelSize(), Size(2, 2));
    EXPECT_EQ(snapshot.nodes[2].image, nullptr);
    ASSERT_NE(snapshot.nodes[3].image, nullptr);
    EXPECT_EQ(snapshot.nodes[3].image->pixelSize(), Size(4, 4));
    EXPECT_EQ(snapshot.nodes[0].image, nullptr);

    auto ownOnly = parsed(document);
    ASSERT_NE(ownOnly.nodes[3].image, nullptr);
    EXPECT_EQ(ownOnly.nodes[3].image->pixelSize(), Size(3, 3));
}

TEST(DebugHierarchyDocument, GPUDrawnAndUndrawnDeclarativeViewsAreMarkedForScreenPictures) {
    // A GPU-drawn view inside another one is not marked itself, since the picture cut for the
    // outer view already covers it.
    auto inner = view("0x111", "SCNView", {0, 0, 10, 10}, {}, {view("0x1111", "UIView", {0, 0, 5, 5})});
    // Numbered in pre-order, 0x1 is 0, 0x11 to 0x1111 are 1 to 3, 0x12 to 0x14 are 4 to 6, and 0x2
    // is 7.
    auto document = answer({view("0x1", "UIWindow", {0, 0, 390, 844}, {},
                                 {view("0x11", "MTKView", {0, 0, 100, 100}, {}, {inner}),
                                  view("0x12", "SwiftUI._UIGraphicsView", {0, 0, 10, 10}),
                                  view("0x13", "SwiftUI._UIGraphicsView", {0, 0, 10, 10}),
                                  view("0x14", "SwiftUI.PlatformViewHost<X>", {0, 0, 10, 10})}),
                            view("0x2", "ARView", {0, 0, 390, 844})});
    Parser::ParseState state(document);
    // The picture is three times the window in both directions, 1170 ÷ 390 and 2532 ÷ 844, which
    // is where the 3 pixels per point come from. It must be set before snapshot(), which picks the
    // nodes.
    state.screen = std::make_shared<RGBAImage>(RGBAImage{1170, 2532, std::vector<std::uint8_t>(1170 * 2532 * 4)});
    // Being undrawn isn't enough: 0x14 only hosts a platform view and 0x1111 is a plain UIView, so
    // neither is marked. 0x13 has the right class but isn't in this set.
    state.undrawn = {"0x12", "0x14", "0x1111"};
    auto snapshot = state.snapshot(context);
    EXPECT_EQ(state.pixelsPerPoint, 3);
    // MTKView (1), the undrawn declarative view (4), the root ARView (7).
    EXPECT_EQ(state.screenPictureNodes, (std::set<std::int64_t>{1, 4, 7}));

    Parser::ParseState noScreen(document);
    noScreen.snapshot(context);
    EXPECT_TRUE(noScreen.screenPictureNodes.empty());
    EXPECT_EQ(noScreen.pixelsPerPoint, 0);
}

TEST(DebugHierarchyDocument, AppStateTellsAForegroundSceneAndCountsWindows) {
    auto scene = [](json state) {
        json object = {{"objectID", "0xS"}, {"className", "UIWindowScene"}, {"properties", json::array()}};
        // A null state leaves the property out altogether, which is the case of a scene that
        // doesn't tell its state.
        if (!state.is_null()) object["properties"].push_back(property("activationState", std::move(state)));
        return object;
    };
    struct Case {
        std::vector<json> scenes;
        bool foreground;
    };
    // Only a text that reads as zero means foreground, so "0" and "+0" count, but the number 0 and
    // " 0" with its leading space don't. One such scene among several is enough.
    const Case cases[] = {
        {{scene("0")}, true},      {{scene("1")}, false}, {{scene(0)}, false},
        {{scene(nullptr)}, false}, {{scene("1"), scene("+0")}, true}, {{scene(" 0")}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // One of the two windows is hidden and still counted, so the expected count is 2 in every
        // case.
        auto document = answer({view("0x1", "UIWindow", {0, 0, 1, 1}, {property("hidden", true)}),
                                view("0x2", "UIWindow", {0, 0, 1, 1})},
                               {{"com.apple.UIKit.UIScene", group(c.scenes)}});
        auto state = Parser::appState(bytes(document));
        EXPECT_EQ(state, (Parser::AppState{c.foreground, 2})) << json(c.scenes).dump();
    }
    // A reported error throws, but an answer without windows is a valid state with a count of
    // zero. parse() differs there: it fails when there is no window.
    EXPECT_THROW(Parser::appState(bytes(json{{"error", "gone"}})), TolvaneError);
    EXPECT_EQ(Parser::appState(bytes(json{{"topLevelGroups", json::object()}})), (Parser::AppState{false, 0}));
}

}  // namespace
}  // namespace tolvane
