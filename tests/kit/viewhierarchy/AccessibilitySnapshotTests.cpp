// Snapshots made of accessibility elements: the nodes, their frames and
// pictures, properties and background colours, and the screenshot's turning.
#include "viewhierarchy/AccessibilitySnapshot.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/Localization.h"
#include "media/FrameRotator.h"

namespace tolvane {
namespace {

using Element = AccessibilityTree::Node;

// A picture filled with one colour.
std::shared_ptr<RGBAImage> filled(int width, int height, std::array<std::uint8_t, 4> rgba) {
    // RGBA takes four bytes a pixel, so the buffer holds width × height × 4 bytes and the loop
    // steps by 4. Casting the width to size_t first makes the whole product run in that type
    // instead of int.
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    image->pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) std::copy(rgba.begin(), rgba.end(), &image->pixels[i]);
    return image;
}

// Fills the half-open area from minX and minY up to, but not including, maxX and maxY, so Rect(0,
// 0, 20, 4) changes 20 × 4 = 80 pixels. Fractions are cut off, and nothing clips the area, so it
// has to lie inside the image.
void paint(RGBAImage& image, Rect area, std::array<std::uint8_t, 4> rgba) {
    for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y)
        for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x)
            std::copy(rgba.begin(), rgba.end(), &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4]);
}

// Builds one tree entry. The default parent 0 relies on the application being first in the tree.
// Depth is 1 for any entry with a parent, even one nested deeper, so a test that needs a true
// depth has to set it itself.
Element element(std::int64_t index, std::string type, std::optional<Rect> frame, std::optional<std::int64_t> parent = 0) {
    Element node;
    node.index = index;
    node.parent = parent;
    node.depth = parent ? 1 : 0;
    node.objectID = "id" + std::to_string(index);
    node.type = std::move(type);
    node.frame = frame;
    return node;
}

// The parent is passed as nullopt explicitly, because the default of element() would make the
// application its own parent. Its label is what the snapshot later reports as the app's name.
Element application(std::optional<Rect> frame = Rect(0, 0, 100, 200)) {
    auto app = element(0, "Application", frame, std::nullopt);
    app.pid = 4321;
    app.label = "Settings";
    return app;
}

// The display size is in points while screenshots are in pixels: a 300 × 600 picture over the
// default 100 × 200 gives a scale of 3. Passing nullopt makes the snapshot fall back on the
// picture.
AccessibilityTree treeOf(std::vector<Element> elements, std::optional<Size> display = Size{100, 200}) {
    AccessibilityTree tree;
    tree.nodes = std::move(elements);
    tree.displaySize = display;
    return tree;
}

// The pointer leads into the node's own property and is null when there is none by that name, so
// the node has to outlive it.
const PropertyValue* propertyOf(const ViewNode& node, const std::string& name) {
    auto* property = node.property(name);
    return property ? &property->value : nullptr;
}

TEST(AccessibilitySnapshotTests, EmptyTreeGivesNoNodesAnUnnamedAppAndNoProcess) {
    // The fallback name checked below is compared with English text, so the language is fixed
    // before the snapshot is built.
    Localization::setLanguageForTesting("en");
    auto snapshot = AccessibilitySnapshot::build(treeOf({}, std::nullopt), filled(300, 600, {0, 0, 0, 255}), "Phone",
                                                 {AgentText(std::string("a note"))}, std::nullopt);
    EXPECT_TRUE(snapshot.nodes.empty());
    EXPECT_EQ(snapshot.appName, "App");
    EXPECT_FALSE(snapshot.pid);
    EXPECT_EQ(snapshot.source, ViewHierarchySnapshot::Source::accessibility);
    EXPECT_EQ(snapshot.screenSize, (Size{300, 600}));  // the screenshot's pixels when the tree has no size
    // With the size taken from the picture itself, one pixel counts as one point: 300 / 300 = 1.
    EXPECT_DOUBLE_EQ(snapshot.screenScale, 1);
    ASSERT_EQ(snapshot.noteTexts.size(), 1u);
    EXPECT_FALSE(snapshot.bundleID);
    EXPECT_TRUE(snapshot.constraints.empty());
}

