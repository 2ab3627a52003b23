// What agents read about a snapshot: the header, the outline of its views and
// the text about one view, and the names and filter those use.
#include "viewhierarchy/ViewHierarchySnapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Builds small view trees by hand, asks the snapshot for its outline or for the text about one
// view, and compares the result line by line with literal strings. viewNode makes a node,
// snapshotWith numbers and links the nodes, and linesOf splits the output so that a test can check
// one line or the whole list. The time to measure age from is passed in, usually this same
// instant, so no result depends on the real clock. Since whole lines are compared, a change of
// wording in these texts has to be made here as well.
const Clock::WallTime capture = Clock::WallTime(std::chrono::seconds(1'700'000'000));

// The one frame is used for the screen and for the superview, so the text about a view has no "in
// its superview" part unless a test sets localFrame apart. Id, parent and depth are left for the
// code that builds the tree.
ViewNode viewNode(std::string className, Rect frame = {0, 0, 390, 844}) {
    ViewNode node;
    node.className = std::move(className);
    node.frame = frame;
    node.localFrame = frame;
    return node;
}

Property shown(std::string name, std::string text) { return {std::move(name), PropertyValue::text(std::move(text))}; }

// The nodes in order, each a child of the one before when `nested`, else of
// the first.
ViewHierarchySnapshot snapshotWith(std::vector<ViewNode> nodes, bool nested = false,
                                   ViewHierarchySnapshot::Source source = ViewHierarchySnapshot::Source::views) {
    // Goes front to back because a node's depth is read from its parent, which must already have
    // its own. Three nodes get depths 0, 1, 2 when nested and 0, 1, 1 otherwise; the first node
    // has no parent and keeps its default depth.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto& node = nodes[i];
        // The id equals the index, so v1 in the texts is nodes[1], and a test can pass that number
        // to agentText.
        node.id = static_cast<std::int64_t>(i);
        if (i > 0) {
            auto parent = nested ? i - 1 : 0;
            node.parent = static_cast<std::int64_t>(parent);
            node.depth = nodes[parent].depth + 1;
            nodes[parent].children.push_back(node.id);
        }
    }
    // The argument after the nodes is the constraint map, empty here, so these snapshots show no
    // constraint counts. A test that needs constraints builds its snapshot itself.
    return ViewHierarchySnapshot(Uuid::random(), source, "Test Phone", "Tolvane Test", std::nullopt, std::nullopt, capture,
                                 {390, 844}, 3, std::move(nodes), {}, {}, {}, 0);
}

// Keeps empty pieces: "a\n\nb" gives three lines, and empty text gives one empty line. A newline
// at the very end would add an empty last line, so checks on the last line also notice a stray
// one.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        // The piece is stored before the check for the end, or the text after the last newline
        // would be lost.
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Closes the outline even when the list was cut short or a filter found nothing.
const std::string lastLineOfViews =
    "view=vN: one view's properties and constraints. open_in_3d=true shows it to the user in Tolvane's 3D view "
    "inspector. After the screen changes, call view_hierarchy again.";

TEST(ViewHierarchyText, TheHeaderSaysWhoseViewsHowTheyWereReadAndHowOld) {
    struct Case {
        const char* what;
        std::chrono::milliseconds age;
        ViewHierarchySnapshot::Source source;
        bool android;
        std::vector<std::string> header;
    };
    using Source = ViewHierarchySnapshot::Source;
    const std::string debugger =
        "Read through the debugger (a development build): each view's class, frame, properties, and the Auto Layout "
        "constraints that place it.";
    // 1.4 s still reads as just now and 1.6 s as 2 s, as rounding to the nearest second gives; a
    // negative age also reads as just now. 119 s stays in seconds, while 150 s, two and a half
    // minutes, reads as 2 min. The last two cases share a source: the android flag alone turns
    // "accessibility element" into "view" and swaps the explanation below it.
    const Case cases[] = {
        {"1.4 s", 1400ms, Source::views, false, {"Tolvane Test on Test Phone: 1 view, captured just now.", debugger}},
        {"1.6 s", 1600ms, Source::views, false, {"Tolvane Test on Test Phone: 1 view, captured 2 s ago.", debugger}},
        {"a clock that went back", -5000ms, Source::views, false,
         {"Tolvane Test on Test Phone: 1 view, captured just now.", debugger}},
        {"119 s", 119000ms, Source::views, false,
         {"Tolvane Test on Test Phone: 1 view, captured 119 s ago.", debugger}},
        {"150 s", 150000ms, Source::views, false,
         {"Tolvane Test on Test Phone: 1 view, captured 2 min ago.", debugger}},
        {"accessibility elements", 0ms, Source::accessibility, false,
         {"Tolvane Test on Test Phone: 1 accessibility element, captured just now.",
          "ACCESSIBILITY ELEMENTS, not the app's views: iOS lets a debugger into development builds only (not "
          "Apple's apps, App Store or TestFlight builds, or the Home Screen). Each element has a type, label, value, "
          "identifier and frame, but no class name, view properties or constraints.",
          "For the real UIKit and SwiftUI views and their constraints: run the app as a debug build (build_and_run, "
          "or Run in Xcode) on this device or a simulator, bring it to the front, and call view_hierarchy again."}},
        {"Android's view dump", 0ms, Source::accessibility, true,
         {"Tolvane Test on Test Phone: 1 view, captured just now.",
          "Android: each view's class, bounds, text, description and resource id, from Android's view dump. No "
          "other properties and no constraints: Android apps can't be read through a debugger yet."}},
    };
    for (const auto& c : cases) {
        // A single node makes the header use the singular; the plural is checked further down with
        // two.
        auto snapshot = snapshotWith({viewNode("UIWindow")}, false, c.source);
        auto lines = linesOf(snapshot.agentOutline(std::nullopt, 300, c.android, capture + c.age));
        // Cuts the outline down to its header, which has two or three lines depending on the
        // source. If the outline were shorter, resize would add empty strings and the comparison
        // would fail.
        lines.resize(c.header.size());
        EXPECT_EQ(lines, c.header) << c.what;
    }

    auto several = snapshotWith({viewNode("UIWindow"), viewNode("UIView")}, false, Source::accessibility);
    // The second note is built from two texts, and only the first shows up in the expected lines.
    // Notes come after the header and before the blank line that precedes the view.
    several.noteTexts = {AgentText(std::string("The app was paused for 3 s.")), AgentText("Pictures were left out.", "Sin fotos.")};
    EXPECT_EQ(linesOf(several.agentText(1, false, capture)),
              (std::vector<std::string>{
                  "Tolvane Test on Test Phone: 2 accessibility elements, captured just now.",
                  "ACCESSIBILITY ELEMENTS, not the app's views: iOS lets a debugger into development builds only (not "
                  "Apple's apps, App Store or TestFlight builds, or the Home Screen). Each element has a type, label, "
                  "value, identifier and frame, but no class name, view properties or constraints.",
                  "For the real UIKit and SwiftUI views and their constraints: run the app as a debug build "
                  "(build_and_run, or Run in Xcode) on this device or a simulator, bring it to the front, and call "
                  "view_hierarchy again.",
                  "Note: The app was paused for 3 s.", "Note: Pictures were left out.", "", "v1 UIView",
                  "Frame on screen: (0, 0, 390 × 844)", "Parent: v0 UIWindow",
                  "No properties or constraints: these are accessibility elements (see above)."}));
}

TEST(ViewHierarchyText, TheOutlineIndentsByDepthAndMarksWhatCantBeSeen) {
    // The numbers show how sizes are written: 47.5 stays, 358.75 becomes 358.8 and 20.04 becomes
    // 20.0, while whole numbers such as 16 have no decimals.
    auto label = viewNode("UILabel", {16, 47.5, 358.75, 20.04});
    // One character over the limit: 60 are kept and "…" takes the place of the rest.
    label.title = std::string(61, 'x');
    auto hidden = viewNode("UIView", {0, 0, 1, 1});
    // Hidden and fully transparent at once, yet the line carries a single mark: "hidden" wins over
    // "transparent".
    hidden.isHidden = true;
    hidden.alpha = 0;
    auto faint = viewNode("UIView", {0, 0, 2, 2});
    // With the next view this fixes the boundary: alpha 0.01 still counts as transparent, 0.011 no
    // longer does.
    faint.alpha = 0.01;
    auto visible = viewNode("UIView", {0, 0, 3, 3});
    visible.alpha = 0.011;
    visible.hasAmbiguousLayout = true;
    // An empty title is treated like none, so the line has no empty quotes.
    visible.title = "";
    auto snapshot = snapshotWith({viewNode("UIWindow"), label, hidden, faint, visible}, true);

    EXPECT_EQ(linesOf(snapshot.agentOutline(std::nullopt, 300, false, capture)),
              (std::vector<std::string>{
                  "Tolvane Test on Test Phone: 5 views, captured just now.",
                  "Read through the debugger (a development build): each view's class, frame, properties, and the "
                  "Auto Layout constraints that place it.",
                  "",
                  "v0 UIWindow (0, 0, 390 × 844)",
                  "  v1 UILabel “" + std::string(60, 'x') + "…” (16, 47.5, 358.8 × 20.0)",
                  "    v2 UIView (0, 0, 1 × 1) hidden",
                  "      v3 UIView (0, 0, 2 × 2) transparent",
                  "        v4 UIView (0, 0, 3 × 3) AMBIGUOUS",
                  "",
                  lastLineOfViews,
              }));

    // Indentation stops at 40 levels.
    std::vector<ViewNode> deep(56, viewNode("UIView", {0, 0, 1, 1}));
    // Two header lines and a blank one come first, so view vN is at index 3 + N.
    auto lines = linesOf(snapshotWith(deep, true).agentOutline(std::nullopt, 300, false, capture));
    // 40 levels of two spaces make 80. v55 would need 110 without the cap; v40 reaches 80 by its
    // own depth, and v39 still has 78, so the cap starts neither early nor late.
    EXPECT_EQ(lines[3 + 55], std::string(80, ' ') + "v55 UIView (0, 0, 1 × 1)");
    EXPECT_EQ(lines[3 + 40], std::string(80, ' ') + "v40 UIView (0, 0, 1 × 1)");
    EXPECT_EQ(lines[3 + 39], std::string(78, ' ') + "v39 UIView (0, 0, 1 × 1)");
}

TEST(ViewHierarchyText, TheOutlineStopsAtMaxViewsAndSaysHowManyMore) {
    struct Case {
        std::size_t views;
        std::int64_t limit;
        std::optional<std::string> more;
    };
    // Covers one view too many, an exact fit, and limits of zero and below. A negative limit acts
    // like zero: with 3 views and -4 the text says 3 more, not 7.
    const Case cases[] = {
        {301, 300, "… 1 more (max_views, or filter=)."},
        {300, 300, std::nullopt},
        {5, 2, "… 3 more (max_views, or filter=)."},
        {3, 0, "… 3 more (max_views, or filter=)."},
        {3, -4, "… 3 more (max_views, or filter=)."},
    };
    for (const auto& c : cases) {
        auto snapshot = snapshotWith(std::vector<ViewNode>(c.views, viewNode("UIView")));
        auto lines = linesOf(snapshot.agentOutline(std::nullopt, c.limit, false, capture));
        // The limit is held between 0 and the number of views while still signed; converted first,
        // -4 would turn into a huge unsigned count. 5 views with limit 2 give 2, and 3 views with
        // limit -4 give 0.
        auto listed = static_cast<std::size_t>(std::max<std::int64_t>(std::min<std::int64_t>(c.limit, c.views), 0));
        // Two header lines and a blank, the listed views, perhaps the "more" line, then a blank
        // and the closing line. 5 views with limit 2 make 3 + 2 + 1 + 2 = 8. This is an ASSERT
        // because the lines indexed below must exist.
        ASSERT_EQ(lines.size(), 3 + listed + (c.more ? 1 : 0) + 2) << c.views << " " << c.limit;
        if (c.more) {
            EXPECT_EQ(lines[3 + listed], *c.more);
        }
        EXPECT_EQ(lines.back(), lastLineOfViews);
    }
}

TEST(ViewHierarchyText, AFilterListsTheMatchingViewsWithTheirParents) {
    auto button = viewNode("UIKit.UIButton", {20, 100, 120, 44});
    button.title = "Café";
    auto field = viewNode("UITextField", {20, 200, 300, 34});
    // The identifier can be found by the filter, but the property named "text" can't, although
    // both sit in the same section.
    field.sections = {{"Accessibility", {shown("accessibilityIdentifier", "name-field"), shown("text", "hidden words")}}};
    auto snapshot = snapshotWith({viewNode("UIWindow"), button, field}, false);
    // Drops the two header lines. With a filter, index 0 is then the count, 1 is blank and 2 is
    // the first match; without one, index 0 is the blank line.
    auto tail = [&](const std::string& filter) {
        auto lines = linesOf(snapshot.agentOutline(filter, 300, false, capture));
        return std::vector<std::string>(lines.begin() + 2, lines.end());
    };

    // The filter is quoted back exactly as given, tab and space included, while matching ignores
    // the blanks around it, case and accents. Matches aren't indented, so each names its parent
    // instead.
    EXPECT_EQ(tail(" cafe\t"), (std::vector<std::string>{"1 matching \" cafe\t\":", "",
                                                        "v1 UIButton “Café” (20, 100, 120 × 44) in v0 UIWindow", "",
                                                        lastLineOfViews}));
    EXPECT_EQ(tail("NAME-FIELD")[2], "v2 UITextField (20, 200, 300 × 34) in v0 UIWindow");
    // No match still gives a count, and a line about what can be searched stands where the views
    // would be.
    EXPECT_EQ(tail("hidden words"),
              (std::vector<std::string>{"0 matching \"hidden words\":", "",
                                        "None: filter matches a class, text, identifier, label, value or address.", "",
                                        lastLineOfViews}));
    // Blanks filter nothing: the whole outline, indented, without a count.
    EXPECT_EQ(tail("   "), (std::vector<std::string>{"", "v0 UIWindow (0, 0, 390 × 844)",
                                                    "  v1 UIButton “Café” (20, 100, 120 × 44)",
                                                    "  v2 UITextField (20, 200, 300 × 34)", "", lastLineOfViews}));
}

TEST(ViewHierarchyText, OneViewShowsItsFramesStateRelativesAndProperties) {
    // The heading uses the short name, so a "Class:" line gives the full one. For a plain name
    // such as UIView the two are equal and that line is left out.
    auto button = viewNode("_TtC5MyApp13ProfileHeader", {20, 100, 120, 44});
    // Differs from the screen frame, which is what adds the "in its superview" part.
    button.localFrame = {4, 8, 120, 44};
    button.title = "Continue";
    button.alpha = 0.5;
    button.isHidden = true;
    button.clipsToBounds = true;
    button.hasAmbiguousLayout = true;
    button.viewController = "MyApp.ProfileViewController";
    // A section without properties leaves no heading behind. The second text is one character over
    // the limit for a value, so 200 characters and "…" are expected.
    button.sections = {{"Empty", {}},
                       {"View", {shown("backgroundColor", "systemRed (#FF3B30)"), shown("text", std::string(201, 'y'))}}};
    std::vector<ViewNode> nodes{viewNode("UIWindow"), button};
    // 21 image views, v2 to v22: one more than the text names.
    for (int i = 0; i < 21; ++i) nodes.push_back(viewNode("UIImageView"));
    auto snapshot = snapshotWith(nodes, false);
    // Every child of the window but the header goes under the header.
    for (std::size_t i = 2; i < snapshot.nodes.size(); ++i) {
        // Both directions of the link are changed, since the "Parent" line and the "Subviews" line
        // each need their own side of it.
        snapshot.nodes[i].parent = 1;
        snapshot.nodes[1].children.push_back(static_cast<std::int64_t>(i));
    }
    // snapshotWith had listed all the others under the window too; this leaves it the header
    // alone, so no view has two parents.
    snapshot.nodes[0].children = {1};

    std::string twenty;
    // Joins v2 to v21, with a comma before each but the first. v22 is the one hidden behind "…",
    // though the count in brackets still includes it.
    for (int i = 2; i < 22; ++i) twenty += (i > 2 ? ", v" : "v") + std::to_string(i) + " UIImageView";
    auto lines = linesOf(snapshot.agentText(1, false, capture));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{
                  "",
                  "v1 ProfileHeader – Continue",
                  "Class: _TtC5MyApp13ProfileHeader",
                  "Frame on screen: (20, 100, 120 × 44); in its superview: (4, 8, 120 × 44)",
                  "Hidden, alpha 0.5, clips to bounds, AMBIGUOUS LAYOUT (its constraints don't settle where it goes)",
                  "Parent: v0 UIWindow",
                  "Subviews (21): " + twenty + ", …",
                  "View controller: ProfileViewController",
                  "View:",
                  "  backgroundColor: systemRed (#FF3B30)",
                  "  text: " + std::string(200, 'y') + "…",
                  "Constraints: none place it (its frame comes from its superview, or autoresizing).",
              }));

    // Twenty children are all named; a visible clipping view's state starts
    // with its alpha.
    snapshot.nodes[1].children.pop_back();
    // With the hidden and ambiguous marks gone, the line has to start with a capital "Alpha",
    // where it read "alpha" after "Hidden".
    snapshot.nodes[1].isHidden = false;
    snapshot.nodes[1].hasAmbiguousLayout = false;
    lines = linesOf(snapshot.agentText(1, false, capture));
    // Index 6 is the state: two header lines, a blank, the heading, the class and the frame come
    // before it. The parent follows at 7 and the subviews at 8.
    EXPECT_EQ(lines[6], "Alpha 0.5, clips to bounds");
    EXPECT_EQ(lines[8], "Subviews (20): " + twenty);

    // A root with no children, properties or special state: those lines are left out altogether,
    // not printed empty.
    auto android = snapshotWith({viewNode("android.widget.FrameLayout")}, false,
                                ViewHierarchySnapshot::Source::accessibility);
    lines = linesOf(android.agentText(0, true, capture));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"", "v0 FrameLayout", "Class: android.widget.FrameLayout",
                                        "Frame on screen: (0, 0, 390 × 844)", "No constraints on Android."}));
}

