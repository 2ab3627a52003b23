// The folded drawing's plain geometry: the layer transforms and their
// solve back onto a plane, the simulator stage's turns, bounds and fit, the
// looks of a real foldable, where a point seen on a folded drawing lies on
// the flat device, and the rims along the simulator's inner halves.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "mirror/FoldedDeviceLayout.h"
#include "mirror/Transform3D.h"

using namespace tolvane;

namespace {

using Look = FoldedDeviceLayout::Look;
using SimulatorLayout = FoldedDeviceLayout::SimulatorLayout;
constexpr double foldPi = std::numbers::pi;

// The tolerance applies to x and y separately, so it bounds a box and not a distance. A miss is
// recorded without stopping the test, and `what` then tells which row of a table failed.
void expectFoldNear(Point actual, Point expected, const std::string& what, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

// The upper-left 3 × 3 of `t` equals that of `r`.
void expectFoldRotation(const Transform3D& t, const Transform3D& r, const std::string& what) {
    // Translation and the fourth column are left out on purpose. Following a turn with a
    // perspective changes only m14 to m44, so a stage or look transform can still be compared here
    // with the bare rotation it was built from.
    const double a[9] = {t.m11, t.m12, t.m13, t.m21, t.m22, t.m23, t.m31, t.m32, t.m33};
    const double b[9] = {r.m11, r.m12, r.m13, r.m21, r.m22, r.m23, r.m31, r.m32, r.m33};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << what << ", entry " << i;
}

// An inner panel split at x = 200 on a 400 × 300 canvas, and a cover over
// the left half, as a simulator held upright shows them.
SimulatorLayout foldStage(std::int64_t turns = 0) {
    // The hinge (200, 150) is also the middle of the canvas, so coordinates about the hinge and
    // about the canvas agree until a test changes one of them. `turns` is stored without
    // rearranging the regions: they stay side by side for odd turns too, and a test that needs
    // them stacked sets them itself.
    SimulatorLayout layout;
    layout.turns = turns;
    layout.hinge = {200, 150};
    layout.regions = {Rect(50, 50, 150, 200), Rect(200, 50, 150, 200), Rect(60, 60, 130, 180)};
    layout.canvas = Rect(0, 0, 400, 300);
    layout.depth = 12;
    layout.outerRadius = 20;
    layout.bandWidth = 3;
    layout.metal = 0x808080;
    return layout;
}

// Where a point of the flat layout is seen through a half's transform
// applied about the centre of `frame`.
Point foldSeen(const Transform3D& t, Point p, Rect frame) {
    // The transforms act about the origin, so the point is first measured from the frame's centre
    // and the result moved back. A point with no projection records a failure and yields a default
    // point, so the caller goes on with a meaningless position.
    const Point c = frame.center();
    const auto seen = t.project(p.x - c.x, p.y - c.y);
    EXPECT_TRUE(seen);
    return seen ? Point{seen->x + c.x, seen->y + c.y} : Point{};
}

}  // namespace

// ---- Transform3D

TEST(Transform3D, ThenAppliesTheFirstTransformFirst) {
    // The six steps are tried in each ordered pair, 36 in all, including a step with itself. The
    // perspective is among them so that w differs from 1 and a composition that loses the fourth
    // column is caught.
    const std::vector<Transform3D> steps{Transform3D::translation(10, -4, 3), Transform3D::rotationZ(0.7),
                                         Transform3D::scale(2, 3, 0.5), Transform3D::rotationY(-0.4),
                                         Transform3D::rotationX(1.1), Transform3D::perspective(500)};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (std::size_t j = 0; j < steps.size(); ++j) {
            const auto a = steps[i], b = steps[j];
            // `apply` gives x, y, z and w before any division. That is what lets the second matrix
            // be applied to the result by hand; with divided values the w comparison would mean
            // nothing.
            const auto first = a.apply(5, 7, 2);
            const auto both = a.then(b).apply(5, 7, 2);
            // b applied to a's homogeneous result.
            const double x = first.x * b.m11 + first.y * b.m21 + first.z * b.m31 + first.w * b.m41;
            // Points are row vectors: the first index of an entry picks the input coordinate, the
            // second the output one. `a.then(b)` is therefore the product a·b, with a on the left.
            const double y = first.x * b.m12 + first.y * b.m22 + first.z * b.m32 + first.w * b.m42;
            const double z = first.x * b.m13 + first.y * b.m23 + first.z * b.m33 + first.w * b.m43;
            const double w = first.x * b.m14 + first.y * b.m24 + first.z * b.m34 + first.w * b.m44;
            EXPECT_NEAR(both.x, x, 1e-9) << i << " then " << j;
            EXPECT_NEAR(both.y, y, 1e-9) << i << " then " << j;
            EXPECT_NEAR(both.z, z, 1e-9) << i << " then " << j;
            EXPECT_NEAR(both.w, w, 1e-9) << i << " then " << j;
        }
    }
    // Moving and then turning is not turning and then moving.
    const auto moved = Transform3D::translation(10, 0, 0).then(Transform3D::rotationZ(foldPi / 2)).project(0, 0);
    // The origin moves to (10, 0) and the turn carries it to (0, 10). In the other order the turn
    // would leave the origin alone and the result would be (10, 0).
    expectFoldNear(*moved, {0, 10}, "a quarter turn about z takes +x to +y (y down)");
}

