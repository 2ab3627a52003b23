// The plan of a device frame in a mirror view, over real catalogue frames:
// where the frame goes and how large, the rendered tiles around the
// see-through middle, the buttons' images and their clickable controls,
// which control a point falls on, and how far a pressed button moves.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/DeviceCatalog.h"
#include "frames/FrameResolution.h"
#include "mirror/DeviceFrameLayout.h"

using namespace tolvane;

namespace {

using Role = DeviceModel::ButtonRole;
using Layout = DeviceFrameLayout;

// A catalogued device's frame at its own screen size, turned.
DeviceFrame catalogFrame(const std::string& productType, bool android, std::int64_t turns = 0) {
    const auto model = DeviceCatalog::model(productType);
    EXPECT_TRUE(model) << productType;
    Size pixels{double(model->screenPixels.width), double(model->screenPixels.height)};
    if (turns % 2) pixels = {pixels.height, pixels.width};
    DeviceFrame frame = DeviceCatalog::frame(productType, std::nullopt, false, pixels, turns, android, std::nullopt,
                                             std::nullopt, std::nullopt, false);
    EXPECT_FALSE(frame.isGeneric) << productType;
    return frame;
}

bool layoutOnPixels(double points, double scale) {
    return std::fabs(points * scale - std::round(points * scale)) < 1e-6;
}

bool layoutOnPixels(const Rect& r, double scale) {
    return layoutOnPixels(r.minX(), scale) && layoutOnPixels(r.minY(), scale) && layoutOnPixels(r.maxX(), scale) &&
           layoutOnPixels(r.maxY(), scale);
}

Rect layoutPoints(const Rect& mm, const Layout::Plan& plan) {
    return Rect(mm.minX() * plan.ptPerMM + plan.center.x, mm.minY() * plan.ptPerMM + plan.center.y,
                mm.width() * plan.ptPerMM, mm.height() * plan.ptPerMM);
}

double layoutOverlap(const Rect& a, const Rect& b) {
    const Rect i = a.intersection(b);
    return i.isNull() ? 0 : i.width() * i.height();
}

struct LayoutFamily {
    std::string name;
    DeviceFrame frame;
    Rect bounds;
    double scale;
};

std::vector<LayoutFamily> layoutFamilies() {
    const DeviceFrame iphone = catalogFrame("iPhone17,1", false);
    const DeviceFrame sideways = catalogFrame("iPhone17,1", false, 1);
    const DeviceFrame android = catalogFrame("pixel_9", true);
    const DeviceFrame watch = catalogFrame("Watch7,5", false);
    const DeviceFrame home = catalogFrame("iPhone14,6", false);
    return {
        {"iPhone, small window", iphone, Rect(0, 0, 320, 560), 2},
        {"iPhone, large window", iphone, Rect(0, 0, 900, 1300), 1},
        {"iPhone turned, offset view", sideways, Rect(40, 10, 1000, 600), 2},
        {"Android phone, small window", android, Rect(0, 0, 300, 620), 2},
        {"Android phone, large window", android, Rect(0, 0, 1100, 1500), 1.5},
        {"watch, small window", watch, Rect(0, 0, 260, 300), 2},
        {"watch, large window", watch, Rect(0, 0, 700, 640), 3},
        {"Home button phone", home, Rect(0, 0, 420, 820), 2},
    };
}

}  // namespace