TEST(AccessibilitySnapshotTests, NodesFollowTheTreeWithParentsFramesAndPictures) {
    // Object ID, label and value are set but empty, which has to count the same as missing: the
    // title falls through to the identifier, and the ID is made up.
    auto button = element(1, "Button", Rect(10, 20, 30, 10));
    button.objectID = "";
    button.label = "";
    button.value = "";
    button.identifier = "okButton";
    auto later = element(2, "StaticText", Rect(0, 0, 10, 10), 3);  // its parent comes after it
    auto offScreen = element(3, "Cell", Rect(0, 300, 100, 40));
    auto frameless = element(4, "Other", std::nullopt);
    frameless.hint = "only a hint";
    // Reaches from 90 to 130 across and 190 to 230 down, so just 10 × 10 points of it lie on the
    // 100 × 200 screen.
    auto partly = element(5, "Image", Rect(90, 190, 40, 40));
    auto tree = treeOf({application(Rect(5, 5, 50, 50)), button, later, offScreen, frameless, partly});

    auto snapshot = AccessibilitySnapshot::build(tree, filled(300, 600, {200, 10, 10, 255}), "Phone", {}, std::nullopt);
    ASSERT_EQ(snapshot.nodes.size(), 6u);
    // 300 pixels over 100 points.
    EXPECT_DOUBLE_EQ(snapshot.screenScale, 3);
    EXPECT_EQ(snapshot.pid, 4321);
    EXPECT_EQ(snapshot.appName, "Settings");

    const auto& app = snapshot.nodes[0];
    EXPECT_EQ(app.kind, ViewNode::Kind::window);
    EXPECT_EQ(app.className, "Application");
    EXPECT_EQ(app.frame, Rect(0, 0, 100, 200));  // the whole screen, whatever it reports
    EXPECT_EQ(app.localFrame, Rect(5, 5, 50, 50));
    EXPECT_FALSE(app.appearance);
    // Index 2 is missing because that element names 3 as its parent, not the application.
    EXPECT_EQ(app.children, (std::vector<std::int64_t>{1, 3, 4, 5}));

    const auto& ok = snapshot.nodes[1];
    // The made-up ID is one more than the element's index: index 1 gives "e2".
    EXPECT_EQ(ok.objectID, "e2");
    EXPECT_EQ(ok.kind, ViewNode::Kind::element);
    EXPECT_EQ(ok.className, "Button");
    EXPECT_EQ(ok.title, "okButton");
    EXPECT_EQ(ok.parent, 0);
    EXPECT_EQ(ok.bounds, Rect(0, 0, 30, 10));
    ASSERT_TRUE(ok.image);
    // 30 × 10 points at scale 3. The picture has no alpha because the screenshot is opaque
    // throughout.
    EXPECT_EQ(ok.image->pixelSize(), (Size{90, 30}));
    EXPECT_FALSE(ok.image->hasAlpha);
    ASSERT_TRUE(ok.appearance && ok.appearance->background);
    // Colour bytes become fractions of 255, so 200 turns into about 0.784. No later element
    // overlaps the button, which leaves its whole area to be sampled.
    EXPECT_NEAR(ok.appearance->background->red, 200.0 / 255, 1e-9);
    EXPECT_NEAR(ok.appearance->background->green, 10.0 / 255, 1e-9);

    EXPECT_FALSE(snapshot.nodes[2].parent);  // a parent later in the list doesn't count
    EXPECT_EQ(snapshot.nodes[3].frame, Rect(0, 300, 100, 40));  // keeps its off-screen frame
    EXPECT_FALSE(snapshot.nodes[3].image);
    EXPECT_EQ(snapshot.nodes[4].frame, Rect(0, 0, 0, 0));
    EXPECT_FALSE(snapshot.nodes[4].image);
    EXPECT_FALSE(snapshot.nodes[4].appearance);
    EXPECT_FALSE(snapshot.nodes[4].title);  // a hint alone is no title
    EXPECT_EQ(snapshot.nodes[5].frame, Rect(90, 190, 10, 10));  // clipped to the screen
    EXPECT_EQ(snapshot.nodes[5].localFrame, Rect(90, 190, 40, 40));
    ASSERT_TRUE(snapshot.nodes[5].image);
    // The picture follows the clipped frame, not the reported one: 10 × 10 points at scale 3.
    EXPECT_EQ(snapshot.nodes[5].image->pixelSize(), (Size{30, 30}));
}