// These signs decide which way a fold goes. A positive turn about y sends +x to −z, one about x
// sends +y to +z, and one about z sends +x to +y. Flipping one would make halves fold away from
// the eye where the look tests expect them to come nearer.
TEST(Transform3D, RotationsFollowTheLayerConvention) {
    const double a = 0.3;
    const auto y = Transform3D::rotationY(a).apply(1, 0, 0);
    EXPECT_NEAR(y.x, std::cos(a), 1e-12);
    EXPECT_NEAR(y.z, -std::sin(a), 1e-12);
    const auto x = Transform3D::rotationX(a).apply(0, 1, 0);
    EXPECT_NEAR(x.y, std::cos(a), 1e-12);
    EXPECT_NEAR(x.z, std::sin(a), 1e-12);
    const auto z = Transform3D::rotationZ(a).apply(1, 0, 0);
    EXPECT_NEAR(z.y, std::sin(a), 1e-12);
}

TEST(Transform3D, PerspectiveDrawsNearerPointsLargerAndNothingBehindTheEye) {
    // With the eye 100 away, w is 1 − z/100. At z = 50 it is 0.5 and x = 10 is drawn at 20; at z =
    // −50 it is 1.5 and x lands near 6.7. At z = 100 w is 0, and at 150 it is −0.5, which would
    // give a mirrored point at −20, so `project` returns nothing for both.
    const auto eye = Transform3D::perspective(100);
    EXPECT_DOUBLE_EQ(eye.m34, -0.01);
    EXPECT_GT(eye.project(10, 10, 50)->x, eye.project(10, 10, 0)->x);
    EXPECT_LT(eye.project(10, 10, -50)->x, 10);
    EXPECT_FALSE(eye.project(10, 10, 100)) << "in the eye's own plane";
    EXPECT_FALSE(eye.project(10, 10, 150)) << "behind the eye";
}

TEST(Transform3D, LayerAndAboutTurnAboutTheMiddle) {
    const auto quarter = Transform3D::rotationZ(foldPi / 2);
    // `layer` moves the middle of the bounds to the origin, applies the transform, then moves to
    // the position and z. The point (100, 25) becomes (50, 0), turns to (0, 50) and ends at (300,
    // 250).
    const auto layer = Transform3D::layer(Rect(0, 0, 100, 50), {300, 200}, 7, quarter);
    const auto middle = layer.apply(50, 25);
    EXPECT_NEAR(middle.x, 300, 1e-9);
    EXPECT_NEAR(middle.y, 200, 1e-9);
    EXPECT_NEAR(middle.z, 7, 1e-9);
    expectFoldNear(*layer.project(100, 25), {300, 250}, "the right edge's middle turns below the position");

    // `about` does the same around a given point without moving it elsewhere: (50, 30) is (10, 0)
    // from the centre, doubles to (20, 0) and lands at (60, 30).
    const auto about = Transform3D::about({40, 30}, Transform3D::scale(2, 2, 1));
    expectFoldNear(*about.project(40, 30), {40, 30}, "the centre stays");
    expectFoldNear(*about.project(50, 30), {60, 30}, "other points scale away from it");
}

TEST(Transform3D, UnprojectFindsThePlanePointDrawnThere) {
    const auto eye = Transform3D::perspective(900);
    // The planes range from no transform at all to a mix of uneven scale, two turns and
    // perspective, with one shifted out of its own plane as well. Each point must have a
    // projection first, since the round trip starts from where it is drawn.
    const std::vector<Transform3D> planes{
        Transform3D::identity(),
        Transform3D::rotationY(0.8).then(eye),
        Transform3D::rotationX(-1.2).then(Transform3D::translation(12, -30, 40)).then(eye),
        Transform3D::scale(0.5, 2, 1).then(Transform3D::rotationZ(0.4)).then(Transform3D::rotationY(-0.6)).then(eye),
    };
    for (std::size_t i = 0; i < planes.size(); ++i) {
        for (const Point p : {Point{0, 0}, Point{-120, 35}, Point{80, -150}}) {
            const auto seen = planes[i].project(p.x, p.y);
            ASSERT_TRUE(seen);
            const auto back = planes[i].unproject(*seen);
            ASSERT_TRUE(back) << "plane " << i;
            expectFoldNear(*back, p, "plane " + std::to_string(i));
        }
    }
    // Turned by a quarter, the plane is drawn as a line, so a seen point has no single plane point
    // behind it. In doubles cos(π/2) comes out near 6e-17 and not 0, so the answer mustn't depend
    // on meeting an exact zero.
    EXPECT_FALSE(Transform3D::rotationY(foldPi / 2).then(eye).unproject({10, 10})) << "edge-on";
    EXPECT_FALSE(Transform3D::rotationX(foldPi / 2).unproject({0, 0})) << "edge-on without perspective";
    // A plane leaning back so far that the point solved for lies behind the eye.
    const auto steep = Transform3D::rotationY(1.4).then(Transform3D::perspective(100));
    // Points far along +x approach 100 / tan 1.4, about 17.2, and never reach 2000. The equations
    // still have a solution, x ≈ −102, but w there is about −0.009. `unproject` has to check the
    // sign of w and refuse it, or a hit test would report a point that is never drawn.
    EXPECT_FALSE(steep.unproject({2000, 0}));
}