TEST(ViewHierarchyText, ShortNamesKeepTheLastPartOfAClassName) {
    // Dots inside < > don't count, or the last case would end as "_PaddingLayout>". In the _TtC
    // names each part follows its length: 5 and MyApp, then 13 and ProfileHeader, and the last
    // part wins. 99 is more than the characters left, so MyApp remains the last readable part;
    // _Tt0X has none and stays whole. "Foo." has nothing after its dot and stays too, while a name
    // that is empty before "<" becomes Object.
    const std::pair<const char*, const char*> cases[] = {
        {"UIKit.UIButton", "UIButton"},
        {"Outer.Inner<Int>", "Inner"},
        {"Foo.", "Foo."},
        {"", "Object"},
        {"<T>", "Object"},
        {"_TtC5MyApp13ProfileHeader", "ProfileHeader"},
        {"_TtCC5MyApp4Cell5Inner", "Inner"},
        {"_Tt0X", "_Tt0X"},
        {"_TtC5MyApp99Short", "MyApp"},
        {"SwiftUI.ModifiedContent<SwiftUI.Text, SwiftUI._PaddingLayout>", "ModifiedContent"},
    };
    for (const auto& [name, shortName] : cases) EXPECT_EQ(ViewNode::shortName(name), shortName) << name;
}

