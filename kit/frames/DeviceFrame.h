#pragma once
// The resolved geometry of one device frame: body outline, band, screen
// opening, camera cutout, bezel marks and buttons as drawable parts, colours,
// orientation and a watch's crown guard. Everything that lays out, clips,
// hit-tests or paints a frame reads this; the model it came from is not
// consulted again.
//
// Frame coordinates are millimetres with the origin at the body's centre, x
// right, y down, the device in its native orientation. View coordinates are
// frame coordinates turned by `turns` quarter turns (see turn()), each one
// clockwise on screen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/DeviceCatalog.h"
#include "catalog/DeviceModel.h"
#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"

namespace tolvane {

struct DeviceFrame {
    // How a button is drawn.
    enum class ButtonStyle { plain, crown, accent, flat };

    // One drawable part: a bezel mark or a hardware button.
    struct Part {
        // A bezel mark's DeviceModel::BezelFeature::Kind raw value, or a
        // button's ButtonStyle raw value.
        std::int64_t kind = 0;
        Point center;  // frame coordinates
        Size half;     // half width and half height, mm
        double radius = 0;
        DeviceModel::Side side = DeviceModel::Side::left;
        std::optional<DeviceModel::ButtonRole> role = std::nullopt;
        double depth = 0;  // how far a button stands out

        Rect rect() const {
            return Rect(center.x - half.width, center.y - half.height, 2 * half.width, 2 * half.height);
        }
        bool operator==(const Part&) const = default;
        std::size_t hashValue() const;
    };

    // The camera cutout in the screen opening, frame coordinates.
    struct Cutout {
        struct None {
            bool operator==(const None&) const = default;
        };
        // A pill-shaped island, by its bounding rectangle.
        struct Island {
            Rect rect;
        };
        // Centred on the screen's top edge: `width` wide, `depth` down,
        // flaring to `top` wide where it meets the edge.
        struct Notch {
            double top = 0;
            double width = 0;
            double depth = 0;
            bool operator==(const Notch&) const = default;
        };
        // A round camera hole, by its bounding square.
        struct Hole {
            Rect rect;
        };
        std::variant<None, Island, Notch, Hole> shape;

        static Cutout none() { return {None{}}; }
        static Cutout island(Rect rect) { return {Island{rect}}; }
        static Cutout notch(double top, double width, double depth) { return {Notch{top, width, depth}}; }
        static Cutout hole(Rect rect) { return {Hole{rect}}; }
        // Rectangles compare by their standardized values.
        bool operator==(const Cutout& other) const;
        std::size_t hashValue() const;
    };

    std::string name;
    bool isGeneric = false;  // from a generic model rather than a catalogue row
    bool isPad = false;
    DeviceModel::Finish finish = DeviceModel::Finish::aluminum;
    DeviceModel::Edge edge = DeviceModel::Edge::flat;
    Size bodySize;
    // Upper-left, upper-right, lower-right, lower-left: always four, so
    // every reader can take them by position.
    std::array<double, 4> bodyCorners{};
    double bodyExponent = 2;
    double depth = 0;  // the body's thickness
    double band = 0;   // width of the visible band
    Rect screen;       // the screen opening
    std::array<double, 4> screenCorners{};
    double screenExponent = 2;
    Cutout cutout;
    std::vector<Part> features;    // bezel marks, in the model's order
    std::vector<Part> buttons;     // in the model's order
    std::uint32_t bandColor = 0;   // 0xRRGGBB, also the buttons'
    std::uint32_t frontColor = 0;  // 0xRRGGBB of the glass around the screen
    std::int64_t turns = 0;        // quarter turns from frame to view coordinates
    bool foldsInHalf = false;
    bool isWatch = false;
    bool isDisplay = false;  // a TV or a headset
    std::optional<Rect> crownGuard = std::nullopt;
    double crownGuardRadius = 0;
    std::optional<Rect> crownGuardNotch = std::nullopt;  // where the crown sits in the guard
    std::uint32_t accentColor = 0;                       // 0xRRGGBB of an accent-coloured button

    // The body with every button and the crown guard; turned for the view.
    Rect bounds() const;
    Rect viewBounds() const;
    Rect viewScreen() const;
    // A circular corner radius whose mid-arc point lies as far in from the
    // corner as the body's superellipse's.
    double approximateBodyRadius() const;
    // The radius the mirrored picture is clipped with: half the screen's
    // smaller side for a round or pill-shaped screen, else 0.45 × its
    // largest corner.
    double screenClipRadius() const;
    // In view order (upper-left, upper-right, lower-right, lower-left as seen).
    std::array<bool, 4> clippedScreenCorners() const;
    std::array<double, 4> screenClipRadii() const;
    // The part of the screen free of the cutout and the corner rounding, less
    // the margin (mm) on every side, in view coordinates; the zero rectangle
    // when nothing is left.
    Rect clearRect(double margin) const;
    // Whether a foldable's hinge runs up and down in the view; none for a
    // device that doesn't fold.
    std::optional<bool> hingeIsVertical() const;

    // (x, y) turned by `turns` quarter turns, negative ones counting back.
    static Point turn(Point point, std::int64_t turns);
    // The rectangle spanned by the turned minimum and maximum corners.
    static Rect turn(const Rect& rect, std::int64_t turns);

    // The body's outline in view points, pushed out by `outset` points along
    // its normals: a closed path (the last point joins the first) that runs
    // clockwise on screen from the left edge on.
    std::vector<Point> bodyOutline(Point center, double ptPerMM, double outset) const;

    // Rectangles compare and hash by their standardized values.
    bool operator==(const DeviceFrame& other) const;
    std::size_t hashValue() const;
};

template <>
struct EnumTraits<DeviceFrame::ButtonStyle> {
    using E = DeviceFrame::ButtonStyle;
    static constexpr EnumTable<E, int, 4> table{{{
        {E::plain, 0},
        {E::crown, 1},
        {E::accent, 2},
        {E::flat, 3},
    }}};
};

namespace DeviceCatalog {
// The frame of a model, in the colourway (the default colours without one),
// turned by `turns` quarter turns.
DeviceFrame frame(const DeviceModel& model, const std::optional<DeviceModel::Colorway>& colorway,
                  std::int64_t turns, bool isGeneric);
}  // namespace DeviceCatalog

}  // namespace tolvane