TEST(Transform3D, InterpolateMovesEveryEntry) {
    const auto a = Transform3D::translation(0, 10, 0);
    const auto b = Transform3D::scale(3, 1, 1).then(Transform3D::translation(20, 30, 4));
    // The ends are compared exactly, so the blend must give back a at 0 and b at 1 without
    // rounding error. An animation that stops there then rests on the very transform it was aimed
    // at.
    EXPECT_EQ(Transform3D::interpolate(a, b, 0), a);
    EXPECT_EQ(Transform3D::interpolate(a, b, 1), b);
    const auto mid = Transform3D::interpolate(a, b, 0.5);
    // The scale comes first in b, so its translation stays 20 and isn't tripled. Halfway, m11 is
    // (1 + 3) / 2 = 2, m41 is (0 + 20) / 2 = 10 and m42 is (10 + 30) / 2 = 20.
    EXPECT_DOUBLE_EQ(mid.m11, 2);
    EXPECT_DOUBLE_EQ(mid.m41, 10);
    EXPECT_DOUBLE_EQ(mid.m42, 20);
    EXPECT_DOUBLE_EQ(mid.m43, 2);
}

// ---- The simulator stage

TEST(FoldedDeviceLayout, StageTurnsEachHalfByItsAngle) {
    // Angles for inner half 0, inner half 1 and the cover. Measured from half 0, half 1 is turned
    // by 180° minus the hinge angle and the cover by minus the hinge angle: at 90° that gives r
    // and −r. The tilt is added to all three, and is 0 both flat and closed. Turns 1 and 2 reverse
    // the signs of turns 0, while turns 3 keeps them.
    struct Case {
        std::int64_t turns;
        double hinge;
        double a0, a1, a2;  // radians about y for even turns, about x for odd
    };
    const double t = 0.4;  // the tilt at a right angle
    const double r = foldPi / 2;
    const std::vector<Case> cases{
        {0, 180, 0, 0, -foldPi},
        {0, 0, 0, foldPi, 0},
        {0, 90, -t, r - t, -r - t},
        {1, 90, t, -(r - t), -(-r - t)},
        {1, 0, 0, -foldPi, 0},
        {2, 90, t, -(r - t), -(-r - t)},
        {2, 180, 0, 0, foldPi},
        {3, 90, -t, r - t, -r - t},
        {3, 0, 0, foldPi, 0},
    };
    // Turns by π and −π give the same matrix within the tolerance, so the sign is really settled
    // by the rows at 90°.
    for (const auto& c : cases) {
        const auto stage = foldStage(c.turns).stage(c.hinge);
        const std::string what = "turns " + std::to_string(c.turns) + " at " + std::to_string(c.hinge);
        const double angles[3] = {c.a0, c.a1, c.a2};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto turn = c.turns % 2 == 0 ? Transform3D::rotationY(angles[i]) : Transform3D::rotationX(angles[i]);
            expectFoldRotation(stage.transforms[i], turn, what + ", half " + std::to_string(i));
        }
    }
}

TEST(FoldedDeviceLayout, StageTurnsAboutTheHingeAndKeepsTheCoverInFront) {
    auto layout = foldStage();
    // Moving the canvas's middle away from the hinge separates the two. The stage's transforms
    // take points measured from the canvas's middle (250, 150), so the hinge goes in at x = −50
    // and has to come out at 0.
    layout.canvas = Rect(0, 0, 500, 300);  // the hinge 50 left of the canvas's middle
    for (const double hinge : {180.0, 120.0, 90.0, 30.0, 0.0}) {
        const auto stage = layout.stage(hinge);
        // The hinge line, moved about the canvas's middle, turns in place
        // at the origin.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto seen = stage.transforms[i].project(200 - 250, 150 - 150);
            expectFoldNear(*seen, {0, 0}, "half " + std::to_string(i) + " at " + std::to_string(hinge));
            const auto below = stage.transforms[i].project(200 - 250, 100);
            EXPECT_NEAR(below->x, 0, 1e-9) << "the hinge line stays upright";
        }
        // The eye four panel widths away, seen through the half's turn.
        EXPECT_NEAR(stage.transforms[0].m34, -stage.transforms[0].m33 / (4 * 300), 1e-12);
    }
    const auto closed = layout.stage(0);
    EXPECT_NEAR(closed.transforms[2].apply(0, 0).z, 12, 1e-9) << "the closed cover stands a depth in front";
    EXPECT_NEAR(closed.transforms[0].apply(0, 0).z, 0, 1e-9);
    // m33 is the z part of the half's own front direction. Below zero the half has turned past a
    // quarter and shows its back, which the stage's hit testing relies on to pass it over.
    EXPECT_LT(closed.transforms[1].m33, 0) << "the closed far half faces away";
    EXPECT_LT(layout.stage(180).transforms[2].m33, 0) << "the open cover faces away";
}

