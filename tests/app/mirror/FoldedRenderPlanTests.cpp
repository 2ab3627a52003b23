// What of a real foldable's frame is rendered for a folded look: the body
// outline, the strips of bezel around each half's share of the screen with
// their render jobs, and the side wall's facets standing along the outline.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "mirror/FoldedDeviceLayout.h"
#include "mirror/FoldedRenderPlan.h"

using namespace tolvane;

namespace {

using Look = FoldedDeviceLayout::Look;
using Plan = FoldedRenderPlan;

// A 70 × 150 mm body with 10 mm corners, 8 mm thick, its 64 × 144 mm
// screen with square corners 3 mm in from every side.
DeviceFrame planFrame() {
    DeviceFrame frame;
    frame.name = "Test foldable";
    frame.bodySize = {70, 150};
    frame.bodyCorners = {10, 10, 10, 10};
    frame.bodyExponent = 2;
    // Thickness, rim and screen are set apart from the outline. The wall test depends on this
    // depth and expects each facet to be 6.8 mm deep, so a change here moves its 27.2 point and 68
    // pixel figures too.
    frame.depth = 8;
    frame.band = 1;
    // Frame coordinates are millimetres from the body's middle, y downwards: the body spans -35 to
    // 35 and -75 to 75, which leaves 3 mm of bezel on each side of this screen.
    frame.screen = Rect(-32, -72, 64, 144);
    frame.foldsInHalf = true;
    return frame;
}

// Four points a millimetre, the frame's middle at (200, 350) of a 400 × 700
// root, two device pixels a point: the device is (60, 50, 280, 600).
DeviceFrameLayout::Placement planPlacement(const DeviceFrame& frame, double scale = 2) {
    return {frame, 4, {200, 350}, scale};
}

const Rect planBounds(0, 0, 400, 700);
// Follows from the placement and must change with it: 200 - 35 × 4 = 60, 350 - 75 × 4 = 50, and 70
// × 150 mm at 4 points a millimetre is 280 × 600.
const Rect planDevice(60, 50, 280, 600);

// Takes the turns from the same bounds and device rectangle that the tests hand to the plan, so
// the pose and the strips describe one placement.
std::vector<Transform3D> planTurns(const Look& look) {
    return FoldedDeviceLayout::lookPose(look, planBounds, planDevice).turns;
}

// Keeps the order of the strips, so comparing with a list checks their sequence as well as their
// places.
std::vector<Rect> planRects(const std::vector<Plan::Strip>& strips) {
    std::vector<Rect> rects;
    for (const auto& s : strips) rects.push_back(s.rect);
    return rects;
}

}  // namespace

TEST(FoldedRenderPlan, OutlineRunsOnceAroundTheBody) {
    struct Case {
        std::string name;
        std::array<double, 4> corners;
        int steps;
        std::size_t count;
    };
    // A round corner gives one point more than its steps and a square one a single point: four
    // corners of 4 steps make 4 × 5 = 20, one square among them 1 + 15 = 16, and 16 steps 4 × 17 =
    // 68.
    const std::vector<Case> cases{
        {"four round corners", {10, 10, 10, 10}, 4, 20},
        {"a square corner is one point", {0, 10, 10, 10}, 4, 16},
        {"all square: the four corners", {0, 0, 0, 0}, 16, 4},
        {"steps below one count as one", {10, 10, 10, 10}, 0, 8},
        {"as the plan walks it", {10, 10, 10, 10}, 16, 68},
    };
    for (const auto& c : cases) {
        DeviceFrame frame = planFrame();
        frame.bodyCorners = c.corners;
        const auto points = Plan::outlinePoints(frame, c.steps);
        EXPECT_EQ(points.size(), c.count) << c.name;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The index wraps, so the closing segment is measured too. A first point repeated at
            // the end would give a segment of no length and fail here.
            const Point p = points[i], q = points[(i + 1) % points.size()];
            EXPECT_GT(std::hypot(q.x - p.x, q.y - p.y), 1e-6) << c.name << ", point " << i;
            EXPECT_LE(std::abs(p.x), 35 + 1e-9) << c.name;
            EXPECT_LE(std::abs(p.y), 75 + 1e-9) << c.name;
        }
    }

    // Round corners of exponent 2 are quarter circles about points r inside the body.
    const auto round = Plan::outlinePoints(planFrame(), 16);
    for (const Point p : round) {
        // Absolute values fold the four corners into one, whose arc is centred on (25, 65): 35 -
        // 10 across and 75 - 10 down. Points on the straight sides are skipped by the condition
        // below.
        const double cx = std::min(std::abs(p.x), 25.0), cy = std::min(std::abs(p.y), 65.0);
        if (std::abs(p.x) > 25 && std::abs(p.y) > 65) {
            EXPECT_NEAR(std::hypot(std::abs(p.x) - cx, std::abs(p.y) - cy), 10, 1e-9);
        }
    }
    // The walk begins where the top left arc meets the top edge. Anything that pairs outline
    // points by index relies on this fixed start.
    EXPECT_NEAR(round.front().x, -25, 1e-9);
    EXPECT_NEAR(round.front().y, -75, 1e-9);
}