// For every family of frame at two sizes: the frame fits the view's inner
// rectangle, centred; the band is cut into tiles that cover the frame's
// rectangle but for the clear middle, never overlapping it; every image
// rectangle lies on whole device pixels and its job asks for exactly that
// many pixels; and the screen lies inside the frame.
TEST(DeviceFrameLayoutTest, EveryFamilyIsPlannedInTilesAroundTheClearMiddleOnWholePixels) {
    for (const auto& f : layoutFamilies()) {
        SCOPED_TRACE(f.name);
        const auto plan = Layout::plan(f.frame, std::nullopt, std::nullopt, f.bounds, f.scale);
        ASSERT_TRUE(plan);
        const Rect inner = f.bounds.insetBy(28, 28);
        const Rect drawn = layoutPoints(f.frame.viewBounds(), *plan);
        EXPECT_NEAR(drawn.midX(), f.bounds.midX(), 1e-6);
        EXPECT_NEAR(drawn.midY(), f.bounds.midY(), 1e-6);
        EXPECT_TRUE(inner.insetBy(-1e-6, -1e-6).contains(drawn));
        // Fitted: it touches the inner rectangle in one direction.
        EXPECT_TRUE(std::fabs(drawn.width() - inner.width()) < 1e-6 ||
                    std::fabs(drawn.height() - inner.height()) < 1e-6);

        const Rect outer = Layout::alignedOutward(drawn.insetBy(-2, -2), f.scale);
        const Rect clear = Layout::alignedInward(layoutPoints(f.frame.clearRect(2 / plan->ptPerMM), *plan), f.scale);
        ASSERT_EQ(plan->tileRects.size(), 4u);
        double tileArea = 0;
        for (const Rect& tile : plan->tileRects) {
            EXPECT_TRUE(layoutOnPixels(tile, f.scale));
            EXPECT_TRUE(outer.contains(tile));
            EXPECT_EQ(layoutOverlap(tile, clear), 0);
            tileArea += tile.width() * tile.height();
        }
        EXPECT_NEAR(tileArea + clear.width() * clear.height(), outer.width() * outer.height(), 1e-6);
        EXPECT_TRUE(outer.contains(plan->screen));
        EXPECT_TRUE(plan->screen.contains(clear));

        // One job per tile and per button, each the pixel size of its rectangle.
        const auto& jobs = plan->request.jobs;
        ASSERT_EQ(jobs.size(), plan->tileRects.size() + f.frame.buttons.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].target, i);
            const bool tile = i < plan->tileRects.size();
            const Rect& r = tile ? plan->tileRects[i] : plan->buttonRects[i - plan->tileRects.size()];
            EXPECT_TRUE(layoutOnPixels(r, f.scale));
            EXPECT_EQ(jobs[i].render.pixelWidth, std::llround(r.width() * f.scale));
            EXPECT_EQ(jobs[i].render.pixelHeight, std::llround(r.height() * f.scale));
            EXPECT_DOUBLE_EQ(jobs[i].render.pixelsPerMM, plan->ptPerMM * f.scale);
            EXPECT_NEAR(jobs[i].render.origin.x * plan->ptPerMM + plan->center.x, r.minX(), 1e-9);
            EXPECT_NEAR(jobs[i].render.origin.y * plan->ptPerMM + plan->center.y, r.minY(), 1e-9);
            if (tile)
                EXPECT_TRUE(std::holds_alternative<DeviceFrameRenderer::Layer::Body>(jobs[i].render.layer.value));
            else
                EXPECT_EQ(jobs[i].render.layer, DeviceFrameRenderer::Layer::button(
                                                    static_cast<std::int64_t>(i - plan->tileRects.size())));
        }
        EXPECT_EQ(plan->request.bodyJobCount(), plan->tileRects.size());
    }
}

