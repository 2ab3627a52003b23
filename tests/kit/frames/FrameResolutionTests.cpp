/*
 * Feeds made-up devices through the catalogue's lookup and checks which frame comes back: its
 * name, whether a generic body had to stand in, and how many quarter turns it is drawn at. The
 * cases fill a plain struct whose fields are handed to DeviceCatalog::frame, mostly from tables
 * that a loop works through. The picture's size drives most outcomes, since its proportions decide
 * between the catalogued body and a generic one, between upright and sideways, and between a
 * foldable's two screens. Two tests skip the lookup and check the geometry of
 * DeviceCatalog::unfolded directly. The expected names, colours and sizes depend on the
 * catalogue's data, so a change there can fail a test here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "catalog/AndroidDisplay.h"
#include "catalog/DeviceCatalog.h"
#include "frames/FrameResolution.h"

using namespace tolvane;

namespace {

using M = DeviceModel;

// What a mirror knows of its device, by name.
struct Device {
    // The cases fill this struct by position, so moving or inserting a field shifts the brace
    // lists below. An empty pair of braces in the place of an optional leaves it unset.
    std::optional<std::string> productType;
    std::optional<std::string> enclosureColor = std::nullopt;
    // Taken together with isAndroid: an unknown model with both set is expected to become an
    // Android tablet, and with only this one set an iPad.
    bool isPad = false;
    // Size of the mirrored picture, which may be padded and so larger than the panel. A size with
    // a zero side is expected to count as no picture at all.
    std::optional<Size> screenPixels = std::nullopt;
    // Quarter turns as the device reports them. Values outside 0 to 3 wrap around: -3 is expected
    // to act as 1, and 6 as 2.
    std::optional<std::int64_t> orientationTurns = std::nullopt;
    bool isAndroid = false;
    std::optional<std::string> codename = std::nullopt;
    // Used for more than Android phones: one test below passes it with isAndroid off and still
    // expects its cutout on the frame.
    std::optional<AndroidDisplay> panel = std::nullopt;
    std::optional<DeviceCatalog::WearOSShape> wearOS = std::nullopt;
    bool television = false;
};

// Hands the fields over in the order of declaration. Several arguments are plain bools, which the
// compiler would not tell apart if two were swapped.
DeviceFrame resolve(const Device& d) {
    return DeviceCatalog::frame(d.productType, d.enclosureColor, d.isPad, d.screenPixels, d.orientationTurns,
                                d.isAndroid, d.codename, d.panel, d.wearOS, d.television);
}

// An Android display of 1080 × 2400 pixels, 400 dots per inch each way.
AndroidDisplay phonePanel() {
    AndroidDisplay panel;
    panel.pixels = {1080, 2400};
    // Differs from the 400 dots per inch on purpose of the sums below: a width of 1080 pixels
    // gives 68.58 mm at 400 but about 65.3 mm at 420, so the size check shows which value was
    // used.
    panel.density = 420;
    panel.xdpi = 400;
    panel.ydpi = 400;
    return panel;
}

// The name and the generic flag are independent: a catalogued model whose screen does not fit the
// picture keeps its own name while generic is true.
struct Expected {
    std::string name;
    bool generic;
    std::int64_t turns;
};

// Uses EXPECT rather than ASSERT, so one wrong field does not hide the others or stop the table. A
// failure is reported at a line in here, which makes the text in what the only clue to the case.
void expectFrame(const DeviceFrame& frame, const Expected& expected, const std::string& what) {
    EXPECT_EQ(frame.name, expected.name) << what;
    EXPECT_EQ(frame.isGeneric, expected.generic) << what;
    EXPECT_EQ(frame.turns, expected.turns) << what;
}

TEST(FrameResolutionTest, ACataloguedPhoneFitsItsPictureUprightOrSideways) {
    struct Case {
        std::string what;
        Device device;
        Expected expected;
    };
    const std::string pro = "iPhone17,1";  // iPhone 16 Pro, 1206 × 2622
    // The picture's shape settles whether the turns are odd or even, and the report only picks
    // between the two that remain. A sideways picture reported as 2 therefore falls back to 3, and
    // an upright one reported as 1 falls back to 0. Without a picture the frame stays upright, so
    // a report of 3 gives 0 while 2 is kept. Padding rounds each side up to a multiple of 16: 1206
    // becomes 1216 and 2622 becomes 2624, which moves the proportions by under one percent.
    const Case cases[] = {
        {"exact", {pro, {}, false, Size{1206, 2622}}, {"iPhone 16 Pro", false, 0}},
        {"padded to 16", {pro, {}, false, Size{1216, 2624}}, {"iPhone 16 Pro", false, 0}},
        {"sideways", {pro, {}, false, Size{2622, 1206}}, {"iPhone 16 Pro", false, 3}},
        {"padded sideways", {pro, {}, false, Size{2624, 1216}}, {"iPhone 16 Pro", false, 3}},
        {"sideways, reported 1", {pro, {}, false, Size{2622, 1206}, 1}, {"iPhone 16 Pro", false, 1}},
        {"sideways, reported -3", {pro, {}, false, Size{2622, 1206}, -3}, {"iPhone 16 Pro", false, 1}},
        {"sideways, reported 2", {pro, {}, false, Size{2622, 1206}, 2}, {"iPhone 16 Pro", false, 3}},
        {"upright, reported 2", {pro, {}, false, Size{1206, 2622}, 2}, {"iPhone 16 Pro", false, 2}},
        {"upright, reported 1", {pro, {}, false, Size{1206, 2622}, 1}, {"iPhone 16 Pro", false, 0}},
        {"no picture, reported 3", {pro, {}, false, std::nullopt, 3}, {"iPhone 16 Pro", false, 0}},
        {"no picture, reported 2", {pro, {}, false, std::nullopt, 2}, {"iPhone 16 Pro", false, 2}},
        {"empty picture, reported 6", {pro, {}, false, Size{0, 2622}, 6}, {"iPhone 16 Pro", false, 2}},
        // Errors 0.223 upright and 0.741 sideways: a generic iPhone stands in.
        {"no fit", {pro, {}, false, Size{1080, 1920}}, {"iPhone 16 Pro", true, 0}},
        {"no fit, landscape", {pro, {}, false, Size{1920, 1080}}, {"iPhone 16 Pro", true, 3}},
        {"no fit, landscape, reported 1", {pro, {}, false, Size{1920, 1080}, 1}, {"iPhone 16 Pro", true, 1}},
    };
    for (const auto& c : cases) expectFrame(resolve(c.device), c.expected, c.what);

    // A small screen whose padding to 16 changes its proportions by more
    // than the tolerance: 374 × 446 comes as 384 × 448.
    const std::string watch = "Watch7,17";
    // 374 / 446 is about 0.839 and 384 / 448 about 0.857, some 2.2 percent apart, so the
    // proportions alone would not match. The exact padded size has to be recognised as well.
    expectFrame(resolve({watch, {}, false, Size{384, 448}}), {"Apple Watch Series 11 (42mm)", false, 0},
                "padded watch");
    expectFrame(resolve({watch, {}, false, Size{448, 384}}), {"Apple Watch Series 11 (42mm)", false, 3},
                "padded watch sideways");
    // One pixel short of the padded height is neither the padded size nor close enough in shape,
    // so the generic watch is expected. This keeps the padding rule from turning into a wider
    // tolerance.
    expectFrame(resolve({watch, {}, false, Size{384, 447}}), {"Apple Watch Series 11 (42mm)", true, 0},
                "near the padded size");
}

TEST(FrameResolutionTest, AModelWithoutACutoutTakesTheOneItsDisplayReports) {
    AndroidDisplay panel;
    panel.pixels = {750, 1334};
    // The hole spans 350 to 400 across, centred on the 750 pixel width.
    panel.cutout = Rect(350, 40, 50, 50);  // clear of every edge: a camera hole
    const auto withPanel =
        resolve({"iPhone14,6", {}, false, Size{750, 1334}, std::nullopt, false, {}, panel});
    EXPECT_EQ(withPanel.name, "iPhone SE (3rd generation)");
    EXPECT_TRUE(std::holds_alternative<DeviceFrame::Cutout::Hole>(withPanel.cutout.shape));
    // The same phone without a panel has to end up with no cutout, which shows that the hole above
    // came from the panel and not from the catalogue.
    const auto without = resolve({"iPhone14,6", {}, false, Size{750, 1334}});
    EXPECT_EQ(without.cutout, DeviceFrame::Cutout::none());
}

TEST(FrameResolutionTest, AGenericStandInKeepsTheModelsNameFinishAndColours) {
    // The colour code "4" is passed along with a picture that does not fit, so the band colour
    // below can only match if the colourway survives the switch to the generic body.
    const auto frame = resolve({"iPhone17,1", "4", false, Size{1080, 1920}});
    EXPECT_TRUE(frame.isGeneric);
    EXPECT_EQ(frame.name, "iPhone 16 Pro");
    EXPECT_EQ(frame.finish, M::Finish::titanium);
    EXPECT_EQ(frame.edge, M::Edge::contoured);
    EXPECT_EQ(frame.bandColor, 0x7B685Eu);
    // Shaped like the picture rather than like the catalogued screen.
    EXPECT_NEAR(frame.screen.width() / frame.screen.height(), 1080.0 / 1920.0, 1e-3);

    // A watch gets a generic watch; a model with a power button the generic
    // Android model; both turned by the picture's shape.
    const auto watch = resolve({"Watch7,9", {}, false, Size{1000, 500}});
    EXPECT_TRUE(watch.isGeneric);
    EXPECT_TRUE(watch.isWatch);
    EXPECT_EQ(watch.name, "Apple Watch Series 10 (46mm)");
    EXPECT_EQ(watch.turns, 3);
    // A square picture is neither upright nor sideways; it is expected to count as upright, hence
    // 0 turns further down.
    const auto pixel = resolve({"pixel_9", {}, false, Size{1000, 1000}, std::nullopt, true});
    EXPECT_TRUE(pixel.isGeneric);
    EXPECT_EQ(pixel.name, "Pixel 9");
    EXPECT_EQ(pixel.edge, M::Edge::flat);
    EXPECT_EQ(pixel.turns, 0);
    // The generic Android phone's buttons, all on the right (a generic
    // iPhone's are mostly on the left).
    ASSERT_FALSE(pixel.buttons.empty());
    for (const auto& button : pixel.buttons) EXPECT_EQ(button.side, M::Side::right);
}

TEST(FrameResolutionTest, TheColourwayIsTheReportedOneElseTheSmallestCode) {
    struct Case {
        std::string productType;
        std::optional<std::string> color;
        std::uint32_t band;
    };
    const Case cases[] = {
        {"iPhone17,1", "4", 0x7B685E},
        {"iPhone17,1", "99", 0x2F2F2F},  // unlisted: key "1"
        {"iPhone17,1", std::nullopt, 0x2F2F2F},
        // Keys "2", "9", "11": the smallest number, not the first text.
        {"iPhone19,2", std::nullopt, 0xDADBDB},
        {"iPhone19,2", "11", 0x8A7F73},
        {"iPhone19,2", " 11", 0xDADBDB},  // exactly the text, or nothing
    };
    // No picture is given, so there is nothing to disagree with the catalogued screen and the
    // frame must not be generic.
    for (const auto& c : cases) {
        const auto frame = resolve({c.productType, c.color});
        EXPECT_EQ(frame.bandColor, c.band) << c.productType << " " << c.color.value_or("none");
        EXPECT_FALSE(frame.isGeneric);
    }
}

// The outer screen is stored upright, but the opened one counts as upright when it is wide, 2853 ×
// 2007.
TEST(FrameResolutionTest, AFoldableShowsItsOpenedScreenWhenThePictureHasItsShape) {
    const std::string duo = "iPhone19,4";  // outer 1398 × 2034, inner 2007 × 2853
    struct Case {
        std::string what;
        Device device;
        bool opened;
        std::int64_t turns;
    };
    // Folded and sideways is 2034 / 1398, about 1.455, while opened is 2853 / 2007, about 1.422.
    // The two are only some 2.4 percent apart, so a looser tolerance could mix them up. For the
    // opened screen one is taken from the report: 1 gives 0, 3 gives 2, and 0 wraps to 3. A report
    // of 2 would give 1, which contradicts a wide picture, so the result falls back to 0. Without
    // a report, the opened device on its side takes 1, where the folded one takes 3.
    const Case cases[] = {
        {"folded", {duo, {}, false, Size{1398, 2034}}, false, 0},
        {"folded, sideways", {duo, {}, false, Size{2034, 1398}}, false, 3},
        {"opened", {duo, {}, false, Size{2853, 2007}}, true, 0},
        {"opened, padded", {duo, {}, false, Size{2864, 2016}}, true, 0},
        {"opened on its side", {duo, {}, false, Size{2007, 2853}}, true, 1},
        // The opened device stands a quarter turn from what it reports.
        {"opened, reported 1", {duo, {}, false, Size{2853, 2007}, 1}, true, 0},
        {"opened, reported 3", {duo, {}, false, Size{2853, 2007}, 3}, true, 2},
        {"opened, reported 2", {duo, {}, false, Size{2853, 2007}, 2}, true, 0},
        {"opened on its side, reported 0", {duo, {}, false, Size{2007, 2853}, 0}, true, 3},
    };
    for (const auto& c : cases) {
        const auto frame = resolve(c.device);
        EXPECT_FALSE(frame.isGeneric) << c.what;
        EXPECT_EQ(frame.foldsInHalf, c.opened) << c.what;
        EXPECT_EQ(frame.turns, c.turns) << c.what;
        // The hinge direction is an optional that holds a value only for the opened frame; a
        // folded one has to leave it empty.
        EXPECT_EQ(frame.hingeIsVertical().has_value(), c.opened) << c.what;
    }
    // Comparing an empty optional with true or false is unequal in both cases, so these two lines
    // also require a value. A quarter turn lays the hinge flat.
    EXPECT_EQ(resolve({duo, {}, false, Size{2853, 2007}}).hingeIsVertical(), true);
    EXPECT_EQ(resolve({duo, {}, false, Size{2007, 2853}}).hingeIsVertical(), false);
}

TEST(FrameResolutionTest, TheOpenedModelIsTwiceAsWideHalfAsThickWithTheInnerScreenCentred) {
    const auto folded = DeviceCatalog::model(std::string("iPhone19,4"));
    // Stops the test here, because the lines below dereference both the model and its second
    // screen.
    ASSERT_TRUE(folded && folded->secondScreen);
    const M open = DeviceCatalog::unfolded(*folded);
    // Doubling and halving are exact in binary floating point, so the body can be compared with
    // EXPECT_EQ; the screen sizes go through a division and need a tolerance.
    EXPECT_EQ(open.body.width, 2 * folded->body.width);
    EXPECT_EQ(open.body.height, folded->body.height);
    EXPECT_EQ(open.body.depth, folded->body.depth / 2);
    // The inner screen has 460 pixels per inch, and 25.4 mm to the inch makes it about 157.5 mm
    // wide and 110.8 mm high.
    EXPECT_NEAR(open.screen.width, 2853.0 / 460 * 25.4, 1e-9);
    EXPECT_NEAR(open.screen.height, 2007.0 / 460 * 25.4, 1e-9);
    EXPECT_NEAR(open.screen.x * 2 + open.screen.width, open.body.width, 1e-9);
    EXPECT_NEAR(open.screen.y * 2 + open.screen.height, open.body.height, 1e-9);
    EXPECT_EQ(open.screenPixels, (M::PixelSize{2853, 2007}));
    EXPECT_EQ(open.screenCorners, folded->secondScreen->corners);
    ASSERT_EQ(open.bodyCorners.size(), 1u);
    // The body's corner is the screen's radius plus the narrower of the two margins around the
    // screen.
    EXPECT_NEAR(open.bodyCorners[0], 11.35 + std::min(open.screen.x, open.screen.y), 1e-9);
    EXPECT_FALSE(open.cutout);
    EXPECT_TRUE(open.bezel.empty());
    EXPECT_FALSE(open.secondScreen);
    EXPECT_TRUE(open.foldsInHalf);
    EXPECT_EQ(open.name, folded->name);
    EXPECT_EQ(open.colors, folded->colors);
    // Left buttons go, right ones stay, top and bottom ones move along by the
    // folded body's width.
    std::vector<M::Button> expected;
    // Taken by value, so that moving the start of a button leaves the folded model as it was.
    for (auto button : folded->buttons) {
        if (button.side == M::Side::left) continue;
        if (button.side == M::Side::top || button.side == M::Side::bottom) button.start += folded->body.width;
        expected.push_back(button);
    }
    // Pins the catalogue's data, so that the expected list built above cannot be empty or
    // shortened unnoticed.
    ASSERT_EQ(folded->buttons.size(), 3u);
    EXPECT_EQ(open.buttons, expected);
    EXPECT_EQ(open.buttons.at(1).start, 39 + folded->body.width);

    // A phone that does not fold has to come back equal in all that the comparison covers.
    M plain = *DeviceCatalog::model(std::string("iPhone17,1"));
    EXPECT_EQ(DeviceCatalog::unfolded(plain), plain);
}

TEST(FrameResolutionTest, OpeningAFoldableKeepsOnlyTheButtonsOfTheOuterHalf) {
    // A made-up model with one button on each side and four different corner radii, so that the
    // rules for sides and corners are checked independently of the catalogue.
    M model;
    model.body = {60, 120, 10};
    model.screen = {3, 3, 54, 114};
    model.screenPixels = {1080, 2280};
    // The inner screen is given upright, 1600 × 1800, and has to come out lying on its side as
    // 1800 × 1600.
    model.secondScreen = M::SecondScreen{{1600, 1800}, 400, {4, 5, 6, 7}};
    model.buttons = {{M::Side::left, 20, 10, 0.5, M::ButtonRole::volumeUp},
                     {M::Side::right, 30, 10, 0.5, M::ButtonRole::power},
                     {M::Side::top, 5, 8, 0.4, M::ButtonRole::action},
                     {M::Side::bottom, 40, 12, 0.4, M::ButtonRole::side}};
    const M open = DeviceCatalog::unfolded(model);
    // The left button is gone and the right one unchanged. The top and bottom ones move by the
    // folded width of 60: 5 becomes 65 and 40 becomes 100.
    const std::vector<M::Button> expected{{M::Side::right, 30, 10, 0.5, M::ButtonRole::power},
                                          {M::Side::top, 65, 8, 0.4, M::ButtonRole::action},
                                          {M::Side::bottom, 100, 12, 0.4, M::ButtonRole::side}};
    EXPECT_EQ(open.buttons, expected);
    // 1800 × 1600 pixels at 400 per inch: 114.3 × 101.6 mm, in a body 120 × 120.
    EXPECT_EQ(open.screenPixels, (M::PixelSize{1800, 1600}));
    EXPECT_NEAR(open.screen.width, 114.3, 1e-9);
    EXPECT_NEAR(open.screen.height, 101.6, 1e-9);
    // Half of what the screen leaves free: (120 - 114.3) / 2 across and (120 - 101.6) / 2 down.
    EXPECT_NEAR(open.screen.x, 2.85, 1e-9);
    EXPECT_NEAR(open.screen.y, 9.2, 1e-9);
    EXPECT_EQ(open.screenCorners, (std::vector<double>{4, 5, 6, 7}));
    // Has to stop the test on a wrong count, since the loop below indexes four entries. The
    // narrower margin, 2.85, is added to each radius, so 4 becomes 6.85 and 7 becomes 9.85.
    ASSERT_EQ(open.bodyCorners.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(open.bodyCorners[i], open.screenCorners[i] + 2.85, 1e-9) << i;
}

TEST(FrameResolutionTest, DisplaysWatchesAndUnknownDevicesGetGenericModels) {
    struct Case {
        std::string what;
        Device device;
        Expected expected;
    };
    // Displays ignore turning: the Apple TV reports 1 and still stands at 0. Watches, phones and
    // tablets follow the picture as catalogued models do, so a landscape watch takes 3, or 1 when
    // that is reported. A Wear OS shape or the television flag is enough to choose the model
    // without a product type.
    const Case cases[] = {
        {"Android TV without a picture",
         {std::nullopt, {}, false, std::nullopt, 1, true, {}, {}, {}, true},
         {"Android TV", true, 0}},
        {"Apple TV", {"AppleTV11,1", {}, false, Size{1920, 1080}, 1}, {"Apple TV", true, 0}},
        {"Apple Vision Pro",
         {"RealityDevice14,1", {}, false, Size{3660, 3200}},
         {"Apple Vision Pro", true, 0}},
        // An Android device whose model begins with "AppleTV" is looked up
        // as an Android device.
        {"Android named AppleTV",
         {"AppleTV5,3", {}, false, Size{1080, 2400}, std::nullopt, true},
         {"Android phone", true, 0}},
        {"Wear OS, landscape",
         {std::nullopt,
          {},
          false,
          Size{454, 400},
          std::nullopt,
          true,
          {},
          {},
          DeviceCatalog::WearOSShape::round},
         {"Wear OS watch", true, 3}},
        {"Wear OS, landscape, reported 1",
         {std::nullopt, {}, false, Size{454, 400}, 1, true, {}, {}, DeviceCatalog::WearOSShape::square},
         {"Wear OS watch", true, 1}},
        {"Wear OS, upright, reported 1",
         {std::nullopt, {}, false, Size{400, 454}, 1, true, {}, {}, DeviceCatalog::WearOSShape::square},
         {"Wear OS watch", true, 0}},
        {"unknown watch", {"Watch99,1", {}, false, Size{416, 496}}, {"Apple Watch", true, 0}},
        {"unknown iPad, landscape", {"iPad99,1", {}, true, Size{2360, 1640}}, {"iPad", true, 3}},
        {"unknown iPhone", {"iPhone99,1", {}, false, Size{1206, 2622}, 2}, {"iPhone", true, 2}},
        {"no product type", {std::nullopt, {}, false, std::nullopt}, {"iPhone", true, 0}},
        {"unknown Android tablet",
         {"SM-X999", {}, true, Size{1600, 2560}, std::nullopt, true},
         {"Android tablet", true, 0}},
    };
    for (const auto& c : cases) expectFrame(resolve(c.device), c.expected, c.what);

    // With neither a picture nor a panel, the television is expected to take the proportions of
    // 3840 × 2160.
    const auto tv = resolve({std::nullopt, {}, false, std::nullopt, 1, true, {}, {}, {}, true});
    EXPECT_TRUE(tv.isDisplay);
    EXPECT_NEAR(tv.screen.width() / tv.screen.height(), 3840.0 / 2160.0, 1e-9);
    // An Android TV's display stands in for a missing picture.
    AndroidDisplay panel;
    panel.pixels = {1280, 720};
    const auto sized = resolve({std::nullopt, {}, false, std::nullopt, {}, true, {}, panel, {}, true});
    EXPECT_NEAR(sized.screen.width() / sized.screen.height(), 1280.0 / 720.0, 1e-9);
}

TEST(FrameResolutionTest, AnAndroidPhoneIsFoundByModelOrCodenameElseFittedToItsDisplay) {
    // The product type here is an emulator's and names no phone, so the match has to come from the
    // codename.
    const auto byCodename =
        resolve({"sdk_gphone64_x86_64", {}, false, Size{1080, 2424}, std::nullopt, true, "tokay"});
    EXPECT_EQ(byCodename.name, "Pixel 9");
    EXPECT_FALSE(byCodename.isGeneric);
    EXPECT_EQ(byCodename.turns, 0);
    // The reverse case: the codename is of no use and the model decides. The catalogue is expected
    // to accept this spelling as well as "pixel_9", used further up.
    const auto byModel = resolve({"Pixel 9", {}, false, Size{2424, 1080}, 1, true, "unknown"});
    EXPECT_EQ(byModel.name, "Pixel 9");
    EXPECT_EQ(byModel.turns, 1);

    // Nothing matches: the generic model takes the display's physical size.
    const auto generic =
        resolve({"XQ-0000", {}, false, Size{1080, 2400}, std::nullopt, true, "nowhere", phonePanel()});
    EXPECT_TRUE(generic.isGeneric);
    EXPECT_EQ(generic.name, "Android phone");
    // Pixels over dots per inch, times 25.4: 68.58 mm wide and 152.4 mm high.
    EXPECT_NEAR(generic.screen.width(), 1080.0 / 400 * 25.4, 1e-9);
    EXPECT_NEAR(generic.screen.height(), 2400.0 / 400 * 25.4, 1e-9);
}

}  // namespace