TEST(FoldedDeviceLayout, StageBoundsAndFit) {
    auto layout = foldStage();
    layout.canvas = Rect(0, 0, 1000, 800);
    layout.hinge = {500, 400};
    layout.regions = {Rect(300, 250, 200, 300), Rect(500, 250, 200, 300), Rect(320, 270, 160, 260)};

    // Flat: the panel seen as it lies, its back drawn smaller inside it.
    const auto flat = layout.stage(180);
    // The bounds are measured from the hinge and not yet scaled. The eye is 1600 away here, so the
    // back at z = −12 is divided by 1.0075 and its edge falls at about 198.5, within the front's
    // 200; the front alone sets the bounds.
    EXPECT_NEAR(flat.bounds.minX(), -200, 1e-9);
    EXPECT_NEAR(flat.bounds.minY(), -150, 1e-9);
    EXPECT_NEAR(flat.bounds.width(), 400, 1e-9);
    EXPECT_NEAR(flat.bounds.height(), 300, 1e-9);
    // The fit leaves 56 of each canvas side free. The width gives 944 / 400 = 2.36 and the height
    // 744 / 300 = 2.48, so the width decides.
    const double flatScale = std::min((1000 - 56) / 400.0, (800 - 56) / 300.0);
    EXPECT_NEAR(flat.scale, flatScale, 1e-9);

    // Folded: never drawn larger than the flat panel, and it fits.
    for (const double hinge : {150.0, 90.0, 20.0}) {
        const auto stage = layout.stage(hinge);
        EXPECT_LE(stage.scale, flatScale + 1e-9) << hinge;
        EXPECT_LE(stage.bounds.width() * stage.scale, 944 + 1e-6) << hinge;
        EXPECT_LE(stage.bounds.height() * stage.scale, 744 + 1e-6) << hinge;
        EXPECT_LT(stage.bounds.width(), 400) << hinge;

        // transforms(): centred on the origin and scaled.
        const auto shown = layout.transforms(hinge);
        // The union begins with a null rectangle so that the first corner counts alone. A zero
        // rectangle at the origin would pull the origin into the bounds.
        Rect seen = Rect::null();
        for (std::size_t i = 0; i < 2; ++i) {
            // The hinge is at the canvas's middle in this layout, so one offset serves both. Just
            // the two inner halves are gathered, front and back corners alike, and the match with
            // `stage.bounds` shows that the cover takes no part in the fit.
            const Rect r = layout.regions[i].offsetBy(-500, -400);
            for (const double z : {0.0, -layout.depth}) {
                for (const Point p : {Point{r.minX(), r.minY()}, Point{r.maxX(), r.maxY()}, Point{r.minX(), r.maxY()},
                                      Point{r.maxX(), r.minY()}}) {
                    const auto h = shown[i].apply(p.x, p.y, z);
                    // The corners are divided by w by hand because `apply` leaves that to the
                    // caller.
                    seen = seen.unionWith(Rect(h.x / h.w, h.y / h.w, 0, 0));
                }
            }
        }
        EXPECT_NEAR(seen.midX(), 0, 1e-6) << hinge;
        EXPECT_NEAR(seen.midY(), 0, 1e-6) << hinge;
        EXPECT_NEAR(seen.width(), stage.bounds.width() * stage.scale, 1e-6) << hinge;
    }

    layout.fits = false;
    EXPECT_EQ(layout.stage(90).scale, 1);
    layout.fits = true;
    // A width of 55 less the 56 kept free is −1. Without a floor the scale would be negative and
    // turn the drawing over, so it stops at 0.01.
    layout.canvas = Rect(0, 0, 55, 800);
    EXPECT_EQ(layout.stage(90).scale, 0.01) << "no room inside the margins";
}

TEST(FoldedDeviceLayout, StageWithoutTwoRegionsTurnsNothing) {
    auto layout = foldStage();
    // Without a second region there is nothing to fold against. The stage answers with identities,
    // an empty rectangle and a scale of 1, so callers can use the result without checking for it.
    layout.regions = {Rect(50, 50, 150, 200)};
    const auto stage = layout.stage(90);
    for (const auto& t : stage.transforms) EXPECT_EQ(t, Transform3D::identity());
    EXPECT_EQ(stage.bounds, Rect());
    EXPECT_EQ(stage.scale, 1);
    for (const auto& t : layout.transforms(90)) EXPECT_EQ(t, Transform3D::identity());
}

// A half grows on its hinge side while its outer edge stays put. With 2 to add, half 0 goes from
// 50–200 to 50–202 and half 1 from 200–350 to 198–350. Two turns swap the sides, odd turns grow
// along y, and the cover at index 2 is never changed.
TEST(FoldedDeviceLayout, InnerRegionsGrowTowardTheHinge) {
    struct Case {
        std::int64_t turns;
        std::size_t index;
        Rect region;
        Rect grown;
    };
    const std::vector<Case> cases{
        {0, 0, Rect(50, 50, 150, 200), Rect(50, 50, 152, 200)},
        {0, 1, Rect(200, 50, 150, 200), Rect(198, 50, 152, 200)},
        {2, 0, Rect(200, 50, 150, 200), Rect(198, 50, 152, 200)},
        {1, 0, Rect(50, 20, 300, 130), Rect(50, 20, 300, 132)},
        {3, 1, Rect(50, 150, 300, 130), Rect(50, 148, 300, 132)},
        {0, 2, Rect(60, 60, 130, 180), Rect(60, 60, 130, 180)},
        {1, 2, Rect(60, 60, 130, 180), Rect(60, 60, 130, 180)},
    };
    for (const auto& c : cases) {
        auto layout = foldStage(c.turns);
        // The same rectangle fills each slot, so a difference in the result comes from the index
        // and the turns alone.
        layout.regions = {c.region, c.region, c.region};
        EXPECT_EQ(layout.region(c.index, 2), c.grown) << "turns " << c.turns << ", index " << c.index;
    }
}

// ---- Looks of a real foldable

