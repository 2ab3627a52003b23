// Generic models for devices the catalogue lacks, sized from the screen's
// pixels so the frame has the proportions of the picture inside it, and the
// fitting of Android models to the display a device reports.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "catalog/AndroidDisplay.h"
#include "catalog/DeviceCatalog.h"

namespace tolvane {
namespace {

using M = DeviceModel;
using Role = M::ButtonRole;
using Side = M::Side;

// Pixels divided by pixels per inch and multiplied by this give the millimetres used for bodies,
// screens and buttons.
constexpr double mmPerInch = 25.4;

// Stays in doubles so that sizes and ratios are worked out before whole() drops fractions.
struct Pixels {
    double width = 0;
    double height = 0;
};

// Pixels become whole numbers: a value that no 64-bit integer holds (not
// finite, or too large) can't be a screen's.
bool representable(double value) { return std::isfinite(value) && std::abs(value) < 9.0e18; }

// The given size turned upright (portrait) or on its side (landscape), else
// the builder's default.
Pixels oriented(std::optional<Size> given, Pixels fallback, bool landscape) {
    // The default comes back as it is, so a builder must pass it already turned the right way. A
    // given 2400 x 1080 becomes 1080 x 2400 for a portrait builder and stays as it is for a
    // landscape one.
    if (!given || !representable(given->width) || !representable(given->height)) return fallback;
    const double smaller = std::min(given->width, given->height);
    const double larger = std::max(given->width, given->height);
    return landscape ? Pixels{larger, smaller} : Pixels{smaller, larger};
}

// Drops the fraction: 1080.9 becomes 1080. Casting a double outside the 64-bit range is undefined,
// which is why oriented() refuses values from 9.0e18 up, just below 2 to the 63rd.
M::PixelSize whole(Pixels pixels) {
    return {static_cast<std::int64_t>(pixels.width), static_cast<std::int64_t>(pixels.height)};
}

// What a portrait builder needs beyond its pixels: the screen's corner
// radius from its width, and the buttons from the body's width and height.
struct PortraitShape {
    // The builders fill this struct by position, so moving or inserting a field shifts the values
    // in their initialisers.
    std::string name;
    M::Kind kind;
    M::Finish finish;
    M::Edge edge;
    Pixels defaultPixels;
    // Sets the physical size: the same pixels at a higher value make a smaller screen and body.
    double ppi;
    // Millimetres, equal on all four sides.
    double bezel;
    // Gets the screen width in millimetres, not pixels. Being a plain function pointer, it takes
    // only lambdas that capture nothing.
    double (*cornerRadius)(double screenWidth);
    double depth;
    double bodyExponent;
    double screenExponent;
    double band;
    std::uint32_t bandColor;
};

// Works outwards from the screen to the body and leaves the buttons to the caller, who needs the
// finished body for them. The iPhone default of 1206 x 2622 at 460 ppi gives a screen of 66.59 x
// 144.78 mm; with a bezel of 2.5 the body is 71.59 x 149.78 mm.
M portrait(const PortraitShape& shape, std::optional<Size> screenPixels) {
    const Pixels pixels = oriented(screenPixels, shape.defaultPixels, false);
    const double w = pixels.width / shape.ppi * mmPerInch;
    const double h = pixels.height / shape.ppi * mmPerInch;
    const double b = shape.bezel;
    const double r = shape.cornerRadius(w);
    M model;
    model.name = shape.name;
    model.kind = shape.kind;
    model.finish = shape.finish;
    model.edge = shape.edge;
    model.body = {w + 2 * b, h + 2 * b, shape.depth};
    // Adding the bezel to the screen's radius gives both corners the same centre, so the rim keeps
    // its width around the bend.
    model.bodyCorners = {b + r};
    model.bodyExponent = shape.bodyExponent;
    model.band = shape.band;
    // The origin is the bezel, measured from the body's corner. The Android builders read the
    // bezel back from screen.x.
    model.screen = {b, b, w, h};
    model.screenPixels = whole(pixels);
    model.screenCorners = {r};
    model.screenExponent = shape.screenExponent;
    model.colors = {{"0", {shape.bandColor, 0x000000}}};
    return model;
}

// A TV or a headset: a landscape screen 200 mm wide.
M landscape(std::optional<Size> screenPixels) {
    const Pixels pixels = oriented(screenPixels, {3840, 2160}, true);
    M model;
    model.screenPixels = whole(pixels);
    model.body.depth = 4.0;
    model.screen.width = 200;
    // The width is fixed, so pixels affect only the proportions: 3840 x 2160 gives a height of
    // 112.5 mm.
    model.screen.height = 200 * pixels.height / pixels.width;
    return model;
}

}  // namespace

DeviceModel DeviceCatalog::generic(bool isPad, std::optional<Size> screenPixels) {
    if (isPad) {
        M model = portrait({"iPad",
                            M::Kind::pad,
                            M::Finish::aluminum,
                            M::Edge::contoured,
                            {1640, 2360},
                            264,
                            9.5,
                            [](double w) { return 0.031 * w; },
                            6.0,
                            2.8,
                            2.8,
                            1.0,
                            0x8C8C90},
                           screenPixels);
        // Button starts and lengths are shares of the body's side, so they follow the screen's
        // proportions. At the default size W is 176.79 mm, and the top button starts at 130.8 mm
        // and is 15.9 mm long.
        const double W = model.body.width, H = model.body.height;
        model.buttons = {{Side::top, 0.74 * W, 0.09 * W, 0.35, Role::top},
                         {Side::right, 0.08 * H, 0.04 * H, 0.4, Role::volumeUp},
                         {Side::right, 0.13 * H, 0.04 * H, 0.4, Role::volumeDown}};
        return model;
    }
    M model = portrait({"iPhone",
                        M::Kind::phone,
                        M::Finish::aluminum,
                        M::Edge::contoured,
                        {1206, 2622},
                        460,
                        2.5,
                        [](double w) { return 0.2 * w; },
                        8.0,
                        2.8,
                        2.8,
                        1.3,
                        0x8C8C90},
                       screenPixels);
    // Shares of the body's height, not the screen's. At the default 149.78 mm, volume up runs from
    // 42.7 to 53.9 mm and volume down starts at 56.9 mm, so a gap remains.
    const double H = model.body.height;
    model.buttons = {{Side::left, 0.205 * H, 0.045 * H, 0.5, Role::action},
                     {Side::left, 0.285 * H, 0.075 * H, 0.5, Role::volumeUp},
                     {Side::left, 0.38 * H, 0.075 * H, 0.5, Role::volumeDown},
                     {Side::right, 0.31 * H, 0.12 * H, 0.5, Role::side}};
    return model;
}

DeviceModel DeviceCatalog::genericAndroid(bool isTablet, std::optional<Size> screenPixels) {
    if (isTablet) {
        M model = portrait({"Android tablet",
                            M::Kind::pad,
                            M::Finish::aluminum,
                            M::Edge::flat,
                            {1600, 2560},
                            276,
                            10.0,
                            [](double) { return 4.5; },
                            7.0,
                            2.3,
                            2.0,
                            1.0,
                            0x6E6F72},
                           screenPixels);
        const double W = model.body.width, H = model.body.height;
        // The tablet's camera sits in the top bezel, so this model has no screen cutout.
        model.bezel = {{M::BezelFeature::Kind::camera, Side::top, 0, 0.5, {2.4, 2.4}}};
        model.buttons = {{Side::top, 0.12 * W, 0.07 * W, 0.4, Role::power},
                         {Side::right, 0.08 * H, 0.045 * H, 0.4, Role::volumeUp},
                         {Side::right, 0.13 * H, 0.045 * H, 0.4, Role::volumeDown}};
        return model;
    }
    M model = portrait({"Android phone",
                        M::Kind::phone,
                        M::Finish::aluminum,
                        M::Edge::flat,
                        {1080, 2400},
                        480,
                        3.1,
                        [](double w) { return 0.13 * w; },
                        8.5,
                        2.3,
                        2.0,
                        1.3,
                        0x6E6F72},
                       screenPixels);
    const double b = model.screen.x, w = model.screen.width, H = model.body.height;
    // Centred across the screen: half of the 4.6 mm width is taken off the middle. At the default
    // width of 57.15 mm the left edge is at 29.375 mm, measured from the body's corner. The hole's
    // size is fixed and does not follow the pixels.
    model.cutout = M::Cutout::hole({b + w / 2 - 2.3, 6.2, 4.6, 4.6});
    model.buttons = {{Side::right, 0.27 * H, 0.078 * H, 0.4, Role::power},
                     {Side::right, 0.395 * H, 0.07 * H, 0.4, Role::volumeUp},
                     {Side::right, 0.467 * H, 0.07 * H, 0.4, Role::volumeDown}};
    return model;
}

DeviceModel DeviceCatalog::genericAndroid(bool isTablet, std::optional<Size> screenPixels,
                                          const std::optional<AndroidDisplay>& panel) {
    // Given pixels shape only the base model. When the panel has a usable size, its own pixels
    // replace them below, and the base remains the source for values the panel lacks.
    if (!screenPixels && panel) screenPixels = panel->pixels;
    M model = genericAndroid(isTablet, screenPixels);
    // Stops before the divisions by the panel's sides below; a panel without a size leaves the
    // base model as it is.
    if (!panel || !(panel->pixels.width > 0) || !(panel->pixels.height > 0)) return model;

    const double shortSide = std::min(panel->pixels.width, panel->pixels.height);
    const double longSide = std::max(panel->pixels.width, panel->pixels.height);
    const double b = model.screen.x;
    // Kept before the body is replaced, because the button positions were worked out from this
    // height.
    const double baseBodyHeight = model.body.height;
    const Size size = panelScreenSize(*panel, model);
    const double w = size.width, h = size.height;
    // The reported radius is in pixels and is scaled by the short side: 100 pixels on a 1080 pixel
    // panel 68.58 mm wide make 6.35 mm. Without one, the base model's radius stays.
    const double r = panel->cornerRadius ? *panel->cornerRadius * w / shortSide
                                         : (model.screenCorners.empty() ? 0.0 : model.screenCorners.front());

    model.screenPixels = whole({shortSide, longSide});
    model.screenCorners = {r};
    model.bodyCorners = {r + b};
    model.screen = {b, b, w, h};
    model.body = {w + 2 * b, h + 2 * b, model.body.depth};
    // Only buttons on the left and right are measured along the height, so only they are
    // stretched. If the body grows from 133.2 to 146.52 mm, the scale is 1.1 and a start at 35.96
    // mm moves to 39.56 mm.
    const double scale = model.body.height / baseBodyHeight;
    for (auto& button : model.buttons) {
        if (button.side != Side::left && button.side != Side::right) continue;
        button.start *= scale;
        button.length *= scale;
    }
    // Needs the new screen and pixels, so it comes last. A cutout that maps replaces the base
    // model's, and a panel that reports none clears it. One that is reported but not accepted as
    // the camera's leaves the base model's cutout in place.
    if (auto cutout = panelCutout(*panel, model.screen, model.screenPixels))
        model.cutout = cutout;
    else if (!panel->cutout)
        model.cutout = std::nullopt;
    return model;
}

DeviceModel DeviceCatalog::genericWatch(std::optional<Size> screenPixels) {
    M model = portrait({"Apple Watch",
                        M::Kind::watch,
                        M::Finish::aluminum,
                        M::Edge::rounded,
                        {416, 496},
                        326,
                        3.4,
                        [](double w) { return 0.314 * w; },
                        9.7,
                        2.66,
                        2.66,
                        0.7,
                        0xC4C5C7},
                       screenPixels);
    // The crown covers 22.4 to 37.6 % of the height and the side button 52.8 to 73.2 %, so they
    // stay apart at any size.
    const double H = model.body.height;
    model.buttons = {{Side::right, 0.224 * H, 0.152 * H, 1.74, Role::digitalCrown},
                     {Side::right, 0.528 * H, 0.204 * H, 0.51, Role::side}};
    return model;
}

DeviceModel DeviceCatalog::genericWearOS(WearOSShape shape, std::optional<Size> screenPixels) {
    // The round shape uses half the screen width as its radius, which makes a full circle only
    // when the pixels are square, as in the default. The plus signs below turn the two lambdas
    // into the same pointer type, which the conditional needs.
    const bool round = shape == WearOSShape::round;
    M model = portrait({"Wear OS watch", M::Kind::watch, M::Finish::steel, M::Edge::contoured,
                        round ? Pixels{454, 454} : Pixels{402, 476}, 330, round ? 2.0 : 1.9,
                        round ? +[](double w) { return w / 2; } : +[](double w) { return 0.22 * w; }, 10.5,
                        round ? 2.0 : 2.4, round ? 2.0 : 2.4, 0.6, 0xB4B5B8},
                       screenPixels);
    const double H = model.body.height;
    // Caps the crown at 5.8 mm; a 30 mm body gets 4.5 mm. On a round watch it is centred: the
    // default 38.94 mm body puts its start at 16.57 mm.
    const double length = std::min(5.8, 0.15 * H);
    model.buttons = {{Side::right, round ? (H - length) / 2 : 0.27 * H, length, 1.5, Role::crown}};
    return model;
}

DeviceModel DeviceCatalog::genericTV(std::optional<Size> screenPixels) {
    M model = landscape(screenPixels);
    // The literals below are tied to this one: the body's width is 200 plus two bezels, and its
    // height adds 1.67, again two bezels. Changing one means changing them together.
    const double bezel = 0.8333333333333334;
    model.name = "Apple TV";
    model.kind = M::Kind::tv;
    model.finish = M::Finish::aluminum;
    model.edge = M::Edge::flat;
    model.body.width = 201.66666666666666;
    model.body.height = model.screen.height + 1.6666666666666667;
    model.screen.x = model.screen.y = bezel;
    model.bodyCorners = {0.4166666666666667};
    model.screenCorners = {0};
    model.bodyExponent = model.screenExponent = 2.0;
    model.band = 0.16666666666666669;
    // Centred under the body: 68.54 plus half of 64.58 is 100.83, half the body's width.
    model.buttons = {{Side::bottom, 68.54166666666666, 64.58333333333334, 2.7083333333333335, Role::stand}};
    model.colors = {{"0", {0x2C2C2E, 0x1A1A1A}}};
    return model;
}

DeviceModel DeviceCatalog::genericVision(std::optional<Size> screenPixels) {
    M model = landscape(screenPixels);
    // As with the TV, 201.25 and 1.25 contain two bezels. The body's corner radius of 3.54 is the
    // screen's 2.92 plus one bezel.
    const double bezel = 0.625;
    model.name = "Apple Vision Pro";
    model.kind = M::Kind::vision;
    model.finish = M::Finish::aluminum;
    model.edge = M::Edge::contoured;
    model.body.width = 201.25;
    model.body.height = model.screen.height + 1.25;
    model.screen.x = model.screen.y = bezel;
    model.bodyCorners = {3.541666666666667};
    model.screenCorners = {2.916666666666667};
    model.bodyExponent = model.screenExponent = 2.6;
    model.band = 0.2604166666666667;
    model.colors = {{"0", {0x3A3A3C, 0x050505}}};
    return model;
}

Size DeviceCatalog::panelScreenSize(const AndroidDisplay& panel, const DeviceModel& fallback) {
    // The physical size follows the reported orientation and is turned short side first. The
    // fallback is returned unturned, so its screen must already be upright.
    if (auto size = panel.physicalSize())
        return {std::min(size->width, size->height), std::max(size->width, size->height)};
    return {fallback.screen.width, fallback.screen.height};
}

std::optional<DeviceModel::Cutout> DeviceCatalog::panelCutout(const AndroidDisplay& panel,
                                                              const DeviceModel::Rect& screen,
                                                              DeviceModel::PixelSize pixels) {
    // The pixels must be upright, with the short side as width, because the scales below pair them
    // with the screen's width and height.
    if (!panel.cutout || pixels.width <= 0 || pixels.height <= 0) return std::nullopt;
    const double shortSide = static_cast<double>(pixels.width);
    const double longSide = static_cast<double>(pixels.height);
    // Gives the rectangle positive sides, so the minimum and maximum used below are its real
    // edges.
    Rect rect = panel.cutout->standardized();
    // Turns a landscape report upright so that its right edge becomes the top. On a 2400 x 1080
    // panel, a cutout at x 2290 to 2370 and y 510 to 570 lands at (510, 30) with size 60 x 80. One
    // at the left edge lands near the bottom and fails the next test.
    if (panel.pixels.width > panel.pixels.height)
        rect = Rect(rect.minY(), panel.pixels.width - rect.maxX(), rect.height(), rect.width());
    // Only a cutout in the top third is the camera's.
    if (rect.midY() >= longSide / 3) return std::nullopt;

    const double sx = screen.width / shortSide, sy = screen.height / longSide;
    const double cw = rect.width() * sx, ch = rect.height() * sy;
    // Anything within half a pixel of the top is a notch, whatever its shape. Only sizes are
    // passed, so its reported sideways position is not used.
    if (rect.minY() < 0.5) return M::Cutout::notch(1.35 * cw, cw, ch);
    // Cutouts are placed from the body's corner, hence the screen's origin is added.
    const double x = screen.x + rect.minX() * sx, y = screen.y + rect.minY() * sy;
    // The shape is judged in millimetres: more than 1.3 times as wide as high makes an island with
    // the full reported bounds.
    if (cw > 1.3 * ch) return M::Cutout::island({x, y, cw, ch});
    // A hole is a square of 76 % of the reported width around the same centre: 3.81 mm gives a
    // side of 2.9 mm.
    const double side = 0.76 * cw;
    return M::Cutout::hole({x + cw / 2 - side / 2, y + ch / 2 - side / 2, side, side});
}

DeviceModel DeviceCatalog::withPanelCutout(DeviceModel model, const AndroidDisplay& panel) {
    if (!(panel.pixels.width > 0) || !(panel.pixels.height > 0)) return model;
    if (model.screenPixels.width <= 0 || model.screenPixels.height <= 0) return model;
    const double smaller = std::min(panel.pixels.width, panel.pixels.height);
    const double larger = std::max(panel.pixels.width, panel.pixels.height);
    const double modelRatio =
        static_cast<double>(model.screenPixels.width) / static_cast<double>(model.screenPixels.height);
    // A display of another shape would put the cutout in the wrong place, so the ratios must agree
    // within 1.5 %. For a 1080 x 2400 model, a 720 x 1600 panel fits exactly, while 1080 x 2340 is
    // 2.6 % off and changes nothing.
    if (!(std::abs((smaller / larger) / modelRatio - 1) < 0.015)) return model;
    // Scales by the panel's pixels, in which the cutout was measured, not by the model's. Without
    // a result the catalogue's own cutout stays, even when the panel reports none.
    if (auto cutout = panelCutout(panel, model.screen, whole({smaller, larger}))) model.cutout = cutout;
    return model;
}

}  // namespace tolvane
