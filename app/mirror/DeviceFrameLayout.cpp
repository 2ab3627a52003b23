/*
 * Turns a device frame measured in millimetres into a plan in view points: the scale and position,
 * the images to render, the clickable controls, the shadow and the screen. plan() does this in one
 * pass, and every rectangle goes through the same scale and center, so the parts line up.
 * controlIndex() and pressOffset() then work on the plan's controls, for finding the one under the
 * pointer and for moving it when pressed.
 */
#include "mirror/DeviceFrameLayout.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace tolvane {

namespace {

// A millimetre rectangle in view points.
Rect frameLayoutPoints(const Rect& mm, double s, Point center) {
    return Rect(mm.minX() * s + center.x, mm.minY() * s + center.y, mm.width() * s, mm.height() * s);
}

// Halves away from zero, as the pixel sizes of images are rounded.
std::int64_t frameLayoutPixels(double points, double scale) {
    return std::llround(points * scale);
}

Vector frameLayoutOutward(DeviceModel::Side side) {
    switch (side) {
        case DeviceModel::Side::left: return {-1, 0};
        case DeviceModel::Side::right: return {1, 0};
        case DeviceModel::Side::top: return {0, -1};
        case DeviceModel::Side::bottom: return {0, 1};
    }
    return {};
}

// The origin is the rectangle's top-left corner taken back to millimetres, the inverse of
// frameLayoutPoints(). Callers pass rectangles already on whole pixels, so the rounded pixel size
// matches the rectangle.
DeviceFrameRenderer::Job frameLayoutJob(DeviceFrameRenderer::Layer layer, const Rect& rect, double s,
                                        double scale, Point center) {
    DeviceFrameRenderer::Job job;
    job.layer = layer;
    job.pixelWidth = frameLayoutPixels(rect.width(), scale);
    job.pixelHeight = frameLayoutPixels(rect.height(), scale);
    job.pixelsPerMM = s * scale;
    job.origin = {(rect.minX() - center.x) / s, (rect.minY() - center.y) / s};
    return job;
}

}  // namespace

std::size_t DeviceFrameLayout::Request::bodyJobCount() const {
    return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const Job& job) {
        return std::holds_alternative<DeviceFrameRenderer::Layer::Body>(job.render.layer.value);
    }));
}

// Grows to whole pixels. At scale 2, a span from 10.3 to 20.1 is 20.6 to 40.2 pixels, becomes 20
// to 41, and returns as 10 to 20.5.
Rect DeviceFrameLayout::alignedOutward(const Rect& rect, double scale) {
    const double left = std::floor(rect.minX() * scale), top = std::floor(rect.minY() * scale);
    const double right = std::ceil(rect.maxX() * scale), bottom = std::ceil(rect.maxY() * scale);
    return Rect(left / scale, top / scale, std::max(0.0, right - left) / scale, std::max(0.0, bottom - top) / scale);
}

// Shrinks to whole pixels: the same span gives 10.5 to 20. One from 10.1 to 10.3 holds no whole
// pixel, and its width of -1 is raised to 0.
Rect DeviceFrameLayout::alignedInward(const Rect& rect, double scale) {
    const double left = std::ceil(rect.minX() * scale), top = std::ceil(rect.minY() * scale);
    const double right = std::floor(rect.maxX() * scale), bottom = std::floor(rect.maxY() * scale);
    return Rect(left / scale, top / scale, std::max(0.0, right - left) / scale, std::max(0.0, bottom - top) / scale);
}