TEST(FoldedDeviceLayout, HalfRectsSplitAtTheMiddle) {
    const Rect r(10, 20, 200, 100);
    // A tent has a single piece, so its half is the whole rectangle. An open look splits by the
    // hinge's direction and not by its angle: a vertical hinge gives two pieces 100 wide, a
    // horizontal one two pieces 50 high.
    EXPECT_EQ(FoldedDeviceLayout::halfRect(0, Look::tent(), r), r);
    EXPECT_EQ(FoldedDeviceLayout::halfRect(0, Look::open(30, true), r), Rect(10, 20, 100, 100));
    EXPECT_EQ(FoldedDeviceLayout::halfRect(1, Look::open(30, true), r), Rect(110, 20, 100, 100));
    EXPECT_EQ(FoldedDeviceLayout::halfRect(0, Look::open(150, false), r), Rect(10, 20, 200, 50));
    EXPECT_EQ(FoldedDeviceLayout::halfRect(1, Look::open(150, false), r), Rect(10, 70, 200, 50));

    EXPECT_EQ(Look::tent(), Look::tent());
    EXPECT_EQ(Look::open(90, true), Look::open(90, true));
    EXPECT_NE(Look::open(90, true), Look::open(90, false));
    EXPECT_NE(Look::open(90, true), Look::open(91, true));
    EXPECT_NE(Look::open(0, false), Look::tent());
}

TEST(FoldedDeviceLayout, OpenLooksFoldBothHalvesTowardTheFront) {
    struct Case {
        double angle;
        bool vertical;
        double halfFold;  // radians
        double fraction;
    };
    // The angle is held to 0–180°, then each half takes half of what is missing from 180°. At 135°
    // the missing 45° gives π/8 a half and a fraction of 45 / 180 = 0.25; −20° counts as 0° and
    // 200° as 180°.
    const std::vector<Case> cases{
        {90, true, foldPi / 4, 0.5},   {90, false, foldPi / 4, 0.5}, {0, true, foldPi / 2, 1},
        {-20, false, foldPi / 2, 1},   {180, true, 0, 0},            {200, false, 0, 0},
        {135, true, foldPi / 8, 0.25},
    };
    const Rect bounds(0, 0, 400, 700), device(60, 50, 280, 600);
    for (const auto& c : cases) {
        const auto pose = FoldedDeviceLayout::lookPose(Look::open(c.angle, c.vertical), bounds, device);
        const std::string what = std::to_string(c.angle) + (c.vertical ? " vertical" : " horizontal");
        ASSERT_EQ(pose.turns.size(), 2u);
        EXPECT_NEAR(pose.foldFraction, c.fraction, 1e-12) << what;
        if (c.vertical) {
            expectFoldRotation(pose.turns[0], Transform3D::rotationY(c.halfFold), what);
            expectFoldRotation(pose.turns[1], Transform3D::rotationY(-c.halfFold), what);
        } else {
            expectFoldRotation(pose.turns[0], Transform3D::rotationX(-c.halfFold), what);
            expectFoldRotation(pose.turns[1], Transform3D::rotationX(c.halfFold), what);
        }
        // Each half's outer edge comes toward the eye.
        const Point outer0 = c.vertical ? Point{-100, 0} : Point{0, -100};
        // Unfolded, both outer edges lie at z = 0, so a strict comparison would fail for the rows
        // at 180° and 200°.
        if (c.halfFold > 0) {
            EXPECT_GT(pose.turns[0].apply(outer0.x, outer0.y).z, 0) << what;
        }
        if (c.halfFold > 0) {
            EXPECT_GT(pose.turns[1].apply(-outer0.x, -outer0.y).z, 0) << what;
        }
        ASSERT_EQ(pose.shades.size(), 2u);
        // The shading grows with the fold and is uneven, so the halves can be told apart: at 135°
        // they get 0.045 and 0.08, and flat they get none.
        EXPECT_NEAR(pose.shades[0], 0.18 * c.fraction, 1e-12) << what;
        EXPECT_NEAR(pose.shades[1], 0.32 * c.fraction, 1e-12) << what;
        // The eye's distance follows the device's longer side, 2.6 × 600 = 1560, and not the size
        // of the bounds.
        EXPECT_NEAR(pose.perspective.m34, -1 / (2.6 * 600), 1e-15) << what;
    }
}

TEST(FoldedDeviceLayout, OpenLookFitKeepsTheFoldedDeviceWithinItsFlatSize) {
    const Rect bounds(0, 0, 400, 700), device(60, 50, 280, 600);
    EXPECT_EQ(FoldedDeviceLayout::lookPose(Look::open(180, true), bounds, device).fit, 1);

    // At 90° each half turns by 45°: its outer edge comes nearer and is
    // drawn larger, at x = ±140 cos 45° / w with w = 1 − 140 sin 45° / d.
    const auto pose = FoldedDeviceLayout::lookPose(Look::open(90, true), bounds, device);
    const double d = 2.6 * 600, k = std::sqrt(0.5);
    const double w = 1 - 140 * k / d;
    const double seenWidth = 2 * 140 * k / w, seenHeight = 600 / w;
    // With these numbers w is about 0.937. The seen width is about 211, well within 280, but the
    // near edges are about 641 high against 600. The height therefore decides, and the fit equals
    // w, about 0.937.
    EXPECT_NEAR(pose.fit, std::min({1.0, 280 / seenWidth, 600 / seenHeight}), 1e-9);
    EXPECT_LT(pose.fit, 1);
}