// A click counts on a side button's drawn rectangle and up to 12 points
// beyond its outward edge, and on a Home button up to 4 points around it;
// each control's visible rectangle sits on its edge of the body, so the
// point just inside the body is not the button.
TEST(DeviceFrameLayoutTest, EachFamilysButtonsTakeClicksOnThemAndJustOutsideTheirEdge) {
    for (const auto& f : layoutFamilies()) {
        SCOPED_TRACE(f.name);
        const auto plan = Layout::plan(f.frame, std::nullopt, std::nullopt, f.bounds, f.scale);
        ASSERT_TRUE(plan);
        std::size_t roles = 0;
        for (const auto& part : f.frame.buttons) roles += part.role.has_value();
        const bool home = std::any_of(f.frame.features.begin(), f.frame.features.end(),
                                      [](const auto& part) { return part.role == Role::home; });
        ASSERT_EQ(plan->controls.size(), roles + (home ? 1 : 0));
        const Rect body = plan->shadowBody.insetBy(-2, -2);

        for (std::size_t i = 0; i < plan->controls.size(); ++i) {
            const auto& c = plan->controls[i];
            SCOPED_TRACE("control " + std::to_string(i));
            EXPECT_EQ(c.onWatch, f.frame.isWatch && !c.isRound);
            const Point middle = c.rect.center();
            EXPECT_EQ(Layout::controlIndex(plan->controls, middle), i);
            if (c.isRound) {
                EXPECT_EQ(c.role, Role::home);
                EXPECT_FALSE(c.layerIndex);
                EXPECT_EQ(c.hitRect, c.rect.insetBy(-4, -4));
                EXPECT_EQ(Layout::controlIndex(plan->controls, {c.rect.maxX() + 3.9, middle.y}), i);
                EXPECT_FALSE(Layout::controlIndex(plan->controls, {c.rect.maxX() + 4.1, middle.y}));
                continue;
            }
            ASSERT_TRUE(c.layerIndex);
            EXPECT_EQ(c.role, *f.frame.buttons[*c.layerIndex].role);
            const Rect aligned = plan->buttonRects[*c.layerIndex];
            EXPECT_EQ(c.rect, aligned.insetBy(2, 2));
            EXPECT_DOUBLE_EQ(c.depth, f.frame.buttons[*c.layerIndex].depth * plan->ptPerMM);
            // The outward direction points off the body's nearest edge.
            const Vector o = c.outward;
            EXPECT_DOUBLE_EQ(std::fabs(o.dx) + std::fabs(o.dy), 1);
            if (o.dx < 0) {
                EXPECT_LT(c.rect.minX(), body.minX() + 1);
            } else if (o.dx > 0) {
                EXPECT_GT(c.rect.maxX(), body.maxX() - 1);
            } else if (o.dy < 0) {
                EXPECT_LT(c.rect.minY(), body.minY() + 1);
            } else {
                EXPECT_GT(c.rect.maxY(), body.maxY() - 1);
            }
            // The hit rectangle: the aligned one, 12 points longer outward.
            const Rect grown(o.dx < 0 ? aligned.minX() - 12 : aligned.minX(),
                             o.dy < 0 ? aligned.minY() - 12 : aligned.minY(),
                             aligned.width() + (o.dx != 0 ? 12 : 0), aligned.height() + (o.dy != 0 ? 12 : 0));
            EXPECT_EQ(c.hitRect, grown);
            const Point edge{o.dx < 0 ? aligned.minX() : o.dx > 0 ? aligned.maxX() : middle.x,
                             o.dy < 0 ? aligned.minY() : o.dy > 0 ? aligned.maxY() : middle.y};
            EXPECT_EQ(Layout::controlIndex(plan->controls, {edge.x + o.dx * 11.5, edge.y + o.dy * 11.5}), i);
            EXPECT_FALSE(Layout::controlIndex(plan->controls, {edge.x + o.dx * 12.5, edge.y + o.dy * 12.5}));
            // Just past its inner edge, in the body: no button.
            const Point inner{o.dx < 0 ? aligned.maxX() + 0.5 : o.dx > 0 ? aligned.minX() - 0.5 : middle.x,
                              o.dy < 0 ? aligned.maxY() + 0.5 : o.dy > 0 ? aligned.minY() - 0.5 : middle.y};
            EXPECT_FALSE(Layout::controlIndex(plan->controls, inner));
        }
    }
}

TEST(DeviceFrameLayoutTest, ControlsComeSideButtonsFirstThenTheHomeButtonAndTurnWithTheFrame) {
    const auto home = Layout::plan(catalogFrame("iPhone14,6", false), std::nullopt, std::nullopt,
                                   Rect(0, 0, 420, 820), 2);
    ASSERT_TRUE(home);
    std::vector<Role> roles;
    for (const auto& c : home->controls) roles.push_back(c.role);
    EXPECT_EQ(roles, (std::vector<Role>{Role::ringSwitch, Role::volumeUp, Role::volumeDown, Role::side, Role::home}));

    // Turned a quarter, the left-side buttons face up and the right side down.
    const auto turned = Layout::plan(catalogFrame("iPhone17,1", false, 1), std::nullopt, std::nullopt,
                                     Rect(0, 0, 1000, 600), 2);
    ASSERT_TRUE(turned);
    for (const auto& c : turned->controls) {
        const bool left = c.role != Role::side;
        EXPECT_EQ(c.outward, (left ? Vector{0, -1} : Vector{0, 1})) << DeviceModel::title(c.role);
    }
}

