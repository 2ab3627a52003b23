#pragma once
// The motion that carries a drawn device from one number of quarter turns
// to another: one transform of the device per key time (12 segments a
// quarter turn), eased in and out over 0.3 seconds a quarter turn and 0.45
// a half turn. The device turns about the view's centre while it moves
// from the old screen's centre to the new and grows by the ratio of their
// sizes; without a zoom it shrinks on the way only as far as its turned
// bounding box would otherwise leave the fit area (the target area inset
// by 28 points). No widget here: ScreenTurn plays it in a view.
//
//   auto motion = TurnMotion::make(1, viewCenter, TurnMotion::screens(screen, newScreen, body), bounds);
//   painter.setTransform(toQTransform(motion.at(elapsed), viewCenter), true);
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane {

struct TurnMotion {
    static constexpr double quarterDuration = 0.3;
    static constexpr double halfDuration = 0.45;
    static constexpr int segmentsPerQuarter = 12;
    // How far the fit area lies inside the target area on every side.
    static constexpr double fitInset = 28;

    // The drawn device at one moment: scaled by `scale` about the view's
    // centre c, turned by `angle` radians (clockwise on screen, y grows
    // downward), then moved by `translation`: p → c + translation +
    // R(angle)(scale·(p − c)).
    struct Transform {
        double scale = 1;
        double angle = 0;
        Vector translation;
        Point map(Point p, Point center) const;
        bool operator==(const Transform&) const = default;
    };

    // What the motion carries, from where to where.
    struct Ends {
        Size body;            // the drawn device's size at the start
        double endScale = 1;  // how much larger it is drawn at the end
        Point from;           // the centre it turns from
        Point to;             // the centre it lands on
        // The screens' ratio, by which shadows shrink against the growth;
        // the end scale but for a foldable simulator's stage.
        double shadowScale = 1;
    };

    // The quarter-turn step from one orientation to another: the shorter
    // way, and a half turn clockwise only when asked to (none: the other way).
    static int step(std::int64_t from, std::int64_t to, std::optional<bool> clockwise);
    static double duration(int step);
    // The larger side of the new screen over the larger side of the old; 1
    // when either is empty.
    static double screenRatio(Rect screen, Rect newScreen);
    // The ends of every device but a foldable simulator's stage: the
    // screen's centres, and their ratio.
    static Ends screens(Rect screen, Rect newScreen, Size body);
    // The ease in and out of the whole motion, at a fraction of its time.
    static double eased(double time);

    // `targetArea`: where the view lays the device out after the turn,
    // when the view has no zoom (the device then shrinks to fit on the
    // way); none with a zoom.
    static TurnMotion make(int step, Point center, Ends ends, std::optional<Rect> targetArea);

    int stepCount = 0;  // quarter turns, signed
    double seconds = 0;
    double angle = 0;   // of the whole turn
    Ends ends;
    // At key times i / n, i = 0 … n.
    std::vector<Transform> keyframes;

    // The transform at `elapsed` seconds into the motion: eased, between
    // the neighbouring keyframes, and held at the end once over.
    Transform at(double elapsed) const;
    // Where a shadow cast by `offset` before the turn falls from the turned
    // device, so that on screen it keeps falling the same way.
    Vector shadowOffset(Vector offset, double elapsed) const;
};

}  // namespace tolvane
