#pragma once
// The geometry of a foldable drawn folded, with no widget: the looks of a
// real device held half open or standing as a tent, the stage of a
// foldable simulator (its two inner halves turning about the hinge and the
// cover panel behind them), where a point seen on the folded drawing lies
// on the flat device, and the metal rims that show the simulator's
// thickness. FoldedDevice draws what this computes.
//
// Coordinates are the mirror view's points (y down). A half is a plane
// whose transform is applied about the middle of the drawing (its "root");
// angles are hinge degrees, 180 flat open and 0 closed.
//
//   auto stage = layout.stage(130);       // three transforms, bounds, scale
//   auto seen = layout.transforms(130);   // centred and scaled to fit
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/Geometry.h"
#include "mirror/Transform3D.h"

namespace tolvane {

struct FoldedDeviceLayout {
    // The margin a fitted stage keeps to its canvas, points.
    static constexpr double fitInset = 28;

    // How a real device is drawn folded.
    struct Look {
        enum class Kind { open, tent };
        Kind kind = Kind::tent;
        double angle = 0;            // open: hinge degrees
        bool verticalHinge = false;  // open: the hinge runs up and down the picture

        static Look open(double angle, bool verticalHinge) { return {Kind::open, angle, verticalHinge}; }
        static Look tent() { return {}; }
        // Both tents, or both open at the same angle and hinge direction.
        bool operator==(const Look& other) const;
        // One half for a tent, two when open.
        std::size_t halfCount() const { return kind == Kind::tent ? 1 : 2; }
    };

    // The part of `rect` that half `index` covers: all of it for a tent,
    // the left (0) or right half for a vertical hinge, the top (0) or
    // bottom half for a horizontal one. The angle plays no part.
    static Rect halfRect(std::size_t index, const Look& look, Rect rect);

    // What a look's halves are turned by and how the drawing is scaled.
    struct LookPose {
        std::vector<Transform3D> turns;  // one per half
        // The root's perspective: m34 = −1 / (2.6 × the device's longer side).
        Transform3D perspective;
        double fit = 1;              // at most 1: never drawn larger than flat
        double foldFraction = 0;     // (180 − angle) / 180, 1 at 0° or below
        std::vector<double> shades;  // each half's shade opacity
    };
    // The pose of `look` for a drawing whose root has `bounds` and whose
    // flat device is `device`, both in view points.
    static LookPose lookPose(const Look& look, Rect bounds, Rect device);

    // A foldable simulator on its stage.
    struct SimulatorLayout {
        std::int64_t turns = 0;  // quarter turns of the chassis
        bool inner = true;
        bool innerLit = true;  // the inner panel shows, not the cover
        Point hinge;           // a point on the hinge line
        // 0 and 1: the inner panel's halves either side of the hinge; 2: the cover.
        std::vector<Rect> regions;
        Rect canvas;  // the area the stage is fitted into
        bool fits = true;
        double depth = 0;  // between the inner and the cover panel, points
        double outerRadius = 0;
        double bandWidth = 0;
        std::uint32_t metal = 0;  // 0xRRGGBB
        bool operator==(const SimulatorLayout&) const = default;

        // Region i; an inner half grows by `overlap` toward the hinge line.
        Rect region(std::size_t index, double overlap) const;
        struct Stage {
            std::array<Transform3D, 3> transforms;  // inner half 0, inner half 1, cover
            Rect bounds;                            // the projected inner panel about the stage's origin
            double scale = 1;
        };
        // Needs two regions; a third is the cover. With fewer there is
        // nothing to turn: identity transforms, the zero bounds and scale 1.
        Stage stage(double hinge) const;
        // The stage's transforms centred on its origin and scaled to fit.
        std::array<Transform3D, 3> transforms(double hinge) const;
    };

    // The shade opacity of a stage half under its transform.
    static double stageShade(const Transform3D& transform) { return 0.13 * (1 - std::abs(transform.m33)); }

    // ---- Hit testing: where a point seen on the folded drawing lies on
    // the flat device. `at` and the answers are in the coordinates of the
    // view the drawing stands in; `rootFrame` is where the drawing lies.

    // A look: each half's container transform in order, and the root's
    // perspective and scale. None when no half's own part is hit (its
    // half rectangle, maximum edges excluded).
    static std::optional<Point> flatPointOnLook(Point at, const Look& look, Rect rootFrame,
                                                const std::vector<Transform3D>& halves,
                                                const Transform3D& sublayer);
    // The stage: the halves' transforms as seen now, and the panels' screen
    // rectangles (inner, cover; fewer when there is no panel art). The
    // first half in front whose region holds the point decides; a hit on
    // the panel that is dark is none. The point is mapped from that
    // panel's screen onto `canvasScreen`.
    static std::optional<Point> flatPointOnStage(Point at, const SimulatorLayout& layout, Rect rootFrame,
                                                 const std::vector<Transform3D>& halves,
                                                 const std::vector<Rect>& panelScreens, Rect canvasScreen);

    // ---- The simulator's rims: a band of metal strips standing upright
    // along the outline of inner half `index`, two of its corners curved.
    struct RimStrip {
        Rect bounds;           // (0, 0, edge length + 0.08, depth)
        Point position;        // the edge's middle
        double zPosition = 0;  // −depth / 2
        Transform3D transform;
        // Six sRGB colours (red, green, blue in 0 … 1) across the
        // thickness, at rimLocations.
        std::array<std::array<double, 3>, 6> colours{};
    };
    static constexpr std::array<double, 6> rimLocations{0, 0.12, 0.32, 0.78, 0.94, 1};
    // None when the layout has no depth.
    static std::vector<RimStrip> rim(std::size_t index, const SimulatorLayout& layout);
};

}  // namespace tolvane
