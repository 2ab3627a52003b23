#pragma once
// What of a real device's frame is rendered for a folded look: per half,
// strips of bezel around the part of the screen that half shows, each with
// the render job that draws it turned as the half is; per half of an open
// look, the facets of the side wall standing along the body's outline,
// each placed in 3-D with its job. No widget and no rendering here:
// FoldedDevice lays out the layers and runs the render.
//
//   auto plan = FoldedRenderPlan::plan(look, placement, pose.turns, bounds, device);
//   renderer.render(plan.render.frame, plan.render.jobs());
#include <cstddef>
#include <vector>

#include "foundation/Geometry.h"
#include "frames/DeviceFrame.h"
#include "frames/DeviceFrameRenderer.h"
#include "mirror/DeviceFrameLayout.h"
#include "mirror/FoldedDeviceLayout.h"
#include "mirror/Transform3D.h"

namespace tolvane {

struct FoldedRenderPlan {
    using Job = DeviceFrameRenderer::Job;
    using Look = FoldedDeviceLayout::Look;

    // One rendered face of a wall.
    struct Facet {
        Transform3D transform;
        Rect bounds;
        Job job;
        bool operator==(const Facet&) const = default;
    };
    struct Strip {
        Rect rect;  // view points
        Job job;
        bool operator==(const Strip&) const = default;
    };
    // Everything one render pass makes images for.
    struct Render {
        DeviceFrame frame;
        std::vector<std::vector<Job>> halves;  // per half, its strips' jobs
        std::vector<std::vector<Job>> walls;   // per wall, its facets' jobs
        bool operator==(const Render&) const = default;
        // The halves' jobs half by half, then the walls' facet by facet:
        // the order the images come back in.
        std::vector<Job> jobs() const;
    };
    // The shape of a render: what its images are laid into.
    struct Layout {
        DeviceFrame frame;
        std::vector<std::size_t> strips;  // per half
        std::vector<std::vector<DeviceFrameRenderer::Layer>> walls;
        explicit Layout(const Render& render);
        bool operator==(const Layout&) const = default;
    };
    struct Plan {
        std::vector<std::vector<Strip>> halves;
        std::vector<std::vector<Facet>> walls;  // empty lists for a tent
        Render render;
    };

    // The body's outline in view millimetres about its centre, `steps` per
    // corner (at least 1), without repeating the first point.
    static std::vector<Point> outlinePoints(const DeviceFrame& frame, int steps);
    // The rectangles covering the band of `outer` around `inner`, each
    // reaching `overlap` into it; `outer` alone when the inner is 4 ×
    // overlap or less across.
    static std::vector<Rect> bandStrips(Rect outer, Rect inner, double overlap);
    // The plan for a look at a placement: `transforms` the halves' turns,
    // `bounds` the drawing's root bounds (the hinge passes through its
    // middle), `device` the flat device in view points.
    static Plan plan(const Look& look, const DeviceFrameLayout::Placement& placement,
                     const std::vector<Transform3D>& transforms, Rect bounds, Rect device);
};

}  // namespace tolvane
