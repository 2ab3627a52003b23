/*
 * Turns a folded look into render jobs and the places their images go, working in millimetres
 * about the device's centre for the jobs and in view points for the places. The plan goes through
 * the halves' transforms one at a time: it cuts the half's bezel into strips around the screen,
 * then, for an open look, walks the body's outline and stands a wall facet on each segment that
 * half takes. Drawing data and jobs are stored side by side in the same order, and the flattened
 * job list keeps that order, so an image can be matched to its strip or facet by position alone.
 */
#include "mirror/FoldedRenderPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tolvane {

namespace {

// The smallest rectangle with whole-number edges that holds `r`.
Rect planIntegral(const Rect& r) {
    if (r.isNull()) return r;
    const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    // The size comes from the rounded edges, not from rounding the size: 0.4 to 10.2 becomes 0 to
    // 11, width 11, while its own width of 9.8 would round up to just 10 and fall short.
    return Rect(x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0);
}

// Whole pixels, halves away from zero, never fewer than one.
std::int64_t planPixels(double pixels) { return std::max<std::int64_t>(1, std::int64_t(std::round(pixels))); }

}  // namespace

std::vector<FoldedRenderPlan::Job> FoldedRenderPlan::Render::jobs() const {
    std::vector<Job> all;
    for (const auto& half : halves) all.insert(all.end(), half.begin(), half.end());
    for (const auto& wall : walls) all.insert(all.end(), wall.begin(), wall.end());
    return all;
}

// Keeps the strip counts and wall layers but no pose, pixel size or origin, so renders that differ
// only in those have equal layouts.
FoldedRenderPlan::Layout::Layout(const Render& render) : frame(render.frame) {
    for (const auto& half : render.halves) strips.push_back(half.size());
    for (const auto& wall : render.walls) {
        std::vector<DeviceFrameRenderer::Layer> layers;
        for (const auto& job : wall) layers.push_back(job.layer);
        walls.push_back(std::move(layers));
    }
}

std::vector<Point> FoldedRenderPlan::outlinePoints(const DeviceFrame& frame, int steps) {
    const int n = std::max(1, steps);
    const double w = frame.bodySize.width, h = frame.bodySize.height;
    // No radius may pass half the shorter side, or neighbouring corners would overlap.
    const double cap = std::min(w / 2, h / 2);
    std::array<double, 4> r{};
    for (std::size_t j = 0; j < 4; ++j) r[j] = std::min(frame.bodyCorners[j], cap);
    // The power applied to cosine and sine: a body exponent of 2 gives 1, a circular arc, and a
    // larger exponent gives a squarer corner.
    const double e = 2 / frame.bodyExponent;

    struct Corner {
        double sx, sy, radius, start, end;
    };
    constexpr double quarter = std::numbers::pi / 2;
    // Before the frame's turn the walk goes top left, bottom left, bottom right, top right. The
    // angles alternate in direction so that each corner starts on the edge where the last one
    // ended; the straight sides are simply the gaps between corners.
    const std::array<Corner, 4> corners{Corner{-1, -1, r[0], quarter, 0}, Corner{-1, 1, r[3], 0, quarter},
                                        Corner{1, 1, r[2], quarter, 0}, Corner{1, -1, r[1], 0, quarter}};

    std::vector<Point> points;
    bool first = true;
    Point before;
    for (const Corner& corner : corners) {
        for (int k = 0; k <= n; ++k) {
            const double angle = corner.start + k * (corner.end - corner.start) / n;
            // Rounding near a quarter turn can leave a tiny negative value, and a fractional power
            // of that would be NaN.
            const double c = std::max(std::cos(angle), 0.0), s = std::max(std::sin(angle), 0.0);
            const Point raw{(std::pow(c, e) * corner.radius + (w / 2 - corner.radius)) * corner.sx,
                            (std::pow(s, e) * corner.radius + (h / 2 - corner.radius)) * corner.sy};
            // Each point is judged against the one before it in the raw walk.
            if (first || std::hypot(raw.x - before.x, raw.y - before.y) >= 1e-6) {
                points.push_back(DeviceFrame::turn(raw, frame.turns));
            }
            first = false;
            before = raw;
        }
    }
    return points;
}

std::vector<Rect> FoldedRenderPlan::bandStrips(Rect outer, Rect inner, double overlap) {
    const Rect o = outer.standardized(), i = inner.standardized();
    // Also the case of a half that shows little or no screen: one strip covers it all, returned
    // without rounding.
    if (i.width() <= 4 * overlap || i.height() <= 4 * overlap) return {outer};
    std::vector<Rect> candidates;
    // The top and bottom strips take the full width and the side strips just the inner height, so
    // corners are not covered twice beyond the overlap. With outer 100 × 200, inner from (10, 20)
    // to (90, 180) and overlap 2, the top is (0, 0, 100, 22) and the left (0, 20, 12, 160). A side
    // where the inner reaches the outer edge, as at the hinge, gets no strip.
    if (o.minY() < i.minY()) candidates.emplace_back(o.minX(), o.minY(), o.width(), i.minY() - o.minY() + overlap);
    if (i.maxY() < o.maxY()) {
        candidates.emplace_back(o.minX(), i.maxY() - overlap, o.width(), o.maxY() - i.maxY() + overlap);
    }
    if (o.minX() < i.minX()) candidates.emplace_back(o.minX(), i.minY(), i.minX() - o.minX() + overlap, i.height());
    if (i.maxX() < o.maxX()) {
        candidates.emplace_back(i.maxX() - overlap, i.minY(), o.maxX() - i.maxX() + overlap, i.height());
    }
    std::vector<Rect> strips;
    for (const Rect& c : candidates) {
        const Rect r = planIntegral(c.intersection(o));
        if (!r.isEmpty()) strips.push_back(r);
    }
    return strips;
}

