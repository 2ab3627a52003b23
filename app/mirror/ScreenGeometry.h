#pragma once
// Where a mirror draws a device's screen without frame art: the screen's
// size in device points, the plain bezel around it, the fitted or zoomed
// screen rectangle inside a view (always 28 points clear of its edges), the
// view size a zoomed device needs, and the way a point on the drawn screen
// becomes a position on the device, whose picture may be drawn turned.
//
//   ScreenGeometry geometry{ScreenGeometry::Kind::of(record), session->frameSize().get()};
//   const Rect screen = geometry.unframedScreenRect(turns, std::nullopt, bounds);  // fit
//   auto at = ScreenGeometry::screenPoint(click, screen, geometry.pictureTurns(turns), false);
#include <cstdint>
#include <optional>

#include "catalog/DeviceCatalog.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

struct DeviceRecord;

struct ScreenGeometry {
    // What of the device record the geometry depends on.
    struct Kind {
        bool watch = false;                                   // a watch or a Wear OS device
        std::optional<DeviceCatalog::WearOSShape> wearOS;
        bool largeScreen = false;                             // a television or a headset
        bool television = false;
        bool vision = false;
        bool tablet = false;
        std::optional<Size> watchPixels;                      // a watch's known screen pixels

        static Kind of(const DeviceRecord& record);
        bool operator==(const Kind&) const = default;
    };

    Kind kind;
    Size framePixels;                          // the picture's size; 0×0 before the first
    std::optional<double> pointScale;          // pixels per point, when the device says
    std::optional<std::int64_t> orientationTurns;  // quarter turns the interface shows
    // The turns the picture itself stands at when they aren't the
    // interface's (a foldable simulator's panels).
    std::optional<std::int64_t> pictureBaseTurns = std::nullopt;

    // The margin a drawn device keeps to the edges of its view.
    static constexpr double viewMargin = 28;

    // Quarter turns (0…3) between the picture and the device drawn for
    // `turns`: none of either counts as upright.
    std::int64_t pictureTurns(std::optional<std::int64_t> turns) const;
    // The pixel size assumed before a picture arrives.
    Size fallbackScreenPixels() const;
    // A watch is drawn at most this many times its point size.
    std::optional<double> watchZoomLimit() const;
    // The plain bezel's width around a device drawn in a view whose shorter
    // side is `length`.
    static double bezelPadding(double length);
    // The screen's pixels as drawn for `turns` (turned when the picture is).
    Size viewPixels(std::optional<std::int64_t> turns) const;
    // The screen's size in device points, as drawn for `turns`.
    Size screenPointSize(std::optional<std::int64_t> turns) const;
    // The corner radius of a frameless screen, as a fraction of its shorter side.
    double screenCornerFraction() const;
    // The view size a frameless device needs at a zoom.
    Size fittingSize(std::optional<std::int64_t> turns, double zoom) const;
    // The screen rectangle in `bounds`: fitted (no zoom), else at the zoom;
    // centred; zero when fitting leaves no room.
    Rect unframedScreenRect(std::optional<std::int64_t> turns, std::optional<double> zoom, Rect bounds) const;
    // The plain bezel's width around the frameless screen.
    double unframedBezelPadding(std::optional<std::int64_t> turns, std::optional<double> zoom, Rect bounds) const;
    // The drawn body: the frameless screen plus its bezel on every side.
    Size unframedBodySize(Rect screen, std::optional<std::int64_t> turns, std::optional<double> zoom,
                          Rect bounds) const;

    // Halves away from zero.
    static double roundHalfAway(double value);

    // The position on the device of a point of the view: fractions of the
    // screen in the device's own orientation. Unclamped, a point off the
    // screen (its right and bottom edges included) has none; clamped, it
    // is pinned to the nearest edge. None while nothing is drawn.
    static std::optional<NormalizedPoint> screenPoint(Point p, Rect screen, std::int64_t pictureTurns,
                                                      bool clamped);
    // A press in the strip up to 24 points below the drawn screen, or
    // (`above`) above it: the point on that edge.
    static std::optional<NormalizedPoint> edgePoint(Point p, Rect screen, std::int64_t pictureTurns,
                                                    bool above = true);
    static constexpr double edgeStrip = 24;

    // How far the shake moves a body of that width: 4 % of it, 6 to 16 points.
    static double shakeAmplitude(double bodyWidth);
};

}  // namespace tolvane