TEST(FoldedRenderPlan, OutlineCapsCornersAndTurnsWithTheFrame) {
    DeviceFrame frame = planFrame();
    // A radius of 100 mm is more than the whole 70 mm width, so used as given it could not fit the
    // body.
    frame.bodyCorners = {100, 100, 100, 100};
    const auto capped = Plan::outlinePoints(frame, 8);
    // Staying within the body would also hold for an outline that had shrunk inwards, so the
    // farthest point is tracked to show that the sides are still reached.
    double widest = 0;
    for (const Point p : capped) {
        EXPECT_LE(std::abs(p.x), 35 + 1e-9);
        EXPECT_LE(std::abs(p.y), 75 + 1e-9);
        widest = std::max(widest, std::abs(p.x));
    }
    EXPECT_NEAR(widest, 35, 1e-9) << "the capped corners still reach the sides";

    DeviceFrame turned = planFrame();
    turned.turns = 1;
    const auto upright = Plan::outlinePoints(planFrame(), 16);
    const auto sideways = Plan::outlinePoints(turned, 16);
    ASSERT_EQ(upright.size(), sideways.size());
    // Points are matched by index: the turned frame's outline starts at the same corner of the
    // body and runs the same way, with each point turned, rather than starting afresh at the new
    // top left.
    for (std::size_t i = 0; i < upright.size(); ++i) {
        EXPECT_EQ(sideways[i], DeviceFrame::turn(upright[i], 1));
    }
}

TEST(FoldedRenderPlan, BandStripsCoverTheBandAroundTheInner) {
    struct Case {
        std::string name;
        Rect outer, inner;
        std::vector<Rect> strips;
    };
    const Rect outer(0, 0, 100, 200);
    // Strips come as top, bottom, left, right, and a side without bezel is left out. With an
    // overlap of 2 the top strip ends at 20 + 2 = 22 and the left one at 10 + 2 = 12. Fractional
    // edges go outwards: a top strip from 0.25 to 22.7 becomes 0 to 23. When the inner is missing
    // or too thin, the whole outer is one strip.
    const std::vector<Case> cases{
        {"bezel on every side",
         outer,
         Rect(10, 20, 80, 160),
         {Rect(0, 0, 100, 22), Rect(0, 178, 100, 22), Rect(0, 20, 12, 160), Rect(88, 20, 12, 160)}},
        {"the inner reaching the left side", outer, Rect(0, 20, 90, 160),
         {Rect(0, 0, 100, 22), Rect(0, 178, 100, 22), Rect(88, 20, 12, 160)}},
        {"an inner only 8 wide", outer, Rect(10, 20, 8, 160), {outer}},
        {"an inner only 8 high", outer, Rect(10, 20, 80, 8), {outer}},
        {"no inner", outer, Rect::null(), {outer}},
        {"fractional edges made integral", Rect(0.5, 0.25, 100, 200), Rect(10.3, 20.7, 80, 160),
         {Rect(0, 0, 101, 23), Rect(0, 178, 101, 23), Rect(0, 20, 13, 161), Rect(88, 20, 13, 161)}},
        {"strips clipped to the outer", outer, Rect(10, -5, 80, 160),
         {Rect(0, 153, 100, 47), Rect(0, 0, 12, 155), Rect(88, 0, 12, 155)}},
    };
    for (const auto& c : cases) EXPECT_EQ(Plan::bandStrips(c.outer, c.inner, 2), c.strips) << c.name;
}