FoldedRenderPlan::Plan FoldedRenderPlan::plan(const Look& look, const DeviceFrameLayout::Placement& placement,
                                              const std::vector<Transform3D>& transforms, Rect bounds, Rect device) {
    const double ptPerMM = placement.ptPerMM;
    const Point centre = placement.center;
    const DeviceFrame& frame = placement.frame;
    const bool open = look.kind == Look::Kind::open;
    // A quarter finer than the display's own pixels.
    const double pxPerMM = 1.25 * placement.scale * ptPerMM;

    const Point eye{(bounds.midX() - centre.x) / ptPerMM, (bounds.midY() - centre.y) / ptPerMM};
    // A tent turns about the device's bottom edge.
    const Point pivot{eye.x, open ? eye.y : (device.maxY() - centre.y) / ptPerMM};
    // The same 2.6 × longer side as the look's perspective, in millimetres: a 300 × 600 device at
    // 4 points per millimetre gives 390. The floor of one point keeps the distance above zero for
    // an empty device.
    const double eyeDistance = std::max(1.0, std::max(device.width(), device.height())) * 2.6 / ptPerMM;

    const Rect clearMM = frame.clearRect(2 / ptPerMM);
    const Rect clear(clearMM.minX() * ptPerMM + centre.x, clearMM.minY() * ptPerMM + centre.y,
                     clearMM.width() * ptPerMM, clearMM.height() * ptPerMM);

    std::vector<Point> outline;
    double wallDepth = 0, depthPt = 0;
    if (open) {
        wallDepth = frame.depth * 0.85;
        depthPt = ptPerMM * wallDepth;
        outline = outlinePoints(frame, 16);
        // Closes the loop, so the last segment runs back to the first point.
        if (!outline.empty()) outline.push_back(outline.front());
    }

    Plan result;
    result.render.frame = frame;
    for (std::size_t i = 0; i < transforms.size(); ++i) {
        const Transform3D& t = transforms[i];
        // Each group of three gathers what one output axis takes from x, y and z, which is the
        // transform's 3 × 3 part transposed. Its translation is left out; the pivot sets where the
        // turn happens.
        const DeviceFrameRenderer::Pose pose{{t.m11, t.m21, t.m31, t.m12, t.m22, t.m32, t.m13, t.m23, t.m33},
                                             pivot, eye, eyeDistance};

        std::vector<Strip> strips;
        const Rect half = planIntegral(
            FoldedDeviceLayout::halfRect(i, look, bounds).intersection(device.insetBy(-2, -2)));
        // A half beside the device has no bezel to draw.
        if (!half.isNull()) {
            const Rect screen = clear.intersection(half);
            for (const Rect& r : bandStrips(half, screen, 2)) {
                Job job{DeviceFrameRenderer::Layer::all(),
                        planPixels(r.width() / ptPerMM * pxPerMM),
                        planPixels(r.height() / ptPerMM * pxPerMM),
                        pxPerMM,
                        {(r.minX() - centre.x) / ptPerMM, (r.minY() - centre.y) / ptPerMM},
                        pose};
                strips.push_back({r, job});
            }
        }

        std::vector<Facet> facets;
        // Comparing k + 1 keeps an empty outline from wrapping the unsigned size.
        for (std::size_t k = 0; open && k + 1 < outline.size(); ++k) {
            const Point p = outline[k], q = outline[k + 1];
            const Point m{(p.x + q.x) / 2, (p.y + q.y) / 2};
            const double d = look.verticalHinge ? m.x - pivot.x : m.y - eye.y;
            // A segment centred on the hinge line belongs to neither half.
            const bool taken = (i == 0 && d < 0) || (i == 1 && d > 0);
            const double length = std::hypot(q.x - p.x, q.y - p.y);
            // Must come before the divisions by length below; coinciding points would otherwise
            // divide by zero.
            if (!taken || length <= 0.001) continue;
            const double dx = (q.x - p.x) / length, dy = (q.y - p.y) / length;
            // Along the segment a quarter of the resolution is used, within 2 to 48 pixels; the
            // thickness gets it in full, at least 8. At 10 pixels per millimetre, a 1.2 mm segment
            // is 3 pixels wide and a 6.8 mm wall 68 high.
            Job job{DeviceFrameRenderer::Layer::wall(p, q, wallDepth),
                    std::min<std::int64_t>(48, std::max<std::int64_t>(2, std::int64_t(std::trunc(pxPerMM * length * 0.25)))),
                    std::max<std::int64_t>(8, std::int64_t(std::round(pxPerMM * wallDepth))),
                    pxPerMM,
                    {0, 0},
                    pose};
            // Measured from the middle of the bounds, because a half's transform is applied about
            // that point.
            const double tx = m.x * ptPerMM + centre.x - bounds.midX();
            const double ty = m.y * ptPerMM + centre.y - bounds.midY();
            // Upright along the segment, from the half's plane one wall
            // depth back, centred on the segment's middle.
            const Transform3D upright{dx, dy, 0, 0, 0, 0, -1, 0, -dy, dx, 0, 0, tx, ty, -depthPt / 2, 1};
            facets.push_back({upright, Rect(0, 0, ptPerMM * length + 0.8, depthPt), job});
        }

        // The jobs are copied out before the strips and facets are moved away below.
        std::vector<Job> stripJobs, facetJobs;
        for (const Strip& s : strips) stripJobs.push_back(s.job);
        for (const Facet& f : facets) facetJobs.push_back(f.job);
        result.halves.push_back(std::move(strips));
        result.walls.push_back(std::move(facets));
        result.render.halves.push_back(std::move(stripJobs));
        result.render.walls.push_back(std::move(facetJobs));
    }
    return result;
}

}  // namespace tolvane
