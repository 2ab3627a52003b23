/*
 * Checks how DeviceCatalog::frame turns a device model, measured in mm from the body's upper-left
 * corner, into a DeviceFrame measured from the body's centre, and what the frame then answers
 * about bounds, screen, hinge and outline. The tests typically change a few fields of smallModel,
 * build a frame and compare it with numbers worked out by hand. A frame keeps its parts unturned
 * and carries the quarter turns beside them; answers given in view terms apply the turns. y grows
 * downwards, so a positive turn reads as clockwise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <unordered_set>

#include "catalog/DeviceCatalog.h"
#include "frames/DeviceFrame.h"

using namespace tolvane;

namespace {

using M = DeviceModel;
using Role = M::ButtonRole;
using Side = M::Side;
using Style = DeviceFrame::ButtonStyle;

// A plain body 40 × 50 mm with a 30 × 40 screen 5 mm in from every side.
M smallModel() {
    // Centred positions in the tests come from subtracting half the body, (20, 25): the screen's
    // corner (5, 5) becomes (−15, −20).
    M model;
    model.name = "Test phone";
    model.body = {40, 50, 8};
    model.bodyCorners = {6};
    model.band = 0.5;
    model.screen = {5, 5, 30, 40};
    model.screenPixels = {300, 400};
    model.screenCorners = {4};
    return model;
}

void expectRect(const Rect& actual, const Rect& expected, const std::string& what) {
    EXPECT_NEAR(actual.minX(), expected.minX(), 1e-9) << what;
    EXPECT_NEAR(actual.minY(), expected.minY(), 1e-9) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << what;
}

TEST(DeviceFrameTurnTest, TurnsPointsAndRectanglesClockwiseOnScreen) {
    struct Case {
        std::int64_t turns;
        Point point;
        Rect rect;
    };
    // One turn maps (x, y) to (−y, x), so (1, 2) goes to (−2, 1) and a span of 0 … 20 in y becomes
    // −20 … 0 in x. Counts wrap both ways: −6 acts as 2, whereas C++'s % alone would give −2.
    const Case cases[] = {
        {0, {1, 2}, Rect(0, 0, 10, 20)},        {1, {-2, 1}, Rect(-20, 0, 20, 10)},
        {2, {-1, -2}, Rect(-10, -20, 10, 20)},  {3, {2, -1}, Rect(0, -10, 20, 10)},
        {-1, {2, -1}, Rect(0, -10, 20, 10)},    {4, {1, 2}, Rect(0, 0, 10, 20)},
        {-6, {-1, -2}, Rect(-10, -20, 10, 20)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceFrame::turn(Point{1, 2}, c.turns), c.point) << c.turns;
        expectRect(DeviceFrame::turn(Rect(0, 0, 10, 20), c.turns), c.rect, std::to_string(c.turns));
    }
}

TEST(DeviceFrameBuildTest, CornerListsBecomeExactlyFourRadii) {
    struct Case {
        std::vector<double> given;
        std::array<double, 4> four;
    };
    // One radius serves for all corners and an empty list means square ones. A list of two uses
    // just its first value, and what follows the fourth is dropped.
    const Case cases[] = {
        {{5}, {5, 5, 5, 5}},
        {{}, {0, 0, 0, 0}},
        {{1, 2}, {1, 1, 1, 1}},
        {{1, 2, 3, 4}, {1, 2, 3, 4}},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        M model = smallModel();
        model.bodyCorners = c.given;
        model.screenCorners = c.given;
        const auto frame = DeviceCatalog::frame(model, std::nullopt, 0, false);
        EXPECT_EQ(frame.bodyCorners, c.four) << c.given.size();
        EXPECT_EQ(frame.screenCorners, c.four) << c.given.size();
    }
}

TEST(DeviceFrameBuildTest, MovesTheScreenAndCutoutsToTheBodysCentre) {
    M model = smallModel();
    model.cutout = M::Cutout::island({15, 6, 10, 3});
    auto frame = DeviceCatalog::frame(model, std::nullopt, 0, false);
    EXPECT_EQ(frame.bodySize, (Size{40, 50}));
    EXPECT_EQ(frame.depth, 8);
    expectRect(frame.screen, Rect(-15, -20, 30, 40), "screen");
    EXPECT_EQ(frame.cutout, DeviceFrame::Cutout::island(Rect(-5, -19, 10, 3)));

    model.cutout = M::Cutout::hole({18, 7, 4, 4});
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).cutout,
              DeviceFrame::Cutout::hole(Rect(-2, -18, 4, 4)));
    model.cutout = M::Cutout::notch(30, 26, 5);
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).cutout,
              DeviceFrame::Cutout::notch(30, 26, 5));
    model.cutout = std::nullopt;
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).cutout, DeviceFrame::Cutout::none());
}

TEST(DeviceFrameBuildTest, ColoursComeFromTheColourwayElseTheDefaults) {
    M model = smallModel();
    // With neither colourway nor accent, the band falls back to a grey, the front to black and the
    // accent to 0. The accent belongs to the model; a colourway brings just band and front.
    auto plain = DeviceCatalog::frame(model, std::nullopt, 0, false);
    EXPECT_EQ(plain.bandColor, 0x8C8C90u);
    EXPECT_EQ(plain.frontColor, 0x000000u);
    EXPECT_EQ(plain.accentColor, 0u);
    model.accent = 0xE8641E;
    auto coloured = DeviceCatalog::frame(model, M::Colorway{0x112233, 0xF0F0F0}, 0, true);
    EXPECT_EQ(coloured.bandColor, 0x112233u);
    EXPECT_EQ(coloured.frontColor, 0xF0F0F0u);
    EXPECT_EQ(coloured.accentColor, 0xE8641Eu);
    EXPECT_TRUE(coloured.isGeneric);
}

// Along its side a button is measured from the top or the left: 40 + 10 / 2 − 25 = 20 in the first
// row. Across, it spans from 1 mm inside the edge to its depth outside, so half its size is (1 +
// 0.6) / 2 = 0.8 and its centre 20 + (0.6 − 1) / 2 = 19.8. On the left and top the signs flip: −25
// − (0.4 − 1) / 2 = −24.7.
TEST(DeviceFrameBuildTest, ButtonsReachIntoTheBodyAndStandOutByTheirDepth) {
    struct Case {
        M::Button button;
        Point center;
        Size half;
    };
    // Body 40 × 50: hw 20, hh 25.
    const Case cases[] = {
        {{Side::right, 40, 10, 0.6, Role::side}, {19.8, 20}, {0.8, 5}},
        {{Side::left, 10, 6, 1.0, Role::volumeUp}, {-20, -12}, {1.0, 3}},
        {{Side::top, 4, 8, 0.4, Role::top}, {-12, -24.7}, {4, 0.7}},
        {{Side::bottom, 10, 20, 2.0, Role::stand}, {0, 25.5}, {10, 1.5}},
    };
    for (const auto& c : cases) {
        M model = smallModel();
        model.buttons = {c.button};
        // The frame is a temporary here, so the part has to be copied; a reference from at(0)
        // would dangle after this line.
        const auto part = DeviceCatalog::frame(model, std::nullopt, 0, false).buttons.at(0);
        const std::string what = std::to_string(static_cast<int>(c.button.side));
        EXPECT_NEAR(part.center.x, c.center.x, 1e-9) << what;
        EXPECT_NEAR(part.center.y, c.center.y, 1e-9) << what;
        EXPECT_NEAR(part.half.width, c.half.width, 1e-9) << what;
        EXPECT_NEAR(part.half.height, c.half.height, 1e-9) << what;
        EXPECT_EQ(part.side, c.button.side);
        EXPECT_EQ(part.depth, c.button.depth);
    }
    // The right-side button spans x 19.0 to 20.6: 1 mm in, its depth out.
    M model = smallModel();
    model.buttons = {{Side::right, 40, 10, 0.6, Role::side}};
    const auto rect = DeviceCatalog::frame(model, std::nullopt, 0, false).buttons.at(0).rect();
    EXPECT_NEAR(rect.minX(), 19.0, 1e-9);
    EXPECT_NEAR(rect.maxX(), 20.6, 1e-9);
}

// Device kind, role and accent together pick the style: a phone's action button is accent-coloured
// if the model has an accent and plain if not. For the radii, a phone button 0.45 deep gets 0.45 ×
// 1.6 + 1 = 1.72, but at a length of 2 the limit of half the length, 1.0, wins.
TEST(DeviceFrameBuildTest, ButtonStylesRadiiAndRolesFollowTheRole) {
    struct Case {
        M::Kind kind;
        bool accent;
        M::Button button;
        Style style;
        double radius;
        std::optional<Role> role;
    };
    const Case cases[] = {
        // Crowns: the smaller of 0.45 and half the length.
        {M::Kind::watch,
         false,
         {Side::right, 10, 7, 1.74, Role::digitalCrown},
         Style::crown,
         0.45,
         Role::digitalCrown},
        {M::Kind::watch, false, {Side::right, 10, 0.6, 1.5, Role::crown}, Style::crown, 0.3, Role::crown},
        // A stand is flat, a quarter of its depth round, and no button.
        {M::Kind::tv, false, {Side::bottom, 10, 60, 2.0, Role::stand}, Style::flat, 0.5, std::nullopt},
        {M::Kind::phone, true, {Side::left, 10, 6, 0.5, Role::action}, Style::accent, 1.8, Role::action},
        {M::Kind::phone, false, {Side::left, 10, 6, 0.5, Role::action}, Style::plain, 1.8, Role::action},
        {M::Kind::watch, false, {Side::left, 10, 13, 0.36, Role::action}, Style::flat, 0.53, Role::action},
        // Default radii: depth × 1.6 + 1 on a phone, depth × 0.5 + 0.35 on a
        // watch, never more than half the length.
        {M::Kind::phone,
         false,
         {Side::left, 10, 10, 0.45, Role::volumeUp},
         Style::plain,
         1.72,
         Role::volumeUp},
        {M::Kind::phone, false, {Side::left, 10, 2, 0.45, Role::volumeUp}, Style::plain, 1.0, Role::volumeUp},
        {M::Kind::watch, false, {Side::right, 24, 9, 0.5, Role::side}, Style::flat, 0.6, Role::side},
    };
    for (const auto& c : cases) {
        M model = smallModel();
        model.kind = c.kind;
        if (c.accent) model.accent = 0xFF6600;
        model.buttons = {c.button};
        const auto part = DeviceCatalog::frame(model, std::nullopt, 0, false).buttons.at(0);
        const std::string what = std::string(rawValue(c.button.role));
        EXPECT_EQ(part.kind, rawValue(c.style)) << what;
        EXPECT_NEAR(part.radius, c.radius, 1e-9) << what;
        EXPECT_EQ(part.role, c.role) << what;
    }
}

TEST(DeviceFrameBuildTest, BezelMarksSitBetweenTheOutlineAndTheScreen) {
    using Kind = M::BezelFeature::Kind;
    struct Case {
        M::BezelFeature feature;
        Point center;
        Size half;
        double radius;
    };
    // Screen edges in frame coordinates: x −15 … 15, y −20 … 20; hw 20, hh 25.
    const Case cases[] = {
        {{Kind::camera, Side::top, -3, 0.5, {2, 1}}, {-3, -22.5}, {1, 0.5}, 1},
        {{Kind::speaker, Side::top, 0, 0.5, {10, 1}}, {0, -22.5}, {5, 0.5}, 0.5},
        {{Kind::home, Side::bottom, 0.5, 0.5, {4, 4}}, {0.5, 22.5}, {2, 2}, 2},
        // Sideways, the size along the side is the height.
        {{Kind::camera, Side::left, 2, 0.4, {3, 1}}, {-18, 2}, {0.5, 1.5}, 1.5},
        {{Kind::speaker, Side::right, -1, 0.2, {3, 1}}, {19, -1}, {0.5, 1.5}, 0.5},
    };
    for (const auto& c : cases) {
        M model = smallModel();
        model.bezel = {c.feature};
        const auto part = DeviceCatalog::frame(model, std::nullopt, 0, false).features.at(0);
        const std::string what = std::to_string(static_cast<int>(c.feature.side));
        EXPECT_NEAR(part.center.x, c.center.x, 1e-9) << what;
        EXPECT_NEAR(part.center.y, c.center.y, 1e-9) << what;
        EXPECT_EQ(part.half, c.half) << what;
        // A camera is rounded by half its longer side and a speaker by half its shorter one: the
        // same 3 × 1 mark gets 1.5 as a camera and 0.5 as a speaker.
        EXPECT_EQ(part.radius, c.radius) << what;
        EXPECT_EQ(part.kind, rawValue(c.feature.kind)) << what;
        EXPECT_EQ(part.role, c.feature.kind == Kind::home ? std::optional(Role::home) : std::nullopt) << what;
    }
}

// The guard's x 40 … 42 becomes 20 … 22 and reaches 1 mm further in, so it starts at 19 and is 3
// wide. The crown runs from 12 − 25 = −13 to −5, and the notch adds 0.35 at both ends. The crown
// is second in the list, so it can't be found by its place.
TEST(DeviceFrameBuildTest, CrownGuardReachesIntoTheBodyWithANotchForARightCrown) {
    M model = smallModel();
    model.kind = M::Kind::watch;
    model.crownGuard = M::Rect{40, 10, 2, 30};
    model.buttons = {{Side::left, 20, 10, 0.4, Role::action}, {Side::right, 12, 8, 2.5, Role::digitalCrown}};
    auto frame = DeviceCatalog::frame(model, std::nullopt, 0, false);
    ASSERT_TRUE(frame.crownGuard);
    expectRect(*frame.crownGuard, Rect(19, -15, 3, 30), "guard");
    EXPECT_NEAR(frame.crownGuardRadius, 0.9, 1e-12);
    ASSERT_TRUE(frame.crownGuardNotch);
    expectRect(*frame.crownGuardNotch, Rect(19.95, -13.35, 3, 8.7), "notch");
    EXPECT_TRUE(frame.isWatch);

    // No crown on the right: no notch, and the guard still counts in the bounds.
    model.buttons = {{Side::left, 12, 8, 2.5, Role::digitalCrown}};
    model.crownGuard = M::Rect{40, 10, 6, 30};
    frame = DeviceCatalog::frame(model, std::nullopt, 0, false);
    // The guard now ends at 40 + 6 − 20 = 26 and the left crown stands out to −20 − 2.5 = −22.5,
    // so the bounds must take in both.
    EXPECT_FALSE(frame.crownGuardNotch);
    EXPECT_NEAR(frame.bounds().maxX(), 26, 1e-12);
    EXPECT_NEAR(frame.bounds().minX(), -22.5, 1e-12);  // the crown on the left

    model.crownGuard = std::nullopt;
    frame = DeviceCatalog::frame(model, std::nullopt, 0, false);
    EXPECT_FALSE(frame.crownGuard);
    EXPECT_FALSE(frame.crownGuardNotch);
    EXPECT_EQ(frame.crownGuardRadius, 0);
}

TEST(DeviceFrameGeometryTest, ViewRectanglesFollowTheTurns) {
    M model = smallModel();
    model.buttons = {{Side::right, 10, 10, 1.0, Role::side}};
    // The button stands out 1 mm on the right, so the bounds are 41 wide. bounds() gives the same
    // rectangle for all these turns; viewBounds() and viewScreen() are the turned ones.
    for (std::int64_t turns : {0, 1, 2, 3, -1, 5}) {
        const auto frame = DeviceCatalog::frame(model, std::nullopt, turns, false);
        const std::string what = std::to_string(turns);
        expectRect(frame.bounds(), Rect(-20, -25, 41, 50), what);
        expectRect(frame.viewBounds(), DeviceFrame::turn(frame.bounds(), turns), what);
        expectRect(frame.viewScreen(), DeviceFrame::turn(frame.screen, turns), what);
    }
    // A right-side button shows at the bottom after a quarter turn, on the
    // left after two and at the top after three.
    struct Case {
        std::int64_t turns;
        Rect rect;
    };
    const Case cases[] = {{0, Rect(19, -15, 2, 10)},
                          {1, Rect(5, 19, 10, 2)},
                          {2, Rect(-21, 5, 2, 10)},
                          {3, Rect(-15, -21, 10, 2)}};
    for (const auto& c : cases) {
        const auto frame = DeviceCatalog::frame(model, std::nullopt, c.turns, false);
        expectRect(DeviceFrame::turn(frame.buttons.at(0).rect(), frame.turns), c.rect,
                   std::to_string(c.turns));
    }
    const auto sideways = DeviceCatalog::frame(model, std::nullopt, 1, false);
    expectRect(sideways.viewScreen(), Rect(-20, -15, 40, 30), "sideways screen");
}

// A square screen whose radius is half its side counts as round, with a slack of 0.01, and gets
// exactly half the side. Otherwise the clip is 0.45 of the corner radius, so 10 becomes 4.5.
TEST(DeviceFrameGeometryTest, ScreenClipRadiusIsHalfTheSideForRoundScreensElseASmallerRadius) {
    M model = smallModel();
    model.screen = {5, 10, 30, 30};
    model.screenCorners = {15};
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).screenClipRadius(), 15);
    model.screenCorners = {14.995};  // within 0.01 of round
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).screenClipRadius(), 15);
    model.screen = {5, 5, 30, 40};
    model.screenCorners = {10};
    EXPECT_NEAR(DeviceCatalog::frame(model, std::nullopt, 0, false).screenClipRadius(), 4.5, 1e-12);
    model.screenCorners = {};
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).screenClipRadius(), 0);
}

TEST(DeviceFrameGeometryTest, ClippedCornersAreNamedInViewOrder) {
    struct Case {
        std::int64_t turns;
        std::array<bool, 4> clipped;
    };
    const Case cases[] = {
        {0, {true, true, false, false}}, {1, {false, true, true, false}},  {2, {false, false, true, true}},
        {3, {true, false, false, true}}, {-1, {true, false, false, true}},
    };
    // Corners above half the largest radius are clipped: with 10, 10, 2, 2 the limit is 5, so the
    // first two are. Corners are listed clockwise, so one turn moves each flag one place on and
    // the last wraps to the front.
    M model = smallModel();
    model.screen = {5, 5, 60, 130};
    model.screenCorners = {10, 10, 2, 2};
    for (const auto& c : cases) {
        const auto frame = DeviceCatalog::frame(model, std::nullopt, c.turns, false);
        EXPECT_EQ(frame.clippedScreenCorners(), c.clipped) << c.turns;
        std::array<double, 4> radii{};
        for (std::size_t k = 0; k < 4; ++k) radii[k] = c.clipped[k] ? 4.5 : 0;
        const auto got = frame.screenClipRadii();
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], radii[k], 1e-12) << c.turns << " corner " << k;
    }
    // A corner of exactly half the largest is not clipped.
    model.screenCorners = {10, 5, 5, 5};
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).clippedScreenCorners(),
              (std::array<bool, 4>{true, false, false, false}));
}

// The corner radius comes off above and below, not at the sides: −20 + 4 = −16 and 40 − 2 × 4 =
// 32. A cutout lowers the top just where it reaches deeper than the corner, so a notch of 6 gives
// −20 + 6 = −14 and one of 2 changes nothing. The margin comes off on all four sides, and the
// answer is in the view's orientation.
TEST(DeviceFrameGeometryTest, ClearRectLeavesOutTheCutoutAndTheCorners) {
    struct Case {
        std::optional<M::Cutout> cutout;
        double margin;
        std::int64_t turns;
        Rect clear;
    };
    // Screen −15 … 15 × −20 … 20, corners 4.
    const Case cases[] = {
        {std::nullopt, 0, 0, Rect(-15, -16, 30, 32)},
        {std::nullopt, 1, 0, Rect(-14, -15, 28, 30)},
        {M::Cutout::notch(12, 10, 6), 0, 0, Rect(-15, -14, 30, 30)},
        {M::Cutout::notch(12, 10, 2), 0, 0, Rect(-15, -16, 30, 32)},  // shallower than the corner
        // An island from y 6 to 12 in the body: 7 mm below the screen's top.
        {M::Cutout::island({15, 6, 10, 6}), 0.5, 0, Rect(-14.5, -12.5, 29, 28)},
        {M::Cutout::hole({18, 10, 4, 4}), 0, 0, Rect(-15, -11, 30, 27)},
        {std::nullopt, 0, 1, Rect(-16, -15, 32, 30)},
        {std::nullopt, 14, 0, Rect(-1, -2, 2, 4)},
        {std::nullopt, 15, 0, Rect(0, 0, 0, 0)},                 // nothing left across
        {M::Cutout::notch(12, 10, 40), 0, 0, Rect(0, 0, 0, 0)},  // nothing left down
    };
    for (const auto& c : cases) {
        M model = smallModel();
        model.cutout = c.cutout;
        const auto frame = DeviceCatalog::frame(model, std::nullopt, c.turns, false);
        const Rect got = frame.clearRect(c.margin);
        expectRect(got, c.clear, std::to_string(c.margin) + "/" + std::to_string(c.turns));
        // An empty result has to be exactly the zero rectangle, not a thin or inverted one
        // elsewhere. At margin 15 the width is 30 − 2 × 15 = 0; a notch of 40 would put the top at
        // 20, below the bottom at 16.
        if (c.clear.width() == 0) {
            EXPECT_EQ(got, Rect(0, 0, 0, 0));
        }
    }
}

// An even number of quarter turns leaves the hinge upright and an odd one lays it down. −1 counts
// as odd, although −1 % 2 is −1 and not 1 in C++.
TEST(DeviceFrameGeometryTest, HingeRunsUpAndDownOnlyInAnUprightFoldingFrame) {
    M model = smallModel();
    EXPECT_FALSE(DeviceCatalog::frame(model, std::nullopt, 0, false).hingeIsVertical());
    model.foldsInHalf = true;
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).hingeIsVertical(), true);
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 1, false).hingeIsVertical(), false);
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 2, false).hingeIsVertical(), true);
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, -1, false).hingeIsVertical(), false);
}

// The largest corner, 10, decides. With exponent 2 the corner is already a circle and its radius
// comes back unchanged.
TEST(DeviceFrameGeometryTest, ApproximateBodyRadiusMatchesTheSuperellipsesMidArc) {
    M model = smallModel();
    model.bodyCorners = {8, 10, 4, 4};
    model.bodyExponent = 2;
    EXPECT_NEAR(DeviceCatalog::frame(model, std::nullopt, 0, false).approximateBodyRadius(), 10, 1e-12);
    model.bodyExponent = 4;
    // The mid-arc point of |x|^4 + |y|^4 = r^4 lies r × (1 − 2^(−1/4)) in from
    // each edge of the corner square.
    const double inset = 10 * (1 - std::pow(2.0, -0.25));
    // A circle of radius R lies R × (1 − √0.5) in at its middle, so dividing by that factor gives
    // the circle with the same inset: 10 × 0.159 / 0.293 ≈ 5.43.
    const double circular = inset / (1 - std::sqrt(0.5));
    EXPECT_NEAR(DeviceCatalog::frame(model, std::nullopt, 0, false).approximateBodyRadius(), circular, 1e-9);
    EXPECT_LT(circular, 10);
    model.bodyCorners = {};
    EXPECT_EQ(DeviceCatalog::frame(model, std::nullopt, 0, false).approximateBodyRadius(), 0);
}

// Half the body, 20 × 25 mm, is 40 × 50 points, and the outset moves each edge out by 3, giving 43
// and 53 around the centre (100, 200). A corner without a radius adds one point instead of an arc.
TEST(DeviceFrameOutlineTest, SquareCornersGiveFourPointsPushedOutDiagonally) {
    M model = smallModel();
    model.bodyCorners = {0};
    const auto frame = DeviceCatalog::frame(model, std::nullopt, 0, false);
    // 2 points per mm, outset 3 points: 1.5 mm.
    const auto outline = frame.bodyOutline({100, 200}, 2, 3);
    const std::vector<Point> expected{
        {100 - 43, 200 - 53}, {100 + 43, 200 - 53}, {100 + 43, 200 + 53}, {100 - 43, 200 + 53}};
    ASSERT_EQ(outline.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(outline[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(outline[i].y, expected[i].y, 1e-9) << i;
    }
}

// Twice the signed area; positive for a path that runs clockwise on a y-down screen.
double signedArea(const std::vector<Point>& path) {
    // The last point pairs with the first to close the path. For the unit square (0, 0), (1, 0),
    // (1, 1), (0, 1) the terms are 0 + 1 + 1 + 0 = 2, twice its area.
    double sum = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Point a = path[i], b = path[(i + 1) % path.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

TEST(DeviceFrameOutlineTest, CircularCornersRunClockwiseAtTheOutsetInEveryOrientation) {
    M model = smallModel();
    model.bodyCorners = {6, 6, 6, 6};
    model.bodyExponent = 2;
    for (std::int64_t turns : {0, 1, 2, 3}) {
        const auto frame = DeviceCatalog::frame(model, std::nullopt, turns, false);
        const auto outline = frame.bodyOutline({0, 0}, 1, 1);
        // Each of the four corners gives 25 points: 24 steps along a quarter circle with both ends
        // included.
        ASSERT_EQ(outline.size(), 100u);
        EXPECT_GT(signedArea(outline), 0) << turns;
        // Every point lies 7 mm from its corner's centre (radius 6, outset 1).
        for (std::size_t i = 0; i < outline.size(); ++i) {
            // Turning back by −turns brings a point into the body's own coordinates, where its
            // signs tell which corner it belongs to. The arc centres lie 6 mm in: 20 − 6 = 14 and
            // 25 − 6 = 19.
            const Point device = DeviceFrame::turn(outline[i], -turns);
            const Point centre{device.x < 0 ? -14.0 : 14.0, device.y < 0 ? -19.0 : 19.0};
            EXPECT_NEAR(std::hypot(device.x - centre.x, device.y - centre.y), 7, 1e-9)
                << turns << " point " << i;
        }
        // It runs on around the body: each step is a short step along an arc
        // or a straight edge from one corner to the next.
        const double arcStep = 7 * (std::numbers::pi / 2) / 24 * 1.001;
        // A step along an arc is at most 7 × (π / 2) / 24 ≈ 0.458 long; the factor 1.001 leaves
        // room for rounding. Longer steps have to be straight edges, where x or y stays the same,
        // so a slanting jump across the body fails.
        for (std::size_t i = 0; i < outline.size(); ++i) {
            const Point a = DeviceFrame::turn(outline[i], -turns);
            const Point b = DeviceFrame::turn(outline[(i + 1) % outline.size()], -turns);
            const bool straight = std::abs(a.x - b.x) < 1e-9 || std::abs(a.y - b.y) < 1e-9;
            EXPECT_TRUE(straight || std::hypot(a.x - b.x, a.y - b.y) <= arcStep) << turns << " step " << i;
        }
        // It starts on the left edge, at the top of it.
        const Point first = DeviceFrame::turn(outline.front(), -turns);
        // The start stays at the same corner of the device whatever the turn: x is −20 − 1 = −21,
        // at the height of the arc's centre.
        EXPECT_NEAR(first.x, -21, 1e-9) << turns;
        EXPECT_NEAR(first.y, -19, 1e-9) << turns;
        // The view's outline spans the turned body plus the outset.
        double minX = 1e9, maxX = -1e9;
        for (const auto& p : outline) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        EXPECT_NEAR(maxX - minX, (turns % 2 == 0 ? 40 : 50) + 2, 1e-9) << turns;
    }
}

TEST(DeviceFrameOutlineTest, SuperellipseCornersBulgeBeyondACircleOfTheSameRadius) {
    M model = smallModel();
    model.bodyCorners = {6};
    model.bodyExponent = 4;
    const auto outline = DeviceCatalog::frame(model, std::nullopt, 0, false).bodyOutline({0, 0}, 1, 0);
    // The middle of the upper-left arc: on the superellipse's diagonal.
    const Point mid = outline[12];
    // Index 12 is the middle of the first corner's 25 points. On x^4 + y^4 = 6^4 with x = y, x is
    // 6 × 0.5^0.25 ≈ 5.05, where a circle would give 4.24.
    const double expected = 6 * std::pow(0.5, 0.25);
    EXPECT_NEAR(mid.x, -14 - expected, 1e-9);
    EXPECT_NEAR(mid.y, -19 - expected, 1e-9);
    EXPECT_GT(std::hypot(mid.x + 14, mid.y + 19), 6);
}

TEST(DeviceFrameEqualityTest, FramesCompareByValueWithStandardizedRectangles) {
    M model = smallModel();
    model.buttons = {{Side::right, 10, 10, 1.0, Role::side}};
    model.crownGuard = M::Rect{40, 10, 2, 30};
    const auto a = DeviceCatalog::frame(model, std::nullopt, 1, false);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());

    // The same rectangles spelled with negative sizes.
    b.screen = Rect(a.screen.maxX(), a.screen.maxY(), -a.screen.width(), -a.screen.height());
    b.crownGuard =
        Rect(a.crownGuard->maxX(), a.crownGuard->minY(), -a.crownGuard->width(), a.crownGuard->height());
    // Equality and hash must both work on standardized rectangles: (15, 20, −30, −40) covers the
    // same area as (−15, −20, 30, 40). Equal frames with different hashes would get lost in an
    // unordered container.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());

    // Each copy differs from a in one field, some of them nested, such as a button's depth or one
    // corner. If the comparison left such a field out, its copy would still equal a.
    std::vector<DeviceFrame> changed(8, a);
    changed[0].turns = 2;
    changed[1].buttons[0].depth = 2;
    changed[2].cutout = DeviceFrame::Cutout::hole(Rect(0, 0, 1, 1));
    changed[3].crownGuardNotch = Rect(0, 0, 1, 1);
    changed[4].bodyCorners[2] = 1;
    changed[5].isGeneric = true;
    changed[6].accentColor = 1;
    changed[7].features.push_back({});
    std::unordered_set<std::size_t> hashes{a.hashValue()};
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(changed[i], a) << i;
        hashes.insert(changed[i].hashValue());
    }
    // The set merges equal hashes, so nine entries mean that a and its eight variants all hash
    // differently.
    EXPECT_EQ(hashes.size(), changed.size() + 1);

    EXPECT_EQ(DeviceFrame::Cutout::island(Rect(0, 0, 2, 2)), DeviceFrame::Cutout::island(Rect(2, 2, -2, -2)));
    EXPECT_NE(DeviceFrame::Cutout::island(Rect(0, 0, 2, 2)), DeviceFrame::Cutout::hole(Rect(0, 0, 2, 2)));
}

}  // namespace
