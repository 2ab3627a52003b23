// The snapshot model: the indexes the constructor builds, tree and
// constraint queries, copies without pictures, and whether a node shows
// something at a point.
#include "viewhierarchy/ViewHierarchySnapshot.h"

#include "support/PNGBytes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane {
namespace {

using Attribute = LayoutConstraint::Attribute;

// Nodes 0…n-1 whose parents are given (-1 for a root), children in order.
std::vector<ViewNode> treeOf(const std::vector<int>& parents) {
    std::vector<ViewNode> nodes(parents.size());
    for (std::size_t i = 0; i < parents.size(); ++i) {
        nodes[i].id = static_cast<std::int64_t>(i);
        nodes[i].objectID = "0x" + std::to_string(i);
        nodes[i].className = "UIView";
        if (parents[i] >= 0) {
            nodes[i].parent = parents[i];
            // Reads the parent's finished depth, so a parent must come before its children in the
            // list: {-1, 0, 1} gives the depths 0, 1 and 2.
            nodes[i].depth = nodes[static_cast<std::size_t>(parents[i])].depth + 1;
            nodes[static_cast<std::size_t>(parents[i])].children.push_back(static_cast<std::int64_t>(i));
        }
    }
    return nodes;
}

// Builds a snapshot with fixed details around the given nodes, so tests can compare them, such as
// the duration of 1.5. Only its ID is random.
ViewHierarchySnapshot snapshotOf(std::vector<ViewNode> nodes, std::vector<LayoutConstraint> constraints = {},
                                 std::vector<LayoutGuide> guides = {}) {
    std::map<std::string, LayoutConstraint> byID;
    // The map sorts constraints by ID, so the order in which a test lists them is lost on purpose.
    // Of two with the same ID the first is kept, as emplace doesn't overwrite.
    for (auto& constraint : constraints) byID.emplace(constraint.id, constraint);
    std::map<std::string, LayoutGuide> guidesByID;
    for (auto& guide : guides) guidesByID.emplace(guide.id, guide);
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, "Test Phone", "Tolvane Test",
                                 "com.example.app", 42, Clock::WallTime(std::chrono::seconds(1'700'000'000)),
                                 {390, 844}, 3, std::move(nodes), std::move(byID), std::move(guidesByID),
                                 {AgentText("Read through the debugger.", "Über den Debugger gelesen.")}, 1.5);
}

LayoutConstraint constraintOf(std::string id, std::optional<std::string> first, std::optional<std::string> second,
                              bool active = true) {
    LayoutConstraint constraint;
    constraint.id = std::move(id);
    if (first) constraint.firstItem = LayoutConstraint::Item{*first, "UIView"};
    if (second) constraint.secondItem = LayoutConstraint::Item{*second, "UIView"};
    constraint.firstAttribute = Attribute::top;
    // A constraint without a second item gets notAnAttribute on that side, so it stands for one
    // against a constant. An absent first item just stays unset.
    constraint.secondAttribute = second ? Attribute::top : Attribute::notAnAttribute;
    constraint.isActive = active;
    return constraint;
}

TEST(ViewHierarchySnapshot, TreeQueriesWalkTheNodesAsTheyAreLinked) {
    // 0 has 1 and 4; 1 has 2 and 3; 4 has 5; 6 is a second root.
    auto snapshot = snapshotOf(treeOf({-1, 0, 1, 1, 0, 4, -1}));
    using List = std::vector<std::int64_t>;
    // The order is that of a stack: after 0 its last child 4 is taken with 5 below it, then 1 with
    // 3 before 2. Callers get parents before their children, but siblings in reverse.
    EXPECT_EQ(snapshot.subtree(0), (List{0, 4, 5, 1, 3, 2}));
    EXPECT_EQ(snapshot.subtree(3), (List{3}));
    EXPECT_EQ(snapshot.subtree(-1), List{});
    // The tree has the IDs 0 to 6, so 7 is the first one past the end. It gives an empty list just
    // as -1 does.
    EXPECT_EQ(snapshot.subtree(7), List{});
    EXPECT_EQ(snapshot.roots(), (List{0, 6}));
    // The nearest parent comes first and the node itself is left out.
    EXPECT_EQ(snapshot.ancestors(5), (List{4, 0}));
    EXPECT_EQ(snapshot.ancestors(0), List{});
    EXPECT_EQ(snapshot.ancestors(99), List{});
    // Here, unlike in ancestors, a node counts as its own ancestor. The possible ancestor is the
    // first argument and the node the second.
    EXPECT_TRUE(snapshot.isAncestor(2, 2));
    EXPECT_TRUE(snapshot.isAncestor(0, 3));
    EXPECT_FALSE(snapshot.isAncestor(4, 3));
    EXPECT_FALSE(snapshot.isAncestor(3, 1));

    EXPECT_EQ(snapshot.node(std::nullopt), nullptr);
    EXPECT_EQ(snapshot.node(-1), nullptr);
    EXPECT_EQ(snapshot.node(7), nullptr);
    ASSERT_NE(snapshot.node(6), nullptr);
    EXPECT_EQ(snapshot.node(6)->id, 6);
}

TEST(ViewHierarchySnapshot, ObjectIDsFindTheFirstNodeThatHasThem) {
    auto nodes = treeOf({-1, 0, 0});
    // Nodes 1 and 2 now share "0x1" and no node has "0x2", so three nodes leave two entries in the
    // index and the earlier node keeps the ID.
    nodes[2].objectID = nodes[1].objectID;
    auto snapshot = snapshotOf(std::move(nodes));
    ASSERT_NE(snapshot.nodeForObject("0x1"), nullptr);
    EXPECT_EQ(snapshot.nodeForObject("0x1")->id, 1);
    EXPECT_EQ(snapshot.nodeForObject("0x2"), nullptr);
    EXPECT_EQ(snapshot.nodesByObject().size(), 2u);
}

TEST(ViewHierarchySnapshot, ConstraintsAreListedUnderEachOfTheirItemsInIDOrder) {
    auto snapshot = snapshotOf(treeOf({-1, 0}), {constraintOf("0xc2", "0x1", "0x0"), constraintOf("0xc1", "0x1", "0x1"),
                                                 constraintOf("0xc3", std::nullopt, std::nullopt),
                                                 constraintOf("0xc0", "0x9", std::nullopt)});
    using Lists = std::map<std::string, std::vector<std::string>>;
    // The constraint 0xc1 has 0x1 on both sides but is listed once. 0xc3 has no items and appears
    // nowhere, while 0xc0 is listed under 0x9 although no node has that ID.
    EXPECT_EQ(snapshot.constraintsByItem(),
              (Lists{{"0x0", {"0xc2"}}, {"0x1", {"0xc1", "0xc2"}}, {"0x9", {"0xc0"}}}));
}

TEST(ViewHierarchySnapshot, ConstraintsAffectingAViewComeFromItsOwnListThenItsItems) {
    auto nodes = treeOf({-1, 0});
    // This list fixes the order of the result. It names one constraint twice and another that
    // doesn't exist, so repeats and unknown IDs must be skipped.
    nodes[1].affectingConstraintIDs = {"0xd-inactive", "0xmissing", "0xb", "0xd-inactive"};
    auto snapshot = snapshotOf(std::move(nodes), {constraintOf("0xa", "0x1", "0x0"), constraintOf("0xb", "0x1", std::nullopt),
                                                  constraintOf("0xc-inactive", "0x0", "0x1", false),
                                                  constraintOf("0xd-inactive", "0x1", std::nullopt, false),
                                                  constraintOf("0xe", "0x0", std::nullopt)});
    std::vector<std::string> ids;
    // The node's own list gives 0xd-inactive and 0xb. Of those found under item 0x1, 0xb and
    // 0xd-inactive are there already and 0xc-inactive is dropped, so just 0xa is added. 0xe
    // concerns only 0x0.
    for (const auto& constraint : snapshot.constraintsAffecting(1)) ids.push_back(constraint.id);
    // Named inactive ones stay; inactive ones found only by item don't.
    EXPECT_EQ(ids, (std::vector<std::string>{"0xd-inactive", "0xb", "0xa"}));
    EXPECT_TRUE(snapshot.constraintsAffecting(5).empty());
    EXPECT_TRUE(snapshot.constraintsAffecting(-1).empty());
}

TEST(ViewHierarchySnapshot, ItemFramesComeFromNodesThenLayoutGuides) {
    auto nodes = treeOf({-1, 0});
    nodes[1].frame = {20, 100, 120, 44};
    auto snapshot = snapshotOf(std::move(nodes), {}, {LayoutGuide{"0xg", "UIViewSafeAreaLayoutGuide", "0x0", {0, 47, 390, 763}}});
    // The object ID alone decides: the item says UIButton while the node is a UIView, and the
    // frame is found all the same.
    EXPECT_EQ(snapshot.frame({"0x1", "UIButton"}), Rect(20, 100, 120, 44));
    EXPECT_EQ(snapshot.frame({"0xg", "UILayoutGuide"}), Rect(0, 47, 390, 763));
    EXPECT_EQ(snapshot.frame({"0xnone", "UIView"}), std::nullopt);
}

TEST(ViewHierarchySnapshot, ACopyWithoutPicturesKeepsEverythingElse) {
    auto nodes = treeOf({-1, 0});
    // An empty picture is enough, since hasPictures asks whether a node has one and not whether it
    // can be read.
    nodes[1].image = std::make_shared<const ViewImage>();
    auto snapshot = snapshotOf(std::move(nodes), {constraintOf("0xa", "0x1", "0x0")});
    // Set after construction, so the copy has to take it from the snapshot as it is now.
    snapshot.tip = "Run a debug build.";
    auto copy = snapshot.withoutPictures();
    // The original must keep its pictures, so the copy may not clear them in nodes that both
    // share.
    EXPECT_TRUE(snapshot.hasPictures());
    EXPECT_FALSE(copy.hasPictures());
    EXPECT_EQ(copy.id, snapshot.id);
    EXPECT_EQ(copy.tip, snapshot.tip);
    EXPECT_EQ(copy.duration, 1.5);
    EXPECT_EQ(copy.notes(), std::vector<std::string>{"Read through the debugger."});
    EXPECT_EQ(copy.localizedNotes(), std::vector<std::string>{"Über den Debugger gelesen."});
    EXPECT_EQ(copy.constraintsByItem(), snapshot.constraintsByItem());
    ASSERT_NE(copy.nodeForObject("0x1"), nullptr);
    EXPECT_EQ(copy.nodeForObject("0x1")->id, 1);
}

TEST(ViewHierarchySnapshot, NodesTakeTheirFrameForMissingRectanglesAndFindProperties) {
    ViewNode node(3, "0x3", "UILabel", ViewNode::Kind::view, 0, {}, 1, {10, 20, 30, 40}, std::nullopt, std::nullopt,
                  false, 1, false, nullptr, "Hi", std::nullopt, false, {}, {}, std::nullopt,
                  {{"Label", {{"text", PropertyValue::text("first")}}},
                   {"View", {{"text", PropertyValue::text("second")}, {"alpha", PropertyValue::number(1)}}}},
                  std::nullopt, std::nullopt);
    // Both rectangles were passed as missing. The local frame becomes the frame itself, while the
    // bounds take only its size and start at 0, 0.
    EXPECT_EQ(node.localFrame, Rect(10, 20, 30, 40));
    EXPECT_EQ(node.bounds, Rect(0, 0, 30, 40));
    ASSERT_NE(node.property("text"), nullptr);
    // Sections are searched in their order and the first match wins, so "Label" hides the "text"
    // in "View". The key's case counts, as the next check shows.
    EXPECT_EQ(node.property("text")->value, PropertyValue::text("first"));
    EXPECT_EQ(node.property("Text"), nullptr);
    EXPECT_EQ(fromRawValue<ViewNode::Kind>(std::string_view("window")), ViewNode::Kind::window);
    EXPECT_EQ(fromRawValue<ViewNode::Kind>(std::string_view("layer")), std::nullopt);
    EXPECT_EQ(rawValue(ViewHierarchySnapshot::Source::accessibility), "accessibility");
}

// A 4 × 4 picture whose left half has alpha `left` and right half `right`.
std::shared_ptr<const ViewImage> halves(std::uint8_t left, std::uint8_t right, bool hasAlpha = true) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 4;
    picture->height = 4;
    // Red, green and blue stay 0 because only the alpha matters here. It is the fourth byte of a
    // pixel, so x 2, y 1 has it at (1 * 4 + 2) * 4 + 3 = 27.
    picture->pixels.assign(4 * 4 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) picture->pixels[static_cast<std::size_t>((y * 4 + x) * 4 + 3)] = x < 2 ? left : right;
    // The flag is given apart from the pixels, so a test can say there is no alpha channel while
    // the bytes are 0.
    return std::make_shared<const ViewImage>(ViewImage{std::move(picture), hasAlpha});
}

TEST(ViewImage, ContentIsAnAlphaOfThirteenOrMoreUnderTheRegion) {
    const Rect frame{100, 100, 40, 40};  // 10 points a pixel
    struct Case {
        const char* what;
        std::shared_ptr<const ViewImage> image;
        Rect region;
        Rect frame;
        bool content;
    };
    const Case cases[] = {
        {"alpha 13 under the region", halves(13, 0), {100, 100, 10, 10}, frame, true},
        {"alpha 12 only", halves(12, 12), {100, 100, 40, 40}, frame, false},
        {"transparent right half", halves(255, 0), {125, 100, 10, 10}, frame, false},
        {"a region that reaches into a pixel takes it", halves(255, 0), {119.5, 100, 1, 1}, frame, true},
        {"wholly outside", halves(255, 255), {300, 300, 10, 10}, frame, false},
        {"a frame of zero width", halves(255, 255), {100, 100, 10, 10}, {100, 100, 0, 40}, false},
        {"no alpha channel, even outside", halves(0, 0, false), {300, 300, 1, 1}, frame, true},
        {"pixels that can't be read", std::make_shared<const ViewImage>(), {100, 100, 10, 10}, frame, true},
    };
    // A region is turned into pixels through the frame. One from 119.5 to 120.5 covers 1.95 to
    // 2.05 and so touches pixel 1, which is opaque, but 125 to 135 covers 2.5 to 3.5 and lies in
    // the clear half. A frame without width can't be mapped and has no content. Without an alpha
    // channel or readable pixels the answer is yes, wherever the region lies.
    for (const auto& c : cases) EXPECT_EQ(c.image->hasContent(c.region, c.frame), c.content) << c.what;
    EXPECT_EQ(halves(0, 0)->pixelSize(), Size(4, 4));
}

TEST(ViewNode, DrawsContentFromItsPictureOrAVisibleBackgroundOfALeaf) {
    ViewNode node{};
    node.frame = {0, 0, 40, 40};
    // A red background, barely visible and then just visible enough.
    node.appearance.emplace().background = ColorValue{std::nullopt, 1, 0, 0, 0.05};
    // An alpha of 0.05 is still too faint and 0.06 is enough, so the limit lies between the two.
    EXPECT_FALSE(node.drawsContent({5, 5}, 2));
    node.appearance->background->alpha = 0.06;
    EXPECT_TRUE(node.drawsContent({5, 5}, 2));
    // With a child the node is no leaf any more, and its background alone doesn't count as
    // content.
    node.children = {1};
    EXPECT_FALSE(node.drawsContent({5, 5}, 2));
    node.appearance.reset();
    node.children.clear();
    EXPECT_FALSE(node.drawsContent({5, 5}, 2));
    // A picture decides, transparent where it is.
    node.image = halves(255, 0);
    // Four pixels over 40 points make 10 points each, so x 5 falls on the opaque first pixel and x
    // 35 on the clear last one. The background was removed above, so the picture alone gives both
    // answers.
    EXPECT_TRUE(node.drawsContent({5, 5}, 2));
    EXPECT_FALSE(node.drawsContent({35, 5}, 2));
}

TEST(ViewImage, DecodesPNGsAndKnowsWhetherTheyHaveAlpha) {
    // The buffer holds 3 by 2 pixels of three bytes each. With no alpha in the format, the decoded
    // picture must say so and not merely have opaque pixels.
    auto opaque = ViewImage::decoded(testing::pngOfPixels(PNG_FORMAT_RGB, std::vector<std::uint8_t>(3 * 2 * 3, 0x40), 3, 2));
    ASSERT_NE(opaque, nullptr);
    EXPECT_FALSE(opaque->hasAlpha);
    EXPECT_EQ(opaque->pixelSize(), Size(3, 2));

    std::vector<std::uint8_t> pixels(2 * 2 * 4, 0);
    pixels[3] = 200;  // the top-left pixel only
    auto clear = ViewImage::decoded(testing::pngOfPixels(PNG_FORMAT_RGBA, pixels, 2, 2));
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->hasAlpha);
    // Frame and picture are both 2 by 2, so one point is one pixel. The first region covers the
    // pixel with alpha 200, the second the clear one at the bottom right.
    EXPECT_TRUE(clear->hasContent({0, 0, 1, 1}, {0, 0, 2, 2}));
    EXPECT_FALSE(clear->hasContent({1, 1, 1, 1}, {0, 0, 2, 2}));

    // Nine bytes are more than the eight of a PNG signature, so it is their content and not their
    // length that must be refused.
    const std::uint8_t notPNG[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ViewImage::decoded(notPNG), nullptr);
}

}  // namespace
}  // namespace tolvane