TEST(AccessibilitySnapshotTests, PropertiesListWhatTheElementReports) {
    // An empty type still gets its row while an empty label is dropped. Enabled and selected are
    // listed even though this element sets neither.
    auto plain = element(1, "", std::nullopt);
    plain.label = "";
    auto full = element(2, "Button", Rect(1, 2, 30, 40));
    full.label = "OK";
    full.value = "1";
    full.identifier = "ok";
    full.hint = "Confirms";
    full.placeholder = "Type";
    full.url = "https://example.invalid";
    full.traits = {"Button", "Selected"};
    full.isEnabled = true;
    full.isSelected = true;
    full.isFocused = true;
    full.headingLevel = 2;
    full.activationPoint = Point{5, 6};
    full.pid = 7;

    // Reduces the properties to their names, in order, so that a failed comparison shows which row
    // is missing or misplaced.
    auto names = [](const std::vector<Property>& properties) {
        std::vector<std::string> list;
        for (const auto& property : properties) list.push_back(property.name);
        return list;
    };
    EXPECT_EQ(names(AccessibilitySnapshot::elementProperties(plain)),
              (std::vector<std::string>{"type", "enabled", "selected"}));
    auto properties = AccessibilitySnapshot::elementProperties(full);
    EXPECT_EQ(names(properties),
              (std::vector<std::string>{"type", "label", "value", "identifier", "hint", "placeholder", "url", "traits",
                                        "enabled", "selected", "focused", "headingLevel", "frame", "activationPoint",
                                        "processIdentifier"}));
    // The indexes count through the list of names just above: 7 is traits, 11 headingLevel and 13
    // activationPoint. A property added earlier in that order shifts them.
    EXPECT_EQ(properties[7].value, PropertyValue::text("Button, Selected"));
    EXPECT_EQ(properties[11].value, PropertyValue::integer(2));
    EXPECT_EQ(properties[13].value, PropertyValue::point({5, 6}));

    // The screen size comes from the tree here, so the snapshot can be built with a null
    // screenshot and still carry its properties.
    auto snapshot = AccessibilitySnapshot::build(treeOf({application(), full}), nullptr, "Phone", {}, std::nullopt);
    ASSERT_EQ(snapshot.nodes[1].sections.size(), 1u);
    EXPECT_EQ(snapshot.nodes[1].sections[0].title, "Accessibility");
    EXPECT_EQ(propertyOf(snapshot.nodes[1], "label")->display(), PropertyValue::text("OK").display());
    EXPECT_FALSE(snapshot.nodes[1].image);  // no screenshot, no pictures
}

TEST(AccessibilitySnapshotTests, ScreenshotTurnsOnlyWhenItsOrientationDiffers) {
    // A portrait picture whose top-left pixel is marked, for a landscape screen.
    auto portrait = filled(2, 4, {0, 0, 0, 255});
    // Without the marked corner, one turn and three turns of a single-coloured picture would have
    // the same pixels, and the comparison could not tell them apart.
    paint(*portrait, Rect(0, 0, 1, 1), {255, 0, 0, 255});
    const Size landscape{400, 200};
    // The turns asked for, possibly none, and the quarter turns that should really be applied.
    struct Case {
        std::optional<std::int64_t> turns;
        int expectedTurns;
    };
    // An odd number of turns is kept, counted modulo 4, so −1 becomes 3. Turns of 0 or 2 would
    // leave the picture portrait, so they fall back to 1, as does a missing value.
    for (const auto& c : std::vector<Case>{{3, 3}, {1, 1}, {2, 1}, {0, 1}, {std::nullopt, 1}, {-1, 3}}) {
        auto oriented = AccessibilitySnapshot::orientedScreenshot(portrait, landscape, c.turns);
        auto expected = rotatedImage(portrait, c.expectedTurns);
        ASSERT_TRUE(oriented);
        EXPECT_EQ(oriented->width, 4);
        EXPECT_TRUE(samePixels(*oriented, *expected)) << c.expectedTurns;
    }
    // Both are portrait, so the requested turn is ignored. Comparing the shared pointers checks
    // that the same image comes back, not an equal copy.
    EXPECT_EQ(AccessibilitySnapshot::orientedScreenshot(portrait, {100, 200}, 1), portrait);
}

TEST(AccessibilitySnapshotTests, CroppingWidensToWholePixelsAndNeedsOnePixel) {
    auto picture = filled(30, 60, {1, 2, 3, 255});
    // Pixels is the expected size of the crop, or nullopt where there should be none.
    struct Case {
        Rect frame;
        std::optional<Size> pixels;
    };
    // Frames are in points, scaled by 3 against 30 × 60 pixels. Row one spans 3.6 to 9.6, widened
    // to 3 to 10, so 7 pixels. Row two runs from 27 to 42 across and is cut at 30, leaving 3. Row
    // three's 0.6 pixel width rounds up to 1. The last two frames merely touch an edge, at 30 and
    // at 0, and hold no pixel.
    for (const auto& c : std::vector<Case>{{Rect(1.2, 1.2, 2, 2), Size{7, 7}},
                                           {Rect(9, 19, 5, 5), Size{3, 3}},
                                           {Rect(0, 0, 0.2, 5), Size{1, 15}},
                                           {Rect(10, 0, 5, 5), std::nullopt},
                                           {Rect(-5, -5, 5, 5), std::nullopt}}) {
        auto crop = AccessibilitySnapshot::cropPicture(*picture, c.frame, 3);
        if (!c.pixels) {
            EXPECT_FALSE(crop);
            continue;
        }
        ASSERT_TRUE(crop);
        EXPECT_EQ(crop->pixelSize(), *c.pixels);
    }
}

