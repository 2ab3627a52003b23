#pragma once
// The outside of one real device model, enough to draw a lifelike frame
// around its mirror: body, band, screen, camera cutout, bezel marks, buttons,
// colourways, the inner screen of a book-style foldable and a watch's crown
// guard. Lengths are millimetres of the real device, in the body's portrait
// frame: origin at the body's top-left corner, x right, y down. Corner lists
// hold one radius for all corners or four from the upper left on, clockwise.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/EnumTable.h"

namespace tolvane {

struct DeviceModel {
    enum class Kind { phone, pad, watch, tv, vision };
    // Metal of the band; selects the frame's material.
    enum class Finish { aluminum, steel, titanium, polishedTitanium };
    // Profile of the band seen from the front.
    enum class Edge { flat, contoured, rounded };
    enum class Side { left, right, top, bottom };
    enum class ButtonRole {
        action,
        ringSwitch,
        volumeUp,
        volumeDown,
        side,
        top,
        cameraControl,
        home,
        digitalCrown,
        crown,
        power,
        alertSlider,
        essentialKey,
        stand,
    };

    struct Dimensions {
        double width = 0;
        double height = 0;
        double depth = 0;  // thickness
        bool operator==(const Dimensions&) const = default;
    };
    // Without member initialisers, so the cutout's shapes can hold one;
    // value-initialise it ({}) for zeros.
    struct Rect {
        double x;  // top-left corner
        double y;
        double width;
        double height;
        bool operator==(const Rect&) const = default;
    };
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct PixelSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const PixelSize&) const = default;
        std::size_t hashValue() const;
    };
    // The camera cutout in the display.
    struct Cutout {
        // A pill-shaped island, by its bounding rectangle.
        struct Island {
            Rect rect;
            bool operator==(const Island&) const = default;
        };
        // Hangs from the display's top edge, centred on it: `width` wide,
        // `depth` down, flaring to `top` wide where it meets the edge.
        struct Notch {
            double top;
            double width;
            double depth;
            bool operator==(const Notch&) const = default;
        };
        // A round camera hole, by its bounding square.
        struct Hole {
            Rect rect;
            bool operator==(const Hole&) const = default;
        };
        std::variant<Island, Notch, Hole> shape;

        static Cutout island(Rect rect) { return {Island{rect}}; }
        static Cutout notch(double top, double width, double depth) { return {Notch{top, width, depth}}; }
        static Cutout hole(Rect rect) { return {Hole{rect}}; }
        bool operator==(const Cutout&) const = default;
    };
    // A camera, speaker or home-button mark in the bezel around the display.
    struct BezelFeature {
        enum class Kind { camera, speaker, home };
        Kind kind = Kind::camera;
        Side side = Side::top;  // the display's side whose bezel holds it
        double along = 0;       // from the side's middle to the centre; negative toward the left or top
        double across = 0;      // 0 at the body's outline, 1 at the display's edge
        Size size;              // along the side × across it
        bool operator==(const BezelFeature&) const = default;
    };
    struct Button {
        Side side = Side::left;
        double start = 0;   // from the body's top edge (left, right) or left edge (top, bottom)
        double length = 0;  // along the side
        double depth = 0;   // how far it stands out
        ButtonRole role = ButtonRole::side;
        bool operator==(const Button&) const = default;
    };
    struct Colorway {
        std::uint32_t band = 0;   // 0xRRGGBB
        std::uint32_t front = 0;  // glass around the display; 0x000000 for black
        bool operator==(const Colorway&) const = default;
        std::size_t hashValue() const;
    };
    // The larger inner display of a model that opens like a book.
    struct SecondScreen {
        PixelSize pixels;             // its resolution, upright
        std::int64_t ppi = 0;         // pixels per inch; its size is pixels / ppi × 25.4 mm
        std::vector<double> corners;  // corner radii, mm
        bool operator==(const SecondScreen&) const = default;
    };

    std::string name;  // "iPhone 16 Pro", "Galaxy S25 Ultra"
    // Product types, emulator profiles, model numbers, codenames, the
    // marketing name; "SM-S938*" stands for every longer model number that
    // begins with "SM-S938".
    std::vector<std::string> identifiers;
    Kind kind = Kind::phone;
    Finish finish = Finish::aluminum;
    Edge edge = Edge::flat;
    Dimensions body;
    std::vector<double> bodyCorners;
    double bodyExponent = 2;  // superellipse exponent of the body's corners; 2 is a circular arc
    double band = 0;          // width of the metal band seen from the front
    Rect screen{};
    PixelSize screenPixels;  // native resolution, portrait
    std::vector<double> screenCorners;
    double screenExponent = 2;
    std::optional<Cutout> cutout = std::nullopt;
    std::vector<BezelFeature> bezel;
    std::vector<Button> buttons;  // in drawing order
    // Keyed by the enclosure-colour code a device reports, as decimal text;
    // a model with one colourway keys it "0".
    std::map<std::string, Colorway> colors;
    std::optional<SecondScreen> secondScreen = std::nullopt;
    bool foldsInHalf = false;
    // Raised guard around the Digital Crown; its x is the body's width.
    std::optional<Rect> crownGuard = std::nullopt;
    // An Action button not in the band's colour, 0xRRGGBB.
    std::optional<std::uint32_t> accent = std::nullopt;

    // Whether the text names this model: an identifier ending in "*" matches
    // a longer text that begins with the rest, any other one an equal text,
    // both ignoring case.
    bool matches(std::string_view query) const;

    // The localised name of a hardware button.
    static std::string title(ButtonRole role);

    bool operator==(const DeviceModel&) const = default;
};

template <>
struct EnumTraits<DeviceModel::Finish> {
    using E = DeviceModel::Finish;
    static constexpr EnumTable<E, int, 4> table{{{
        {E::aluminum, 0},
        {E::steel, 1},
        {E::titanium, 2},
        {E::polishedTitanium, 3},
    }}};
};

template <>
struct EnumTraits<DeviceModel::Edge> {
    using E = DeviceModel::Edge;
    static constexpr EnumTable<E, int, 3> table{{{
        {E::flat, 0},
        {E::contoured, 1},
        {E::rounded, 2},
    }}};
};

template <>
struct EnumTraits<DeviceModel::Side> {
    using E = DeviceModel::Side;
    static constexpr EnumTable<E, int, 4> table{{{
        {E::left, 0},
        {E::right, 1},
        {E::top, 2},
        {E::bottom, 3},
    }}};
};

template <>
struct EnumTraits<DeviceModel::BezelFeature::Kind> {
    using E = DeviceModel::BezelFeature::Kind;
    static constexpr EnumTable<E, int, 3> table{{{
        {E::camera, 0},
        {E::speaker, 1},
        {E::home, 2},
    }}};
};

template <>
struct EnumTraits<DeviceModel::ButtonRole> {
    using E = DeviceModel::ButtonRole;
    static constexpr EnumTable<E, std::string_view, 14> table{{{
        {E::action, "action"},
        {E::ringSwitch, "ringSwitch"},
        {E::volumeUp, "volumeUp"},
        {E::volumeDown, "volumeDown"},
        {E::side, "side"},
        {E::top, "top"},
        {E::cameraControl, "cameraControl"},
        {E::home, "home"},
        {E::digitalCrown, "digitalCrown"},
        {E::crown, "crown"},
        {E::power, "power"},
        {E::alertSlider, "alertSlider"},
        {E::essentialKey, "essentialKey"},
        {E::stand, "stand"},
    }}};
};

}  // namespace tolvane
