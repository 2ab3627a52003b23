/*
 * Computes where the halves of a folded device lie in space, and takes points seen on the drawing
 * back to the flat device. A look is posed by lookPose(), the simulator stage by stage(), whose
 * raw matrices transforms() then centres and scales for drawing. Matrices compose left to right,
 * so in a.then(b) the turn a acts first, and the points fed to them are measured from the centre
 * of the bounds or canvas rather than from its corner. The two flatPoint functions run the same
 * matrices backwards and add that centre again. Nothing here keeps state between calls.
 */
#include "mirror/FoldedDeviceLayout.h"

#include <algorithm>
#include <limits>
#include <numbers>

namespace tolvane {

namespace {

// Turns run in radians here, while hinge and look angles arrive in degrees with 180 meaning flat.
constexpr double pi = std::numbers::pi;

// The tent leans back by a seventh of a half turn.
constexpr double tentCos = 0.9009688679024191;
// Cosine and sine of pi / 7, about 25.7 degrees. The two must change together, or the lean would
// also stretch the picture.
constexpr double tentSin = 0.4338837391175581;

// The eye of a look stands this many times the device's longer side away.
constexpr double lookEyeFactor = 2.6;

// How much of a point rectangle's own size fits into `room`; a side with
// nothing to fit sets no limit.
double foldedRatio(double room, double size) {
    // Infinity drops out of the std::min calls that use this, so a zero size neither divides by
    // zero nor limits the scale.
    return size > 0 ? room / size : std::numeric_limits<double>::infinity();
}

// The point drawn by the plain division by w, as a layer's corners are
// projected for bounds and fitting.
Point foldedDivided(const Transform3D& t, double x, double y, double z) {
    // Expects w to be non-zero, which holds while the point stays in front of the eye; the eye
    // distances are taken from the device's longer side for that.
    const auto h = t.apply(x, y, z);
    return {h.x / h.w, h.y / h.w};
}

// Grows the bounds by a rectangle of no size, so start from Rect::null(): an empty rectangle at
// the origin would pull the origin into the result.
Rect foldedAdd(Rect bounds, Point p) { return bounds.unionWith(Rect(p.x, p.y, 0, 0)); }

// The remainder keeps the sign of n in C++, so a negative count needs the second step: -1 gives
// -1, then 3.
std::int64_t foldedModulo4(std::int64_t n) { return ((n % 4) + 4) % 4; }

}  // namespace

// Two tents are equal whatever their angle and hinge direction, since the tent's turn uses
// neither.
bool FoldedDeviceLayout::Look::operator==(const Look& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::tent) return true;
    return angle == other.angle && verticalHinge == other.verticalHinge;
}

// A tent has its whole rectangle as its one part, whatever the index. Otherwise index 0 is the
// left or upper half, and both halves meet exactly at the middle.
Rect FoldedDeviceLayout::halfRect(std::size_t index, const Look& look, Rect rect) {
    const Rect r = rect.standardized();
    if (look.kind == Look::Kind::tent) return r;
    if (look.verticalHinge) {
        return Rect(index == 0 ? r.minX() : r.midX(), r.minY(), r.width() / 2, r.height());
    }
    return Rect(r.minX(), index == 0 ? r.minY() : r.midY(), r.width(), r.height() / 2);
}