TEST(FoldedDeviceLayout, TentLeansBackAboutTheDevicesBottomEdge) {
    const Rect bounds(0, 0, 400, 700), device(60, 50, 280, 600);
    const auto pose = FoldedDeviceLayout::lookPose(Look::tent(), bounds, device);
    ASSERT_EQ(pose.turns.size(), 1u);
    const auto& t = pose.turns[0];
    // These entries are compared exactly, so leaning about the bottom edge may add a translation
    // but mustn't disturb the turn itself.
    EXPECT_EQ(t.m22, 0.9009688679024191);
    EXPECT_EQ(t.m33, 0.9009688679024191);
    EXPECT_EQ(t.m23, 0.4338837391175581);
    EXPECT_EQ(t.m32, -0.4338837391175581);
    // The bottom edge, 300 below the middle, stays where it is.
    const auto edge = t.apply(-140, 300);
    EXPECT_NEAR(edge.x, -140, 1e-9);
    EXPECT_NEAR(edge.y, 300, 1e-9);
    EXPECT_NEAR(edge.z, 0, 1e-9);
    // The top edge is 600 above the line the tent leans about, so its z is −600 × 0.434, about
    // −260.
    EXPECT_LT(t.apply(0, -300).z, 0) << "the top leans away from the eye";
    EXPECT_EQ(pose.shades, std::vector<double>{0.12});
    EXPECT_LE(pose.fit, 1);
}

// ---- Hit testing

TEST(FoldedDeviceLayout, FlatLookHitsEachHalfButNotTheMaximumEdges) {
    const Rect frame(10, 20, 200, 100);
    const std::vector<Transform3D> flat{Transform3D::identity(), Transform3D::identity()};
    struct Case {
        Point at;
        std::optional<Point> flat;
    };
    // The frame runs from 10 to 210 in x and from 20 to 120 in y. The minimum corner (10, 20)
    // belongs to it, while x = 210 and y = 120 are already outside. The last point lies just left
    // of the split at x = 110.
    const std::vector<Case> cases{
        {{40, 50}, Point{40, 50}},   {{150, 90}, Point{150, 90}}, {{10, 20}, Point{10, 20}},
        {{210, 50}, std::nullopt},   {{50, 120}, std::nullopt},   {{5, 50}, std::nullopt},
        {{109.5, 119}, Point{109.5, 119}},
    };
    for (const auto& c : cases) {
        const auto found = FoldedDeviceLayout::flatPointOnLook(c.at, Look::open(180, true), frame, flat,
                                                               Transform3D::identity());
        ASSERT_EQ(found.has_value(), c.flat.has_value()) << c.at.x << "," << c.at.y;
        if (found) expectFoldNear(*found, *c.flat, "flat look");
    }
}

TEST(FoldedDeviceLayout, LookHitTestingUndoesTheFold) {
    const Rect frame(30, 40, 400, 700), device(60, 50, 280, 600);
    const Rect bounds(0, 0, 400, 700);
    struct Case {
        Look look;
        std::vector<Point> points;  // in bounds
    };
    const std::vector<Case> cases{
        {Look::open(120, true), {{100, 100}, {190, 600}, {210, 300}, {330, 640}}},
        {Look::open(60, false), {{100, 100}, {300, 340}, {80, 360}, {330, 640}}},
        {Look::tent(), {{70, 60}, {200, 350}, {330, 640}}},
    };
    for (const auto& c : cases) {
        const auto pose = FoldedDeviceLayout::lookPose(c.look, bounds, device);
        // The fit scales what the perspective has already drawn, matching the way `lookPose` works
        // it out. Scaling first would leave z as it was and change the shape seen, and not just
        // its size.
        const auto sublayer = pose.perspective.then(Transform3D::scale(pose.fit, pose.fit, 1));
        for (const Point p : c.points) {
            // The pose was made for bounds at the origin, so the half is chosen there, split at
            // 200 or 350. The points handed to the hit test carry the frame's offset: (100, 100)
            // becomes (130, 140).
            const std::size_t half = c.look.kind == Look::Kind::tent ? 0
                                     : c.look.verticalHinge           ? (p.x < 200 ? 0 : 1)
                                                                      : (p.y < 350 ? 0 : 1);
            const Point flat{p.x + frame.minX(), p.y + frame.minY()};
            const Point seen = foldSeen(pose.turns[half].then(sublayer), flat, frame);
            const auto found = FoldedDeviceLayout::flatPointOnLook(seen, c.look, frame, pose.turns, sublayer);
            ASSERT_TRUE(found) << p.x << "," << p.y;
            expectFoldNear(*found, flat, std::to_string(p.x) + "," + std::to_string(p.y), 1e-6);
        }
    }
    // Halves seen edge-on are never hit.
    const std::vector<Transform3D> edgeOn{Transform3D::rotationY(foldPi / 2), Transform3D::rotationY(-foldPi / 2)};
    // At 0° each half has turned by a quarter, so neither has a plane point to offer. The points
    // include the frame's middle (230, 390), which lies on the hinge itself.
    for (const Point at : {Point{230, 390}, Point{100, 200}, Point{300, 500}}) {
        EXPECT_FALSE(FoldedDeviceLayout::flatPointOnLook(at, Look::open(0, true), frame, edgeOn,
                                                         Transform3D::identity()));
    }
}