TEST(AccessibilitySnapshotTests, DominantColourNeedsEnoughOpaqueUncoveredSamples) {
    // At 24 × 24 there are 576 samples, the total that the counts below are measured against.
    const Rect frame(0, 0, 24, 24);
    auto blue = filled(24, 24, {0, 0, 255, 255});
    auto colour = AccessibilitySnapshot::dominantColor(*blue, frame, {});
    ASSERT_TRUE(colour);
    EXPECT_EQ(*colour, (ColorValue{std::nullopt, 0, 0, 1, 1}));

    // Mostly transparent: 80 opaque samples of 576.
    auto faint = filled(24, 24, {0, 0, 0, 0});
    paint(*faint, Rect(0, 0, 20, 4), {0, 0, 255, 255});
    EXPECT_FALSE(AccessibilitySnapshot::dominantColor(*faint, frame, {}));

    // Opaque but mostly under a later element: only a 3-row strip (72 samples) shows.
    EXPECT_FALSE(AccessibilitySnapshot::dominantColor(*blue, frame, {Rect(0, 3, 24, 21)}));
    // Four free rows give 4 × 24 = 96 samples, against 72 in the case before, so the least number
    // accepted lies above 72 and no higher than 96.
    EXPECT_TRUE(AccessibilitySnapshot::dominantColor(*blue, frame, {Rect(0, 4, 24, 20)}));  // 96 samples are enough
    // A cover that doesn't touch the frame changes nothing.
    EXPECT_TRUE(AccessibilitySnapshot::dominantColor(*blue, frame, {Rect(100, 100, 5, 5)}));

    // Four colours in equal stripes: none holds a third.
    auto stripes = filled(24, 24, {255, 0, 0, 255});
    // Painting starts at column 6, leaving the red base as the first stripe. Each stripe has 6 ×
    // 24 = 144 samples, a quarter of the total.
    paint(*stripes, Rect(6, 0, 6, 24), {0, 255, 0, 255});
    paint(*stripes, Rect(12, 0, 6, 24), {0, 0, 255, 255});
    paint(*stripes, Rect(18, 0, 6, 24), {255, 255, 255, 255});
    EXPECT_FALSE(AccessibilitySnapshot::dominantColor(*stripes, frame, {}));
    // Two colours: the larger half wins.
    auto halves = filled(24, 24, {255, 0, 0, 255});
    // Green takes 10 of the 24 columns, 240 samples, and red keeps 14, or 336, about 58 percent.
    paint(*halves, Rect(0, 0, 10, 24), {0, 255, 0, 255});
    colour = AccessibilitySnapshot::dominantColor(*halves, frame, {});
    ASSERT_TRUE(colour);
    EXPECT_DOUBLE_EQ(colour->red, 1);
    EXPECT_DOUBLE_EQ(colour->green, 0);
}

TEST(AccessibilitySnapshotTests, LaterElementsOverAnElementHideItsBackground) {
    // A cell fully covered by a later label gets no colour; the label gets its own.
    auto cell = element(1, "Cell", Rect(0, 0, 100, 50));
    // The label is the cell's child and shares its frame. Being a descendant doesn't exempt it:
    // what counts is that it comes later in the list. Nothing follows the label, so its own area
    // stays uncovered.
    auto label = element(2, "StaticText", Rect(0, 0, 100, 50), 1);
    auto snapshot =
        AccessibilitySnapshot::build(treeOf({application(), cell, label}), filled(100, 200, {9, 9, 9, 255}), "Phone", {},
                                     std::nullopt);
    EXPECT_FALSE(snapshot.nodes[1].appearance);
    EXPECT_TRUE(snapshot.nodes[2].appearance);
    EXPECT_EQ(snapshot.nodes[1].children, (std::vector<std::int64_t>{2}));
}

}  // namespace
}  // namespace tolvane