TEST(FoldedRenderPlan, TentPlanRendersTheBezelAroundTheWholeScreen) {
    const DeviceFrame frame = planFrame();
    // Distinct entries show the order the rotation is handed over in.
    Transform3D t;
    t.m11 = 1, t.m12 = 2, t.m13 = 3, t.m21 = 4, t.m22 = 5, t.m23 = 6, t.m31 = 7, t.m32 = 8, t.m33 = 9;
    const auto plan = Plan::plan(Look::tent(), planPlacement(frame), {t}, planBounds, planDevice);

    // A tent is handed a single turn and planned as one piece, so there is one half and its strips
    // go all the way round.
    ASSERT_EQ(plan.halves.size(), 1u);
    // The half is the device grown by 2; the screen's clear part, 0.5 mm in,
    // is (74, 64, 252, 572); every strip reaches 2 points into it.
    EXPECT_EQ(planRects(plan.halves[0]), (std::vector<Rect>{Rect(58, 48, 284, 18), Rect(58, 634, 284, 18),
                                                             Rect(58, 64, 18, 572), Rect(324, 64, 18, 572)}));
    const auto& top = plan.halves[0][0].job;
    EXPECT_EQ(top.layer, DeviceFrameRenderer::Layer::all());
    EXPECT_EQ(top.pixelWidth, 710);  // 284 pt / 4 × 10 px a mm
    EXPECT_EQ(top.pixelHeight, 45);
    // Finer than the screen's own resolution: 4 points a millimetre at 2 pixels a point is 8, and
    // the plan renders at 1.25 times that.
    EXPECT_DOUBLE_EQ(top.pixelsPerMM, 10);
    // The strip's top left corner in the frame's millimetres: (58 - 200) / 4 = -35.5 and (48 -
    // 350) / 4 = -75.5, half a millimetre outside the body because the device was grown by 2
    // points.
    EXPECT_EQ(top.origin, (Point{-35.5, -75.5}));
    ASSERT_TRUE(top.pose);
    // The nine values are read down the columns, m11, m21, m31 first, so the transform is handed
    // over transposed. Listing them by rows would give the opposite rotation.
    EXPECT_EQ(top.pose->rotation, (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(top.pose->eye, (Point{0, 0}));
    EXPECT_EQ(top.pose->pivot, (Point{0, 75})) << "the tent turns about the device's bottom edge";
    // In millimetres like the rest of the pose: 2.6 times the device's 600 points, divided by 4
    // points a millimetre, is 390.
    EXPECT_DOUBLE_EQ(top.pose->eyeDistance, 600 * 2.6 / 4);

    // One empty list, not an empty plan: walls keep an entry for each half so that both can be
    // indexed together.
    EXPECT_EQ(plan.walls, std::vector<std::vector<Plan::Facet>>{{}}) << "a tent has no wall";
    EXPECT_EQ(plan.render.frame, frame);
    ASSERT_EQ(plan.render.halves.size(), 1u);
    EXPECT_EQ(plan.render.halves[0].size(), 4u);
    EXPECT_EQ(plan.render.walls, std::vector<std::vector<Plan::Job>>{{}});
}

TEST(FoldedRenderPlan, OpenHalvesLeaveTheHingeSideToThePicture) {
    const DeviceFrame frame = planFrame();
    struct Case {
        bool vertical;
        std::vector<Rect> half0, half1;
    };
    // The hinge runs through the device's middle, at x 200 or y 350, and cuts the grown device
    // there. The screen reaches the hinge, so that side has no strip and each half has three. The
    // side strips stop at the hinge: 350 - 64 = 286 high.
    const std::vector<Case> cases{
        {true,
         {Rect(58, 48, 142, 18), Rect(58, 634, 142, 18), Rect(58, 64, 18, 572)},
         {Rect(200, 48, 142, 18), Rect(200, 634, 142, 18), Rect(324, 64, 18, 572)}},
        {false,
         {Rect(58, 48, 284, 18), Rect(58, 64, 18, 286), Rect(324, 64, 18, 286)},
         {Rect(58, 634, 284, 18), Rect(58, 350, 18, 286), Rect(324, 350, 18, 286)}},
    };
    for (const auto& c : cases) {
        const Look look = Look::open(100, c.vertical);
        const auto plan = Plan::plan(look, planPlacement(frame), planTurns(look), planBounds, planDevice);
        ASSERT_EQ(plan.halves.size(), 2u);
        EXPECT_EQ(planRects(plan.halves[0]), c.half0) << c.vertical;
        EXPECT_EQ(planRects(plan.halves[1]), c.half1) << c.vertical;
        for (const auto& s : plan.halves[1]) {
            EXPECT_EQ(s.job.pose->pivot, (Point{0, 0})) << "an open look turns about the middle";
        }
    }
}

TEST(FoldedRenderPlan, HalvesWithoutScreenAndTinyStrips) {
    // Corners so round that no part of the screen is clear: the whole half is one strip.
    DeviceFrame blind = planFrame();
    // Corners of 80 mm are larger than the 64 mm wide screen.
    blind.screenCorners = {80, 80, 80, 80};
    const Look look = Look::open(120, true);
    const auto plan = Plan::plan(look, planPlacement(blind), planTurns(look), planBounds, planDevice);
    EXPECT_EQ(planRects(plan.halves[0]), std::vector<Rect>{Rect(58, 48, 142, 604)});
    EXPECT_EQ(planRects(plan.halves[1]), std::vector<Rect>{Rect(200, 48, 142, 604)});

    // At a fiftieth of a pixel a point an 18-point strip is less than half
    // a pixel across, and still gets one.
    const auto small = Plan::plan(Look::tent(), planPlacement(planFrame(), 0.02), planTurns(Look::tent()),
                                  planBounds, planDevice);
    // Index 2 is the left strip, after top and bottom. The resolution is 4 × 0.02 × 1.25 = 0.1
    // pixels a millimetre, so its width comes to 0.45 and rounding alone would give an image with
    // no width.
    const auto& left = small.halves[0][2];
    EXPECT_EQ(left.rect.width(), 18);
    EXPECT_EQ(left.job.pixelWidth, 1);
    EXPECT_EQ(left.job.pixelHeight, 14);  // 572 / 4 × 0.1, to the nearest
}

TEST(FoldedRenderPlan, WallsStandAlongTheOutlineOnEachSideOfTheHinge) {
    const DeviceFrame frame = planFrame();
    for (const bool vertical : {true, false}) {
        const Look look = Look::open(100, vertical);
        const auto plan = Plan::plan(look, planPlacement(frame), planTurns(look), planBounds, planDevice);
        ASSERT_EQ(plan.walls.size(), 2u);
        // 68 outline segments; the two centred on the hinge line belong to neither half.
        EXPECT_EQ(plan.walls[0].size(), 33u) << vertical;
        EXPECT_EQ(plan.walls[1].size(), 33u) << vertical;
        for (std::size_t half = 0; half < 2; ++half) {
            for (const auto& facet : plan.walls[half]) {
                // Throws if the layer is of another kind, so this also checks that each facet's
                // job renders a wall.
                const auto& wall = std::get<DeviceFrameRenderer::Layer::Wall>(facet.job.layer.value);
                // The segment's midpoint decides its half. The two straight edges that cross the
                // hinge have theirs at exactly zero, and the strict comparisons below would refuse
                // them in either half.
                const Point m{(wall.start.x + wall.end.x) / 2, (wall.start.y + wall.end.y) / 2};
                const double side = vertical ? m.x : m.y;
                EXPECT_TRUE(half == 0 ? side < 0 : side > 0) << vertical << ", half " << half;
                EXPECT_DOUBLE_EQ(wall.depth, 6.8);
                const double length = std::hypot(wall.end.x - wall.start.x, wall.end.y - wall.start.y);
                // A facet reaches 0.4 points past both ends of its segment, so neighbours overlap
                // where they meet.
                EXPECT_NEAR(facet.bounds.width(), 4 * length + 0.8, 1e-9);
                EXPECT_NEAR(facet.bounds.height(), 27.2, 1e-9);
                EXPECT_EQ(facet.job.pixelHeight, 68);
                // A quarter of the resolution along the edge, 2 to 48 pixels.
                if (length > 40) {
                    // Even the 50 mm side would need 50 × 2.5 = 125 pixels, so both straight sides
                    // end at the upper limit.
                    EXPECT_EQ(facet.job.pixelWidth, 48);
                }
                if (length < 1) {
                    // A corner's segment is about 0.98 mm long, which comes to 2.45 pixels.
                    EXPECT_EQ(facet.job.pixelWidth, 2);
                }
                if (length > 2 && length < 10) {
                    EXPECT_EQ(facet.job.pixelWidth, std::int64_t(2.5 * length));
                }

                // Placed in the wall (bounds B, turned about its middle), the
                // facet's top edge lies on the segment in the half's plane and
                // its bottom one wall depth behind.
                const auto placed = Transform3D::layer(facet.bounds, planBounds.center(), 0, facet.transform);
                // Measured in the facet's own coordinates, 0.4 in from each end to undo the
                // overlap. The results are compared with the segment's millimetres mapped to the
                // root, times 4 plus the middle.
                const auto a = placed.apply(0.4, 0);
                const auto b = placed.apply(facet.bounds.width() - 0.4, 0);
                const auto under = placed.apply(0.4, facet.bounds.height());
                EXPECT_NEAR(a.x, wall.start.x * 4 + 200, 1e-9);
                EXPECT_NEAR(a.y, wall.start.y * 4 + 350, 1e-9);
                EXPECT_NEAR(b.x, wall.end.x * 4 + 200, 1e-9);
                EXPECT_NEAR(b.y, wall.end.y * 4 + 350, 1e-9);
                EXPECT_NEAR(a.z, 0, 1e-9);
                EXPECT_NEAR(under.z, -27.2, 1e-9);
                // The facet's transform leaves out the fold. That is in the pose, which must be
                // the one the half's strips use or wall and bezel would turn apart.
                EXPECT_EQ(facet.job.pose, plan.halves[half][0].job.pose);
            }
        }
    }
}

TEST(FoldedRenderPlan, RenderListsTheJobsInImageOrderAndItsShape) {
    const DeviceFrame frame = planFrame();
    const Look look = Look::open(100, true);
    const auto plan = Plan::plan(look, planPlacement(frame), planTurns(look), planBounds, planDevice);
    // All strips of both halves come first, then all walls, not one half after the other. Images
    // are matched to jobs by this order.
    std::vector<Plan::Job> expected;
    for (const auto& half : plan.halves)
        for (const auto& s : half) expected.push_back(s.job);
    for (const auto& wall : plan.walls)
        for (const auto& f : wall) expected.push_back(f.job);
    EXPECT_EQ(plan.render.jobs(), expected);

    // The shape keeps the frame, the number of strips in each half and the facets' layers, but no
    // poses, so it can stay equal while the jobs change.
    const Plan::Layout shape(plan.render);
    EXPECT_EQ(shape.frame, frame);
    EXPECT_EQ(shape.strips, (std::vector<std::size_t>{3, 3}));
    ASSERT_EQ(shape.walls.size(), 2u);
    EXPECT_EQ(shape.walls[0].size(), 33u);
    EXPECT_EQ(shape.walls[0][0], plan.walls[0][0].job.layer);

    // Another angle of the same look keeps the shape; a tent does not.
    const Look wider = Look::open(150, true);
    const auto again = Plan::plan(wider, planPlacement(frame), planTurns(wider), planBounds, planDevice);
    // The new angle gives other turns, and these are part of every job's pose.
    EXPECT_NE(again.render, plan.render);
    EXPECT_EQ(Plan::Layout(again.render), shape);
    const auto tent = Plan::plan(Look::tent(), planPlacement(frame), planTurns(Look::tent()), planBounds, planDevice);
    // The tent has one half of four strips and no facets, against two halves of three strips and
    // 33 facets each.
    EXPECT_NE(Plan::Layout(tent.render), shape);
}