TEST(ViewHierarchyText, TheFilterSearchesNamesTextsAndIdentifyingProperties) {
    auto node = viewNode("UIButton");
    node.objectID = "0x10a3f";
    node.title = "Café";
    node.viewController = "SignInController";
    node.sections = {{"Accessibility", {shown("accessibilityLabel", "Sign in"), shown("text", "secret")}},
                     {"Field", {shown("placeholder", "Your name")}}};
    // Part of a word is enough: "0x10A3" finds 0x10a3f, whatever the case. "sign in" can only come
    // from the label, since the controller's name has no space, and "your" comes from the
    // placeholder. "secret" stands in a property that isn't searched. A blank filter matches any
    // view.
    const std::pair<const char*, bool> cases[] = {
        {"button", true}, {"CAFE", true},     {"0x10A3", true},    {"signincontroller", true},
        {"sign in", true}, {"your", true},    {"secret", false},   {"   ", true},
        {"", true},       {"\tcafé ", true}, {"UILabel", false},
    };
    for (const auto& [filter, matches] : cases) EXPECT_EQ(node.matches(filter), matches) << "\"" << filter << "\"";
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Both sides get the same attribute, for example leading to leading plus 16. Without a second item
// the constraint is a fixed size, given by the constant alone. Priority, identifier and activity
// keep their defaults until the test changes them.
LayoutConstraint constraintOn(std::string id, std::string first, LayoutConstraint::Attribute attribute,
                              std::optional<std::string> second, double constant) {
    LayoutConstraint constraint;
    constraint.id = std::move(id);
    constraint.className = "NSLayoutConstraint";
    constraint.firstItem = LayoutConstraint::Item{std::move(first), "UIView"};
    constraint.firstAttribute = attribute;
    if (second) {
        constraint.secondItem = LayoutConstraint::Item{*second, "UIView"};
        constraint.secondAttribute = attribute;
    }
    constraint.constant = constant;
    return constraint;
}

TEST(ViewHierarchyText, ConstraintsAreCountedInTheOutlineAndListedForOneView) {
    using A = LayoutConstraint::Attribute;
    auto root = viewNode("UIWindow");
    // Constraints name their items by objectID, not by the numeric id, so these strings must match
    // the ones given to constraintOn below.
    root.objectID = "0xw";
    auto box = viewNode("UIView", {16, 40, 100, 50});
    box.objectID = "0xb";
    auto other = viewNode("UILabel", {0, 0, 10, 10});
    other.objectID = "0xl";
    std::vector<ViewNode> nodes{root, box, other};
    // Links the tree by hand, as snapshotWith would for a flat one, because this snapshot also
    // needs its own constraint map.
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].id = static_cast<std::int64_t>(i);
    for (auto i : {1, 2}) {
        nodes[i].parent = 0;
        nodes[i].depth = 1;
        nodes[0].children.push_back(i);
    }

    auto leading = constraintOn("0xc1", "0xb", A::leading, "0xw", 16);
    auto width = constraintOn("0xc2", "0xb", A::width, std::nullopt, 100);
    // A fractional priority keeps its fraction in the text, while 999 is printed without one.
    width.priority = 750.5;
    width.identifier = "boxWidth";
    auto off = constraintOn("0xc3", "0xb", A::height, std::nullopt, 50);
    off.priority = 999;
    off.isActive = false;
    nodes[1].affectingConstraintIDs = {"0xc3"};  // inactive, but named by the view itself
    // Placed on the label: it gives v2 its count of one and must not turn up in v1's list.
    auto required = constraintOn("0xc4", "0xl", A::height, std::nullopt, 10);
    std::map<std::string, LayoutConstraint> constraints{
        {"0xc1", leading}, {"0xc2", width}, {"0xc3", off}, {"0xc4", required}};
    ViewHierarchySnapshot snapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, "Test Phone", "Tolvane Test",
                                   std::nullopt, std::nullopt, capture, {390, 844}, 3, nodes, constraints, {}, {}, 0);

    auto outline = linesOf(snapshot.agentOutline(std::nullopt, 300, false, capture));
    EXPECT_EQ(outline[3], "v0 UIWindow (0, 0, 390 × 844) 1 constraint");  // the second item of one
    // The leading edge, the width and the inactive height make three.
    EXPECT_EQ(outline[4], "  v1 UIView (16, 40, 100 × 50) 3 constraints");
    EXPECT_EQ(outline[5], "  v2 UILabel (0, 0, 10 × 10) 1 constraint");

    auto text = linesOf(snapshot.agentText(1, false, capture));
    // The constraints end the text, so the heading and its three entries are the last four lines.
    std::vector<std::string> tail(text.end() - 4, text.end());
    // Takes the formulas from the code under test, so the comparison below is about order and
    // suffixes, not about how a formula is written. The 1 is the view being described.
    const auto named = [&](const LayoutConstraint& c) {
        return c.formula([&](const LayoutConstraint::Item& item) { return snapshot.name(item, 1); });
    };
    // The constraint the view names itself comes first, then the others that touch it. The leading
    // one has default settings and so no suffix.
    EXPECT_EQ(tail, (std::vector<std::string>{"Constraints placing it (3):",
                                              "  " + named(off) + "  (priority 999)  (inactive)",
                                              "  " + named(leading),
                                              "  " + named(width) + "  (priority 750.5)  [boxWidth]"}));
    // Searching from position 0 makes this a test of the beginning: the view being described is
    // called self, not by its class.
    EXPECT_EQ(named(leading).rfind("self.", 0), 0u) << named(leading);

    // An accessibility snapshot counts no constraints.
    snapshot.source = ViewHierarchySnapshot::Source::accessibility;
    // The accessibility header is one line longer than the debugger's, so v1 moves from index 4 to
    // 5.
    EXPECT_EQ(linesOf(snapshot.agentOutline(std::nullopt, 300, false, capture))[5],
              "  v1 UIView (16, 40, 100 × 50)");
}

}  // namespace
}  // namespace tolvane