// Turns, shades and the shrink that keeps the turned device within its flat size. The turns leave
// out the perspective and the fit, which the caller has to apply after them.
FoldedDeviceLayout::LookPose FoldedDeviceLayout::lookPose(const Look& look, Rect bounds, Rect device) {
    LookPose pose;
    const Point c = bounds.center();
    pose.perspective =
        Transform3D::perspective(lookEyeFactor * std::max(1.0, std::max(device.width(), device.height())));

    const double angle = look.angle;
    pose.foldFraction = angle > 0 ? (180 - std::min(180.0, angle)) / 180 : 1;
    // Each half takes half of the fold, in opposite directions: at 130 degrees the fold is 50, so
    // each turns 25 and foldFraction is 50 / 180, about 0.28. An angle of zero or less counts as
    // fully closed, one above 180 as flat.
    const double halfFold = angle > 0 ? (180 - std::min(180.0, angle)) / 2 * pi / 180 : pi / 2;

    const std::size_t count = look.halfCount();
    for (std::size_t i = 0; i < count; ++i) {
        const double sigma = i == 0 ? 1 : -1;
        if (look.kind == Look::Kind::tent) {
            // The lean pivots on the device's lower edge, so that edge stays put while the rest
            // tips; y0 is its distance below the centre.
            const double y0 = device.maxY() - c.y;
            Transform3D lean;
            lean.m22 = tentCos;
            lean.m23 = tentSin;
            lean.m32 = -tentSin;
            lean.m33 = tentCos;
            pose.turns.push_back(
                Transform3D::translation(0, -y0, 0).then(lean).then(Transform3D::translation(0, y0, 0)));
        } else if (look.verticalHinge) {
            pose.turns.push_back(Transform3D::rotationY(sigma * halfFold));
        } else {
            pose.turns.push_back(Transform3D::rotationX(-sigma * halfFold));
        }
        if (look.kind == Look::Kind::tent) {
            pose.shades.push_back(0.12);
        } else {
            // The second half is darkened more, and both shades fade to nothing as the device
            // opens flat.
            pose.shades.push_back((i == 0 ? 0.18 : 0.32) * pose.foldFraction);
        }
    }

    // Projects the corners of each half's share of the device to find the box the pose covers on
    // screen.
    Rect seen = Rect::null();
    for (std::size_t i = 0; i < count; ++i) {
        const Rect part = halfRect(i, look, bounds).intersection(device);
        if (part.isNull()) continue;
        const Rect r = part.offsetBy(-c.x, -c.y);
        const Transform3D t = pose.turns[i].then(pose.perspective);
        for (const Point corner : {Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()}, Point{r.maxX(), r.maxY()},
                                   Point{r.minX(), r.maxY()}}) {
            seen = foldedAdd(seen, foldedDivided(t, corner.x, corner.y, 0));
        }
    }
    if (seen.isNull() || !(seen.width() > 0) || !(seen.height() > 0)) {
        pose.fit = 1;
    } else {
        // Capped at 1, so a pose that covers less than the flat device is not enlarged.
        pose.fit = std::min({1.0, device.width() / seen.width(), device.height() / seen.height()});
    }
    return pose;
}

// An inner half reaches past the hinge by the overlap, towards its neighbour. With halves at x 0
// to 100 and 100 to 200, the hinge at 100 and an overlap of 2, they become 0 to 102 and 98 to 200.
// The cover, index 2, is returned as it is.
Rect FoldedDeviceLayout::SimulatorLayout::region(std::size_t index, double overlap) const {
    if (index >= regions.size()) return Rect();
    Rect r = regions[index].standardized();
    if (index >= 2) return r;
    if (turns % 2 != 0) {
        if (r.midY() >= hinge.y) r.origin.y -= overlap;
        r.size.height += overlap;
    } else {
        if (r.midX() >= hinge.x) r.origin.x -= overlap;
        r.size.width += overlap;
    }
    return r;
}

FoldedDeviceLayout::SimulatorLayout::Stage FoldedDeviceLayout::SimulatorLayout::stage(double hingeAngle) const {
    Stage result;
    if (regions.size() < 2) return result;

    // x is the fold in radians: 0 when open flat, pi when shut.
    const double x = (180 - hingeAngle) * pi / 180;
    const double s = std::sin(x);
    const double sigma = turns < 2 ? 1 : -1;
    const Rect inner = regions[0].unionWith(regions[1]);
    const double longer = std::max(inner.width(), inner.height());

    // Moves the hinge to the origin so the rotations turn about it. It is not moved back;
    // transforms() centres the result by its bounds instead.
    const Transform3D t0 = Transform3D::translation(canvas.midX() - hinge.x, canvas.midY() - hinge.y, 0);
    const Transform3D t2 = Transform3D::translation(canvas.midX() - hinge.x, canvas.midY() - hinge.y, depth);
    // Sways the whole device while it is half open and vanishes at both ends. At 90 degrees half 0
    // turns 0.4 radians one way and half 1 about 1.17 the other, which still adds up to the fold
    // of 1.57.
    const double tilt = 0.4 * s;
    std::array<Transform3D, 3> turned;
    if (turns % 2 == 0) {
        // The cover turns with half 1 but half a turn away from it, so they stand back to back.
        // The depth in t2 puts the cover on half 1's rear face: at a hinge of 0, half 1 is turned
        // by pi and the cover by 0, facing the viewer.
        turned = {Transform3D::rotationY(-sigma * tilt), Transform3D::rotationY(sigma * (x - tilt)),
                  Transform3D::rotationY(sigma * (x - tilt - pi))};
    } else {
        turned = {Transform3D::rotationX(sigma * tilt), Transform3D::rotationX(-sigma * (x - tilt)),
                  Transform3D::rotationX(-sigma * (x - tilt - pi))};
    }
    const Transform3D eye = Transform3D::perspective(4 * std::max(1.0, longer));
    result.transforms = {t0.then(turned[0]).then(eye), t0.then(turned[1]).then(eye), t2.then(turned[2]).then(eye)};

    Rect bounds = Rect::null();
    for (std::size_t i = 0; i < 2; ++i) {
        const Rect r = regions[i].offsetBy(-canvas.midX(), -canvas.midY());
        // Front and rear faces both count, so the rims stay inside the bounds too.
        for (const double z : {0.0, -depth}) {
            for (const Point p : {Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()}, Point{r.maxX(), r.maxY()},
                                  Point{r.minX(), r.maxY()}}) {
                bounds = foldedAdd(bounds, foldedDivided(result.transforms[i], p.x, p.y, z));
            }
        }
    }
    result.bounds = bounds;

    if (fits) {
        const Rect room = canvas.insetBy(fitInset, fitInset);
        const double roomWidth = room.isNull() ? 0 : room.width(), roomHeight = room.isNull() ? 0 : room.height();
        // The scale that would fit the panel unfolded. It caps the fitted one, so the device does
        // not swell as folding narrows it: if the flat panel fits at 2 and the folded bounds at
        // 3.3, the scale stays 2.
        const double flat =
            std::max(0.01, std::min(foldedRatio(roomWidth, inner.width()), foldedRatio(roomHeight, inner.height())));
        const double fitted = std::min({foldedRatio(roomWidth, bounds.width()),
                                        foldedRatio(roomHeight, bounds.height()), flat});
        result.scale = std::max(0.01, fitted);
        // Panels of no size leave nothing to fit.
        if (!std::isfinite(result.scale)) result.scale = 1;
    }
    return result;
}