TEST(FoldedDeviceLayout, StageHitTestingTakesTheHalfInFront) {
    const Rect frame(0, 0, 400, 300);
    const Rect canvasScreen(60, 60, 280, 180);
    // The two points mirror each other about the hinge: 125 is 75 left of 200 and 275 is 75 right
    // of it. Turned right round when open, the cover's 60–190 lands on 210–340, over the far half,
    // so the hit test must pass over a cover that faces away.
    const Point onCover{125, 150};   // inside the cover and inner half 0
    const Point onFarHalf{275, 150};  // inner half 1, mirrored onto the cover when it faces away
    struct Case {
        std::string name;
        double hinge;
        bool innerLit;
        std::size_t seenOn;
        Point flat;
        std::optional<Point> found;
    };
    const std::vector<Case> cases{
        {"closed: the dark cover in front hides the lit inner panel", 0, true, 2, onCover, std::nullopt},
        {"closed: the lit cover is hit", 0, false, 2, onCover, onCover},
        {"open: the cover faces away and the inner half behind it is hit", 180, true, 0, onCover, onCover},
        {"open: the far half is hit, not the dark cover turned away", 180, true, 1, onFarHalf, onFarHalf},
        {"half open: the far half is hit, not the dark cover turned away", 140, true, 1, onFarHalf, onFarHalf},
        {"open: the inner panel is dark", 180, false, 0, onCover, std::nullopt},
    };
    for (const auto& c : cases) {
        auto layout = foldStage();
        // Just one side is lit at a time, so a lit inner panel means a dark cover. A dark cover
        // facing the eye still stops the hit: the closed row gives nothing instead of falling
        // through to the panel behind.
        layout.innerLit = c.innerLit;
        const auto shown = layout.transforms(c.hinge);
        const std::vector<Transform3D> halves(shown.begin(), shown.end());
        const Point seen = foldSeen(halves[c.seenOn], c.flat, frame);
        const auto found = FoldedDeviceLayout::flatPointOnStage(seen, layout, frame, halves, {}, canvasScreen);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.name;
        if (found) expectFoldNear(*found, *c.found, c.name, 1e-6);
    }
}

TEST(FoldedDeviceLayout, StageHitTestingMapsFromThePanelScreen) {
    const Rect frame(0, 0, 400, 300);
    const auto layout = foldStage();
    const auto shown = layout.transforms(120);
    const std::vector<Transform3D> halves(shown.begin(), shown.end());
    const Rect canvasScreen(0, 0, 560, 360);
    struct Case {
        std::string name;
        std::vector<Rect> panelScreens;
        Point flat;
        Point found;
    };
    // The place within the panel's screen is carried over to the canvas's screen in proportion.
    // (270, 150) is 210/280 across and 90/180 down, giving 0.75 × 560 = 420 and 0.5 × 360 = 180.
    // Both inner halves use the first entry. A panel screen of zero width would mean dividing by
    // zero, so the point is returned as found.
    const std::vector<Case> cases{
        {"no panel art: the point as found", {}, {300, 100}, {300, 100}},
        {"inner panel screen onto the canvas screen", {Rect(60, 60, 280, 180)}, {270, 150}, {420, 180}},
        {"left half too", {Rect(60, 60, 280, 180), Rect(0, 0, 10, 10)}, {130, 100}, {140, 80}},
        {"an empty panel screen: unmapped", {Rect(60, 60, 0, 180)}, {300, 100}, {300, 100}},
    };
    for (const auto& c : cases) {
        const std::size_t half = c.flat.x < 200 ? 0 : 1;
        const Point seen = foldSeen(halves[half], c.flat, frame);
        const auto found = FoldedDeviceLayout::flatPointOnStage(seen, layout, frame, halves, c.panelScreens,
                                                                canvasScreen);
        ASSERT_TRUE(found) << c.name;
        expectFoldNear(*found, c.found, c.name, 1e-6);
    }
    // Beside every region: no hit.
    const Point outside = foldSeen(halves[1], {380, 20}, frame);
    // In its own plane the point is 30 beyond the half's right edge and 30 above its top, so
    // finding the plane point isn't enough: it also has to lie inside a region.
    EXPECT_FALSE(FoldedDeviceLayout::flatPointOnStage(outside, layout, frame, halves, {}, canvasScreen));
}

// ---- Rims

namespace {

struct FoldRimEnds {
    Point start, end;
    double nearZ, farZ;
};

// Where a strip's own edge along the rim's plane begins and ends, and how
// far its height reaches in z, placed as a layer.
FoldRimEnds foldRimEnds(const FoldedDeviceLayout::RimStrip& s) {
    // A strip's layer reaches 0.04 past its true edge at either end, so neighbours overlap. Taking
    // 0.08 off the width leaves the length that has to meet them. The strip stands on edge: its
    // local y = 0 is the far side, a depth back, and y = height lies in the rim's plane.
    const auto placed = Transform3D::layer(s.bounds, s.position, s.zPosition, s.transform);
    const double length = s.bounds.width() - 0.08;
    const auto a = placed.apply(0.04, 0), b = placed.apply(0.04 + length, 0);
    const auto top = placed.apply(0.04, s.bounds.height());
    return {{a.x, a.y}, {b.x, b.y}, top.z, a.z};
}

// Looking at the starts is enough because the strips form a closed ring: each end is the next
// strip's start.
bool foldRimTouches(const std::vector<FoldedDeviceLayout::RimStrip>& strips, Point corner) {
    for (const auto& s : strips) {
        const auto e = foldRimEnds(s);
        if (std::hypot(e.start.x - corner.x, e.start.y - corner.y) < 1e-6) return true;
    }
    return false;
}

}  // namespace