std::optional<DeviceFrameLayout::Plan> DeviceFrameLayout::plan(const DeviceFrame& frame, std::optional<double> ptPerMM,
                                                               std::optional<double> maxPtPerMM, Rect bounds,
                                                               double scale, double tileOverlap) {
    const Rect vb = frame.viewBounds();
    const Rect inner = bounds.insetBy(viewMargin, viewMargin);
    // Without more than 40 points each way inside the margin there is no plan, and callers must
    // handle nullopt.
    if (inner.isNull() || inner.width() <= 40 || inner.height() <= 40) return std::nullopt;
    double s = 0;
    // A given ptPerMM is used as it is, without fitting or the maximum. It must not be 0, as s is
    // a divisor below.
    if (ptPerMM) {
        s = *ptPerMM;
    } else {
        s = std::min(inner.width() / vb.width(), inner.height() / vb.height());
        if (maxPtPerMM && *maxPtPerMM < s) s = *maxPtPerMM;
    }
    Plan plan;
    plan.ptPerMM = s;
    // The view point where the millimetre origin lands. With s = 3, a frame centred at 2 mm and
    // bounds centred at 200, it is 200 - 6 = 194, so 2 mm maps back to 200.
    plan.center = {bounds.midX() - vb.midX() * s, bounds.midY() - vb.midY() * s};
    const Point center = plan.center;

    const Rect outer = alignedOutward(frameLayoutPoints(vb, s, center).insetBy(-2, -2), scale);
    // 2 / s is 2 points in millimetres. Rounding inward keeps partly covered pixels out of the
    // area that isn't rendered.
    const Rect clear = alignedInward(frameLayoutPoints(frame.clearRect(2 / s), s, center), scale);

    // Only the band between the outline and the see-through middle is
    // rendered.
    std::vector<Rect> tiles;
    if (clear.width() > 4 && clear.height() > 4 && outer.contains(clear)) {
        // The overlap is rounded up to whole pixels so the side tiles stay on the pixel grid: 0.7
        // at scale 2 becomes 1. The side tiles reach that far into the top and bottom ones, but
        // not past the outer edge.
        const double o = std::ceil(tileOverlap * scale) / scale;
        const double y1 = std::max(outer.minY(), clear.minY() - o), y2 = std::min(clear.maxY() + o, outer.maxY());
        tiles = {Rect(outer.minX(), outer.minY(), outer.width(), clear.minY() - outer.minY()),
                 Rect(outer.minX(), clear.maxY(), outer.width(), outer.maxY() - clear.maxY()),
                 Rect(outer.minX(), y1, clear.minX() - outer.minX(), y2 - y1),
                 Rect(clear.maxX(), y1, outer.maxX() - clear.maxX(), y2 - y1)};
    } else {
        tiles = {outer};
    }
    // Empty tiles are dropped, so there may be fewer than four, and the job numbers below count
    // only those kept.
    for (const Rect& tile : tiles)
        if (tile.size.width > 0 && tile.size.height > 0) plan.tileRects.push_back(tile);

    plan.request.frame = frame;
    for (std::size_t i = 0; i < plan.tileRects.size(); ++i)
        plan.request.jobs.push_back(
            {i, frameLayoutJob(DeviceFrameRenderer::Layer::body(), plan.tileRects[i], s, scale, center)});

    // Button jobs are numbered after the tiles: with four tiles, button 0 is job 4. Whoever reads
    // the results needs the same offset.
    const std::size_t tileCount = plan.tileRects.size();
    for (std::size_t i = 0; i < frame.buttons.size(); ++i) {
        const DeviceFrame::Part& part = frame.buttons[i];
        const Rect rect = alignedOutward(
            frameLayoutPoints(DeviceFrame::turn(part.rect(), frame.turns), s, center).insetBy(-2, -2), scale);
        plan.buttonRects.push_back(rect);
        plan.request.jobs.push_back(
            {tileCount + i, frameLayoutJob(DeviceFrameRenderer::Layer::button(static_cast<std::int64_t>(i)), rect, s,
                                           scale, center)});
        // A part without a role is still rendered but gets no control. So controls and buttonRects
        // can differ in length, and layerIndex links a control to its button.
        if (!part.role) continue;
        Control control;
        control.role = *part.role;
        const Vector side = frameLayoutOutward(part.side);
        // The side is turned along with the frame, so outward points away from the device as it is
        // shown.
        const Point turned = DeviceFrame::turn(Point{side.dx, side.dy}, frame.turns);
        control.outward = {turned.x, turned.y};
        // Takes off the 2 points added around the image, leaving the button itself.
        control.rect = rect.insetBy(2, 2);
        Rect hit = rect;
        if (control.outward.dx != 0) {
            // The hit area grows only away from the device, not over the screen. For a negative
            // direction the origin moves back by the same amount, which keeps the inner edge in
            // place.
            hit.size.width += sideHitReach;
            if (control.outward.dx < 0) hit.origin.x -= sideHitReach;
        }
        if (control.outward.dy != 0) {
            hit.size.height += sideHitReach;
            if (control.outward.dy < 0) hit.origin.y -= sideHitReach;
        }
        control.hitRect = hit;
        control.depth = part.depth * s;
        control.layerIndex = i;
        control.onWatch = frame.isWatch;
        plan.controls.push_back(control);
    }
    // A home button among the features has no job or image of its own here. Its hit area grows on
    // all sides, since it has no outward side.
    for (const DeviceFrame::Part& part : frame.features) {
        if (part.role != DeviceModel::ButtonRole::home) continue;
        Control control;
        control.role = DeviceModel::ButtonRole::home;
        control.rect = frameLayoutPoints(DeviceFrame::turn(part.rect(), frame.turns), s, center);
        control.hitRect = control.rect.insetBy(-homeHitReach, -homeHitReach);
        control.isRound = true;
        plan.controls.push_back(control);
    }

    const Size body = frame.bodySize;
    const Rect bodyRect = frameLayoutPoints(
        DeviceFrame::turn(Rect(-body.width / 2, -body.height / 2, body.width, body.height), frame.turns), s, center);
    // Capped at half the shorter side, beyond which the corners would overlap.
    plan.shadowRadius = std::min(std::min(bodyRect.width(), bodyRect.height()) * 0.5, frame.approximateBodyRadius() * s);
    plan.shadowBody = bodyRect.insetBy(2, 2);
    plan.screen = frameLayoutPoints(frame.viewScreen(), s, center);
    return plan;
}

std::optional<std::size_t> DeviceFrameLayout::controlIndex(const std::vector<Control>& controls, Point point) {
    std::optional<std::size_t> best;
    double bestDistance = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!controls[i].hitRect.contains(point)) continue;
        const Rect& r = controls[i].rect;
        // Distance to the button itself, 0 inside it, settles overlapping hit areas. Between
        // buttons ending at 150 and starting at 152, a point at 150.5 is 0.5 from the first and
        // 1.5 from the second. On a tie, as at 151, the earlier control wins.
        const double dx = std::max({r.minX() - point.x, point.x - r.maxX(), 0.0});
        const double dy = std::max({r.minY() - point.y, point.y - r.maxY(), 0.0});
        const double distance = std::hypot(dx, dy);
        if (!best || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

Vector DeviceFrameLayout::pressOffset(const Control& control) {
    // Moves against outward, into the device, by 80% of the depth within 1 to 3 points: a depth of
    // 2.5 gives 2, 0.5 gives 1 and 5 gives 3.
    const double travel = std::clamp(control.depth * 0.8, 1.0, 3.0);
    return {-control.outward.dx * travel, -control.outward.dy * travel};
}

}  // namespace tolvane