std::array<Transform3D, 3> FoldedDeviceLayout::SimulatorLayout::transforms(double hingeAngle) const {
    const Stage s = stage(hingeAngle);
    const Transform3D centred = Transform3D::translation(-s.bounds.midX(), -s.bounds.midY(), 0)
                                    .then(Transform3D::scale(s.scale, s.scale, 1));
    return {s.transforms[0].then(centred), s.transforms[1].then(centred), s.transforms[2].then(centred)};
}

// Returns the first half hit, in the same coordinates as `at`. The sublayer must be the one the
// halves are drawn with, or touches drift from the picture.
std::optional<Point> FoldedDeviceLayout::flatPointOnLook(Point at, const Look& look, Rect rootFrame,
                                                         const std::vector<Transform3D>& halves,
                                                         const Transform3D& sublayer) {
    const Point centre = rootFrame.center();
    const Point a{at.x - centre.x, at.y - centre.y};
    const Rect own(0, 0, rootFrame.width(), rootFrame.height());
    for (std::size_t i = 0; i < halves.size(); ++i) {
        const auto uv = halves[i].then(sublayer).unproject(a);
        if (!uv) continue;
        const Point local{uv->x + own.midX(), uv->y + own.midY()};
        if (halfRect(i, look, own).contains(local)) return Point{uv->x + centre.x, uv->y + centre.y};
    }
    return std::nullopt;
}

// Matrices from transforms() take points measured from the canvas centre, so rootFrame has to
// share that centre.
std::optional<Point> FoldedDeviceLayout::flatPointOnStage(Point at, const SimulatorLayout& layout, Rect rootFrame,
                                                          const std::vector<Transform3D>& halves,
                                                          const std::vector<Rect>& panelScreens,
                                                          Rect canvasScreen) {
    const Point centre = rootFrame.center();
    const Point a{at.x - centre.x, at.y - centre.y};
    // Runs from the cover down, so the cover is tried before the inner halves.
    for (std::size_t n = halves.size(); n-- > 0;) {
        const Transform3D& m = halves[n];
        // m33 is the cosine of the plane's turn; at zero or below the panel is edge-on or shows
        // its back and cannot be touched.
        if (m.m33 <= 0) continue;
        const auto uv = m.unproject(a);
        if (!uv) continue;
        const Point q{uv->x + centre.x, uv->y + centre.y};
        if (n >= layout.regions.size() || !layout.regions[n].contains(q)) continue;

        const bool innerHalf = n < 2;
        // An unlit panel swallows the touch instead of passing it to a panel behind it.
        if (innerHalf != layout.innerLit) return std::nullopt;
        Rect source = canvasScreen;
        if (innerHalf && !panelScreens.empty()) source = panelScreens[0];
        if (!innerHalf && panelScreens.size() >= 2) source = panelScreens[1];
        if (source.size.width <= 0 || source.size.height <= 0) return q;
        // Rescales from the panel's own screen to the flat one: with a source starting at 20 and
        // 100 wide, and a canvas screen starting at 0 and 200 wide, x 70 becomes 100.
        return Point{canvasScreen.minX() + canvasScreen.width() * (q.x - source.minX()) / source.width(),
                     canvasScreen.minY() + canvasScreen.height() * (q.y - source.minY()) / source.height()};
    }
    return std::nullopt;
}