TEST(FoldedDeviceLayout, RimCurvesTheCornersAwayFromTheHinge) {
    struct Case {
        std::int64_t turns;
        std::size_t index;
        std::array<bool, 4> curved;  // corners 0 (min x, min y) … 3 (min x, max y)
    };
    const std::vector<Case> cases{
        {0, 0, {false, true, true, false}}, {0, 1, {true, false, false, true}},
        {1, 0, {false, false, true, true}}, {1, 1, {true, true, false, false}},
        {2, 0, {true, false, false, true}}, {3, 1, {false, false, true, true}},
    };
    for (const auto& c : cases) {
        auto layout = foldStage(c.turns);
        const auto strips = FoldedDeviceLayout::rim(c.index, layout);
        const Rect r = layout.regions[c.index];
        const std::array<Point, 4> corners{Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()},
                                           Point{r.maxX(), r.maxY()}, Point{r.minX(), r.maxY()}};
        // Four strips are the straight edges, as the rim with a radius of 0 shows, which leaves 24
        // for the two curved corners.
        EXPECT_EQ(strips.size(), 28u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(foldRimTouches(strips, corners[k]), !c.curved[k])
                << "turns " << c.turns << ", rim " << c.index << ", corner " << k;
        }
    }
}

TEST(FoldedDeviceLayout, RimStripsCloseAroundTheRegionAndStandADepthBack) {
    // The region is 150 × 200, so a radius of 500 is cut down to 75. At 0 the arcs have no length,
    // and a strip without length would have no direction to be turned or lit by.
    for (const double radius : {20.0, 0.0, 500.0}) {
        auto layout = foldStage();
        layout.outerRadius = radius;
        const auto strips = FoldedDeviceLayout::rim(0, layout);
        ASSERT_FALSE(strips.empty());
        if (radius == 0) {
            EXPECT_EQ(strips.size(), 4u) << "collapsed arcs make no strips";
        }
        for (std::size_t i = 0; i < strips.size(); ++i) {
            const auto e = foldRimEnds(strips[i]);
            // The index wraps, so the last strip is also checked against the first and a gap where
            // the ring closes would show.
            const auto next = foldRimEnds(strips[(i + 1) % strips.size()]);
            expectFoldNear(e.end, next.start, "radius " + std::to_string(radius) + ", strip " + std::to_string(i));
            EXPECT_NEAR(e.nearZ, 0, 1e-9) << "from the rim's plane";
            EXPECT_NEAR(e.farZ, -12, 1e-9) << "a depth back";
            EXPECT_EQ(strips[i].bounds.height(), 12);
            // Every end lies on the region's outline or inside it.
            EXPECT_GE(e.start.x, 50 - 1e-9);
            EXPECT_LE(e.start.x, 200 + 1e-9);
        }
        if (radius == 500) {
            // Capped at half the narrower side, the arcs still end on the region's edge.
            double reach = 0;
            for (const auto& s : strips) reach = std::max(reach, foldRimEnds(s).start.x);
            EXPECT_NEAR(reach, 200, 1e-9);
        }
    }
    auto flat = foldStage();
    // Without depth the strips would have no height, so none are made.
    flat.depth = 0;
    EXPECT_TRUE(FoldedDeviceLayout::rim(0, flat).empty());
}

TEST(FoldedDeviceLayout, RimStripsAreLitByTheirDirection) {
    struct Case {
        std::uint32_t metal;
        Vector direction;
        std::size_t stop;
        std::array<double, 3> colour;
    };
    const double grey = 128 / 255.0;
    // A colour is lightened by mixing it toward white and darkened by multiplying it. Lightening
    // red by 0.24 leaves its full channel at 1 and raises the others from 0 to 0.24; darkening
    // blue by 0.83 leaves its zeros at 0. White can't get lighter, so its rows test darkening.
    const std::vector<Case> cases{
        {0xFFFFFF, {0, 1}, 0, {0.63, 0.63, 0.63}},
        {0xFFFFFF, {1, 0}, 0, {0.85, 0.85, 0.85}},
        {0x808080, {1, 0}, 1, {grey + (1 - grey) * 0.33, grey + (1 - grey) * 0.33, grey + (1 - grey) * 0.33}},
        {0x808080, {0, -1}, 3, {grey + (1 - grey) * 0.07, grey + (1 - grey) * 0.07, grey + (1 - grey) * 0.07}},
        {0xFF0000, {-1, 0}, 4, {1, 0.24, 0.24}},
        {0x0000FF, {0, 1}, 3, {0, 0, 0.83}},
    };
    for (const auto& c : cases) {
        auto layout = foldStage();
        layout.metal = c.metal;
        // Without arcs the rim runs along the axes alone, so a row's direction picks out a
        // straight edge exactly.
        layout.outerRadius = 0;
        const auto strips = FoldedDeviceLayout::rim(0, layout);
        bool seen = false;
        for (const auto& s : strips) {
            // m11 and m12 are where the strip's local +x goes, which is the direction the edge
            // runs on the canvas.
            if (std::abs(s.transform.m11 - c.direction.dx) > 1e-9 || std::abs(s.transform.m12 - c.direction.dy) > 1e-9)
                continue;
            seen = true;
            for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(s.colours[c.stop][ch], c.colour[ch], 1e-9) << c.metal;
        }
        // A direction that no strip runs in would skip the colour checks altogether, and the row
        // would pass without having tested anything.
        EXPECT_TRUE(seen) << "an edge runs " << c.direction.dx << "," << c.direction.dy;
    }
}