TEST(DeviceFrameLayoutTest, TheBoundsMustLeaveMoreThanFortyPointsInsideTheMargin) {
    const DeviceFrame frame = catalogFrame("iPhone17,1", false);
    EXPECT_FALSE(Layout::plan(frame, std::nullopt, std::nullopt, Rect(0, 0, 96, 96), 2));
    EXPECT_FALSE(Layout::plan(frame, std::nullopt, std::nullopt, Rect(0, 0, 500, 96), 2));
    EXPECT_TRUE(Layout::plan(frame, std::nullopt, std::nullopt, Rect(0, 0, 96.5, 96.5), 2));
}

TEST(DeviceFrameLayoutTest, AFixedScaleIgnoresTheLimitAndAFittedOneIsHeldToIt) {
    const DeviceFrame frame = catalogFrame("iPhone17,1", false);
    const Rect bounds(0, 0, 800, 1200);
    const auto fitted = Layout::plan(frame, std::nullopt, std::nullopt, bounds, 2);
    ASSERT_TRUE(fitted);
    const double fit = fitted->ptPerMM;
    struct Case {
        std::optional<double> ptPerMM, maxPtPerMM;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, fit / 2, fit / 2},
        {std::nullopt, fit * 2, fit},
        {3.0, 1.0, 3.0},
        {20.0, std::nullopt, 20.0},
    };
    for (const auto& c : cases) {
        const auto plan = Layout::plan(frame, c.ptPerMM, c.maxPtPerMM, bounds, 2);
        ASSERT_TRUE(plan);
        EXPECT_DOUBLE_EQ(plan->ptPerMM, c.expected);
        // Centred whatever the scale.
        const Rect drawn = layoutPoints(frame.viewBounds(), *plan);
        EXPECT_NEAR(drawn.midX(), bounds.midX(), 1e-9);
        EXPECT_NEAR(drawn.midY(), bounds.midY(), 1e-9);
    }
}

// With an overlap the side tiles reach ceil(overlap × scale) device pixels
// over the top and bottom tiles, never beyond the frame.
TEST(DeviceFrameLayoutTest, TheSideTilesReachOverTheTopAndBottomByTheOverlap) {
    const DeviceFrame frame = catalogFrame("pixel_9", true);
    const Rect bounds(0, 0, 400, 800);
    const auto flat = Layout::plan(frame, std::nullopt, std::nullopt, bounds, 2, 0);
    const auto overlapping = Layout::plan(frame, std::nullopt, std::nullopt, bounds, 2, 2);
    const auto odd = Layout::plan(frame, std::nullopt, std::nullopt, bounds, 2, 0.3);
    ASSERT_TRUE(flat && overlapping && odd);
    const Rect top = flat->tileRects[0], bottom = flat->tileRects[1];
    for (std::size_t side : {2u, 3u}) {
        EXPECT_DOUBLE_EQ(flat->tileRects[side].minY(), top.maxY());
        EXPECT_DOUBLE_EQ(flat->tileRects[side].maxY(), bottom.minY());
        EXPECT_DOUBLE_EQ(overlapping->tileRects[side].minY(), top.maxY() - 2);
        EXPECT_DOUBLE_EQ(overlapping->tileRects[side].maxY(), bottom.minY() + 2);
        EXPECT_DOUBLE_EQ(odd->tileRects[side].minY(), top.maxY() - 0.5);
    }
    EXPECT_EQ(overlapping->tileRects[0], top);
    EXPECT_EQ(overlapping->tileRects[1], bottom);

    // An overlap larger than the top band stops at the frame's edge.
    const auto huge = Layout::plan(frame, std::nullopt, std::nullopt, bounds, 2, 500);
    ASSERT_TRUE(huge);
    EXPECT_DOUBLE_EQ(huge->tileRects[2].minY(), top.minY());
    EXPECT_DOUBLE_EQ(huge->tileRects[2].maxY(), bottom.maxY());
}

