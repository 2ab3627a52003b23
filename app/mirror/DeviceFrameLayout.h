#pragma once
// Where a device frame goes in a mirror view and what of it is rendered:
// the scale and centre that fit the frame's body into the view, the tiles
// of the band around the see-through middle of the screen (the middle is
// never rendered), one rectangle and one render job per hardware button,
// the clickable controls with the rectangles where a click counts, the
// body's shadow and the rectangle the live picture goes in. No widget
// here: DeviceFrameOverlay renders and paints what this plans.
//
// View coordinates are points with y growing downward; a frame millimetre
// point p is drawn at p × ptPerMM + center. Rectangles that images fill lie
// on whole device pixels of the backing scale.
//
//   auto plan = DeviceFrameLayout::plan(frame, std::nullopt, std::nullopt, Rect(0, 0, 400, 800), 2);
//   if (plan) drawPicture(plan->screen);
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "catalog/DeviceModel.h"
#include "foundation/Geometry.h"
#include "frames/DeviceFrame.h"
#include "frames/DeviceFrameRenderer.h"

namespace tolvane {

struct DeviceFrameLayout {
    // The margin a drawn device keeps to the edges of its view, in points.
    static constexpr double viewMargin = 28;
    // How far beyond its outward edge a side button takes clicks.
    static constexpr double sideHitReach = 12;
    // How far around a Home button clicks count.
    static constexpr double homeHitReach = 4;

    // One clickable hardware button.
    struct Control {
        DeviceModel::ButtonRole role = DeviceModel::ButtonRole::side;
        Rect rect;     // the button as seen
        Rect hitRect;  // where a click counts
        // Unit direction away from the body; (0, 0) on the front face.
        Vector outward;
        double depth = 0;  // how far the button stands out, points
        // Which button image shows it; none for a Home button on the front.
        std::optional<std::size_t> layerIndex;
        bool isRound = false;
        bool onWatch = false;
        bool operator==(const Control&) const = default;
    };

    // Where the last layout put the frame.
    struct Placement {
        DeviceFrame frame;
        double ptPerMM = 0;
        Point center;  // where the body's centre (the frame's origin) lands
        double scale = 0;  // device pixels per point
        bool operator==(const Placement&) const = default;
    };

    // One image to render and which image slot takes it: tile i is target
    // i, button image i is target (tile count + i).
    struct Job {
        std::size_t target = 0;
        DeviceFrameRenderer::Job render;
        bool operator==(const Job&) const = default;
    };

    // Everything one render of a layout draws.
    struct Request {
        DeviceFrame frame;
        std::vector<Job> jobs;
        std::size_t bodyJobCount() const;
        bool operator==(const Request&) const = default;
    };

    struct Plan {
        std::vector<Rect> tileRects;
        std::vector<Rect> buttonRects;  // one per frame button, by index
        std::vector<Control> controls;  // side buttons in button order, then front features
        // The shadow's shape: a rounded rectangle.
        Rect shadowBody;
        double shadowRadius = 0;
        Request request;
        Rect screen;  // where the live picture goes
        double ptPerMM = 0;
        Point center;
    };

    // None when the bounds less the view margin leave 40 points or less in
    // either direction. `ptPerMM` fixes the scale; else the frame is fitted,
    // at most `maxPtPerMM`. `tileOverlap` (points) lets the side tiles
    // reach over the top and bottom ones.
    static std::optional<Plan> plan(const DeviceFrame& frame, std::optional<double> ptPerMM,
                                    std::optional<double> maxPtPerMM, Rect bounds, double scale,
                                    double tileOverlap = 0);

    // The control under a view point: among those whose hit rectangle holds
    // it, the one whose visible rectangle is nearest; the earlier on a tie.
    static std::optional<std::size_t> controlIndex(const std::vector<Control>& controls, Point point);

    // How far a pressed button moves into the body: 0.8 of its depth, at
    // least 1 and at most 3 points, against its outward direction.
    static Vector pressOffset(const Control& control);

    // Pixel alignment at a backing scale: outward grows the rectangle to
    // whole pixels, inward shrinks it.
    static Rect alignedOutward(const Rect& rect, double scale);
    static Rect alignedInward(const Rect& rect, double scale);
};

}  // namespace tolvane