// Walks the outline clockwise and stands one narrow strip on each edge, reaching from the panel's
// face back by the depth.
std::vector<FoldedDeviceLayout::RimStrip> FoldedDeviceLayout::rim(std::size_t index, const SimulatorLayout& layout) {
    std::vector<RimStrip> strips;
    if (layout.depth <= 0 || index >= layout.regions.size()) return strips;

    const Rect r = layout.regions[index].standardized();
    const double radius = std::min(std::min(r.width(), r.height()) / 2, layout.outerRadius);
    // a and b are the two corners away from the hinge, counted clockwise from the upper left; only
    // these are rounded. With no turns, half 0 gets 1 and 2, its right side, and half 1 gets 3 and
    // 0.
    const std::int64_t a = foldedModulo4(layout.turns + (index == 0 ? 1 : 3));
    const std::int64_t b = (a + 1) % 4;

    const std::array<Point, 4> corners{Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()},
                                       Point{r.maxX(), r.maxY()}, Point{r.minX(), r.maxY()}};
    std::vector<Point> outline;
    for (std::int64_t k = 0; k < 4; ++k) {
        const Point corner = corners[std::size_t(k)];
        if (k != a && k != b) {
            outline.push_back(corner);
            continue;
        }
        // Corners 0 and 3 lie on the minimum-x side, 0 and 1 on the minimum-y side.
        const Point centre{k == 0 || k == 3 ? corner.x + radius : corner.x - radius,
                           k <= 1 ? corner.y + radius : corner.y - radius};
        for (int j = 0; j <= 12; ++j) {
            // A quarter circle in 12 steps, clockwise because y grows downwards. Corner 0 runs
            // from 180 to 270 degrees, from the left side to the top.
            const double angle = (double(k) + 2 + j / 12.0) * pi / 2;
            outline.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
        }
    }

    const double metal[3] = {((layout.metal >> 16) & 0xFF) / 255.0, ((layout.metal >> 8) & 0xFF) / 255.0,
                             (layout.metal & 0xFF) / 255.0};
    constexpr std::array<double, 6> offsets{-0.25, 0.23, 0.04, -0.05, 0.34, 0.04};
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const Point p = outline[i], q = outline[(i + 1) % outline.size()];
        const double length = std::hypot(q.x - p.x, q.y - p.y);
        // A radius of zero puts all 13 points of a corner in one place, and the direction below
        // would divide by zero.
        if (length == 0) continue;
        const double dx = (q.x - p.x) / length, dy = (q.y - p.y) / length;
        RimStrip strip;
        // The extra 0.08 sticks out by 0.04 at either end, so neighbouring strips overlap.
        strip.bounds = Rect(0, 0, length + 0.08, layout.depth);
        strip.position = {(p.x + q.x) / 2, (p.y + q.y) / 2};
        strip.zPosition = -layout.depth / 2;
        // The rows send the strip's width along the edge, its height along z and its normal to
        // (dy, -dx), which points outwards only because the outline runs clockwise.
        strip.transform = {dx, dy, 0, 0, 0, 0, 1, 0, dy, -dx, 0, 0, 0, 0, 0, 1};
        // Light from the upper left: top edges gain 0.1 and left edges 0.12, while bottom and
        // right edges lose as much.
        const double light = 0.1 * dx - 0.12 * dy;
        for (std::size_t stop = 0; stop < offsets.size(); ++stop) {
            const double v = offsets[stop] + light;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                const double c = metal[channel];
                // Negative values mix towards black and positive ones towards white, so a channel
                // stays within 0 to 1. On a top edge, 0.6 becomes 0.51 at the first stop (v is
                // -0.15) and 0.776 at the fifth (v is 0.44).
                strip.colours[stop][channel] = v < 0 ? c * (1 + v) : c + (1 - c) * v;
            }
        }
        strips.push_back(strip);
    }
    return strips;
}

}  // namespace tolvane