// A clear middle of 4 points or less, or one outside the frame's
// rectangle, leaves one tile over the whole frame; a button without a role
// is rendered but can't be clicked.
TEST(DeviceFrameLayoutTest, OddFramesRenderAsOneTileAndRolelessButtonsGetNoControl) {
    DeviceFrame narrow = catalogFrame("iPhone17,1", false);
    narrow.screen = Rect(-1, -60, 2, 120);
    narrow.screenCorners = {0, 0, 0, 0};
    narrow.cutout = DeviceFrame::Cutout::none();
    DeviceFrame sticking = catalogFrame("iPhone17,1", false);
    sticking.screen = Rect(-30, -90, 60, 180);  // taller than the body
    sticking.screenCorners = {0, 0, 0, 0};
    sticking.cutout = DeviceFrame::Cutout::none();
    for (const DeviceFrame* frame : {&narrow, &sticking}) {
        const auto plan = Layout::plan(*frame, std::nullopt, std::nullopt, Rect(0, 0, 300, 600), 2);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->tileRects.size(), 1u);
        EXPECT_EQ(plan->tileRects[0],
                  Layout::alignedOutward(layoutPoints(frame->viewBounds(), *plan).insetBy(-2, -2), 2));
        EXPECT_EQ(plan->request.jobs.size(), 1 + frame->buttons.size());
    }

    DeviceFrame roleless = catalogFrame("iPhone17,1", false);
    roleless.buttons[1].role.reset();  // volume up
    const auto plan = Layout::plan(roleless, std::nullopt, std::nullopt, Rect(0, 0, 300, 600), 2);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->buttonRects.size(), 4u);
    EXPECT_EQ(plan->request.jobs.size(), 8u);
    ASSERT_EQ(plan->controls.size(), 3u);
    for (const auto& c : plan->controls) EXPECT_NE(c.role, Role::volumeUp);
    EXPECT_EQ(plan->controls[1].layerIndex, 2u);
}

// Where hit rectangles overlap, the control whose visible rectangle is
// nearer wins; at equal distance, the earlier one.
TEST(DeviceFrameLayoutTest, APointInTwoHitRectanglesPicksTheNearerButtonThenTheEarlier) {
    Layout::Control upper, lower;
    upper.rect = Rect(0, 0, 10, 10);
    upper.hitRect = Rect(-5, -5, 20, 30);
    lower.rect = Rect(0, 14, 10, 10);
    lower.hitRect = Rect(-5, 0, 20, 30);
    const std::vector<Layout::Control> controls{upper, lower};
    struct Case {
        Point at;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {{5, 5}, 0},    // inside the upper one
        {{5, 11}, 0},   // 1 from the upper, 3 from the lower
        {{5, 13}, 1},   // 3 from the upper, 1 from the lower
        {{5, 12}, 0},   // 2 from each: the earlier
        {{5, 20}, 1},
        {{5, 30}, std::nullopt},  // outside both hit rectangles
        {{-6, 5}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Layout::controlIndex(controls, c.at), c.expected) << c.at.x << "," << c.at.y;
}

TEST(DeviceFrameLayoutTest, APressedButtonMovesIntoTheBodyByMostOfItsDepthWithinOneToThreePoints) {
    struct Case {
        double depth;
        Vector outward;
        Vector expected;
    };
    const Case cases[] = {
        {0.5, {-1, 0}, {1, 0}},  // a left button moves right, at least 1 point
        {2, {1, 0}, {-1.6, 0}},
        {10, {0, -1}, {0, 3}},  // at most 3 points
        {2, {0, 0}, {0, 0}},    // a front button doesn't move
    };
    for (const auto& c : cases) {
        Layout::Control control;
        control.depth = c.depth;
        control.outward = c.outward;
        const Vector moved = Layout::pressOffset(control);
        EXPECT_NEAR(moved.dx, c.expected.dx, 1e-12) << c.depth;
        EXPECT_NEAR(moved.dy, c.expected.dy, 1e-12) << c.depth;
    }
}
