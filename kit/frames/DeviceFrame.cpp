#include "frames/DeviceFrame.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "foundation/Hashing.h"
#include "foundation/QuarterTurns.h"
#include "frames/GeometryHashing.h"

namespace tolvane {
namespace {

using namespace geometryHashing;
using Side = DeviceModel::Side;
using Role = DeviceModel::ButtonRole;

bool sameRect(const Rect& a, const Rect& b) {
    return a.standardized() == b.standardized();
}

bool sameRect(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameRect(*a, *b);
}

template <std::size_t N>
void hashArray(std::size_t& seed, const std::array<double, N>& values) {
    for (double value : values) hashDouble(seed, value);
}

// A corner list as exactly four radii: four are taken as they are, a longer
// list is cut, a shorter one repeats its first radius, none gives zeros.
std::array<double, 4> fourCorners(const std::vector<double>& corners) {
    if (corners.empty()) return {0, 0, 0, 0};
    if (corners.size() >= 4) return {corners[0], corners[1], corners[2], corners[3]};
    return {corners[0], corners[0], corners[0], corners[0]};
}

double largest(const std::array<double, 4>& corners) {
    double m = 0;
    for (double corner : corners) m = std::max(m, corner);
    return m;
}

Rect movedRect(const DeviceModel::Rect& rect, double dx, double dy) {
    return Rect(rect.x + dx, rect.y + dy, rect.width, rect.height);
}

DeviceFrame::Part featurePart(const DeviceModel::BezelFeature& feature, const Rect& screen, double hw,
                              double hh) {
    DeviceFrame::Part part;
    switch (feature.side) {
        case Side::left:
            part.center = {(screen.minX() + hw) * feature.across - hw, feature.along};
            break;
        case Side::right:
            part.center = {hw - (hw - screen.maxX()) * feature.across, feature.along};
            break;
        case Side::top:
            part.center = {feature.along, (screen.minY() + hh) * feature.across - hh};
            break;
        case Side::bottom:
            part.center = {feature.along, hh - (hh - screen.maxY()) * feature.across};
            break;
    }
    const bool sideways = feature.side == Side::left || feature.side == Side::right;
    part.half = sideways ? Size{feature.size.height / 2, feature.size.width / 2}
                         : Size{feature.size.width / 2, feature.size.height / 2};
    const double smaller = std::min(part.half.width, part.half.height);
    const double larger = std::max(part.half.width, part.half.height);
    part.radius = feature.kind == DeviceModel::BezelFeature::Kind::speaker ? smaller : larger;
    part.kind = rawValue(feature.kind);
    part.side = feature.side;
    if (feature.kind == DeviceModel::BezelFeature::Kind::home) part.role = Role::home;
    return part;
}

DeviceFrame::Part buttonPart(const DeviceModel::Button& button, const DeviceModel& model, double hw,
                             double hh) {
    // The part reaches 1 mm into the body and stands out by the button's depth.
    const double x = (button.depth + 1) / 2;
    const double l = button.length / 2;
    DeviceFrame::Part part;
    switch (button.side) {
        case Side::left:
            part.center = {-hw - button.depth + x, button.start - hh + l};
            part.half = {x, l};
            break;
        case Side::right:
            part.center = {hw + button.depth - x, button.start - hh + l};
            part.half = {x, l};
            break;
        case Side::top:
            part.center = {button.start - hw + l, -hh - button.depth + x};
            part.half = {l, x};
            break;
        case Side::bottom:
            part.center = {button.start - hw + l, hh + button.depth - x};
            part.half = {l, x};
            break;
    }
    const bool watch = model.kind == DeviceModel::Kind::watch;
    const double defaultRadius =
        watch ? std::min(button.depth * 0.5 + 0.35, l) : std::min(button.depth * 1.6 + 1.0, l);
    using Style = DeviceFrame::ButtonStyle;
    Style style = watch ? Style::flat : Style::plain;
    double radius = defaultRadius;
    std::optional<Role> role = button.role;
    switch (button.role) {
        case Role::digitalCrown:
        case Role::crown:
            style = Style::crown;
            radius = std::min(0.45, l);
            break;
        case Role::stand:
            style = Style::flat;
            radius = button.depth * 0.25;
            role = std::nullopt;
            break;
        case Role::action:
            if (model.accent) style = Style::accent;
            break;
        default:
            break;
    }
    part.kind = rawValue(style);
    part.radius = radius;
    part.side = button.side;
    part.role = role;
    part.depth = button.depth;
    return part;
}

}  // namespace

std::size_t DeviceFrame::Part::hashValue() const {
    std::size_t seed = 0;
    hashInto(seed, kind);
    hashPoint(seed, center);
    hashSize(seed, half);
    hashDouble(seed, radius);
    hashInto(seed, side);
    hashInto(seed, role);
    hashDouble(seed, depth);
    return seed;
}

bool DeviceFrame::Cutout::operator==(const Cutout& other) const {
    if (shape.index() != other.shape.index()) return false;
    if (auto island = std::get_if<Island>(&shape))
        return sameRect(island->rect, std::get<Island>(other.shape).rect);
    if (auto hole = std::get_if<Hole>(&shape)) return sameRect(hole->rect, std::get<Hole>(other.shape).rect);
    if (auto notch = std::get_if<Notch>(&shape)) return *notch == std::get<Notch>(other.shape);
    return true;
}

std::size_t DeviceFrame::Cutout::hashValue() const {
    std::size_t seed = 0;
    hashCombine(seed, shape.index());
    if (auto island = std::get_if<Island>(&shape)) hashRect(seed, island->rect);
    if (auto hole = std::get_if<Hole>(&shape)) hashRect(seed, hole->rect);
    if (auto notch = std::get_if<Notch>(&shape)) {
        hashDouble(seed, notch->top);
        hashDouble(seed, notch->width);
        hashDouble(seed, notch->depth);
    }
    return seed;
}

bool DeviceFrame::operator==(const DeviceFrame& o) const {
    return name == o.name && isGeneric == o.isGeneric && isPad == o.isPad && finish == o.finish &&
           edge == o.edge && bodySize == o.bodySize && bodyCorners == o.bodyCorners &&
           bodyExponent == o.bodyExponent && depth == o.depth && band == o.band &&
           sameRect(screen, o.screen) && screenCorners == o.screenCorners &&
           screenExponent == o.screenExponent && cutout == o.cutout && features == o.features &&
           buttons == o.buttons && bandColor == o.bandColor && frontColor == o.frontColor &&
           turns == o.turns && foldsInHalf == o.foldsInHalf && isWatch == o.isWatch &&
           isDisplay == o.isDisplay && sameRect(crownGuard, o.crownGuard) &&
           crownGuardRadius == o.crownGuardRadius && sameRect(crownGuardNotch, o.crownGuardNotch) &&
           accentColor == o.accentColor;
}

std::size_t DeviceFrame::hashValue() const {
    std::size_t seed = 0;
    hashInto(seed, name);
    hashInto(seed, isGeneric);
    hashInto(seed, isPad);
    hashInto(seed, finish);
    hashInto(seed, edge);
    hashSize(seed, bodySize);
    hashArray(seed, bodyCorners);
    hashDouble(seed, bodyExponent);
    hashDouble(seed, depth);
    hashDouble(seed, band);
    hashRect(seed, screen);
    hashArray(seed, screenCorners);
    hashDouble(seed, screenExponent);
    hashInto(seed, cutout);
    hashInto(seed, features);
    hashInto(seed, buttons);
    hashInto(seed, bandColor);
    hashInto(seed, frontColor);
    hashInto(seed, turns);
    hashInto(seed, foldsInHalf);
    hashInto(seed, isWatch);
    hashInto(seed, isDisplay);
    hashRect(seed, crownGuard);
    hashDouble(seed, crownGuardRadius);
    hashRect(seed, crownGuardNotch);
    hashInto(seed, accentColor);
    return seed;
}

Point DeviceFrame::turn(Point point, std::int64_t turns) {
    switch (quarterTurnsModulo4(turns)) {
        case 1:
            return {-point.y, point.x};
        case 2:
            return {-point.x, -point.y};
        case 3:
            return {point.y, -point.x};
        default:
            return point;
    }
}

Rect DeviceFrame::turn(const Rect& rect, std::int64_t turns) {
    const Point a = turn(Point{rect.minX(), rect.minY()}, turns);
    const Point b = turn(Point{rect.maxX(), rect.maxY()}, turns);
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

Rect DeviceFrame::bounds() const {
    Rect box(-bodySize.width / 2, -bodySize.height / 2, bodySize.width, bodySize.height);
    for (const auto& button : buttons) box = box.unionWith(button.rect());
    if (crownGuard) box = box.unionWith(*crownGuard);
    return box;
}

Rect DeviceFrame::viewBounds() const {
    return turn(bounds(), turns);
}

Rect DeviceFrame::viewScreen() const {
    return turn(screen, turns);
}

double DeviceFrame::approximateBodyRadius() const {
    const double m = largest(bodyCorners);
    return m * (1 - std::pow(2.0, -1 / bodyExponent)) / 0.29289321881345254;
}

double DeviceFrame::screenClipRadius() const {
    const double m = largest(screenCorners);
    const double s = std::min(screen.width(), screen.height()) / 2;
    return m >= s - 0.01 ? s : 0.45 * m;
}

std::array<bool, 4> DeviceFrame::clippedScreenCorners() const {
    const double half = largest(screenCorners) / 2;
    std::array<bool, 4> clipped{};
    for (std::int64_t k = 0; k < 4; ++k) clipped[k] = screenCorners[quarterTurnsModulo4(k - turns)] > half;
    return clipped;
}

std::array<double, 4> DeviceFrame::screenClipRadii() const {
    const double radius = screenClipRadius();
    const auto clipped = clippedScreenCorners();
    std::array<double, 4> radii{};
    for (std::size_t k = 0; k < 4; ++k) radii[k] = clipped[k] ? radius : 0;
    return radii;
}

Rect DeviceFrame::clearRect(double margin) const {
    const double m = largest(screenCorners);
    double top = m;
    if (auto notch = std::get_if<Cutout::Notch>(&cutout.shape)) top = std::max(m, notch->depth);
    if (auto island = std::get_if<Cutout::Island>(&cutout.shape))
        top = std::max(m, island->rect.maxY() - screen.minY());
    if (auto hole = std::get_if<Cutout::Hole>(&cutout.shape))
        top = std::max(m, hole->rect.maxY() - screen.minY());
    const Rect clear(screen.minX() + margin, screen.minY() + top + margin, screen.width() - 2 * margin,
                     screen.height() - top - m - 2 * margin);
    if (clear.size.width > 0 && clear.size.height > 0) return turn(clear, turns);
    return Rect(0, 0, 0, 0);
}

std::optional<bool> DeviceFrame::hingeIsVertical() const {
    if (!foldsInHalf) return std::nullopt;
    return quarterTurnsModulo4(turns) % 2 == 0;
}

std::vector<Point> DeviceFrame::bodyOutline(Point center, double ptPerMM, double outset) const {
    const double n = std::max(1.01, bodyExponent);
    const double o = outset / std::max(0.001, ptPerMM);
    const double hw = bodySize.width / 2, hh = bodySize.height / 2;
    constexpr std::array<Point, 4> signs{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    std::vector<Point> points;
    points.reserve(4 * 25);
    auto emit = [&](Point p) {
        const Point turned = turn(p, turns);
        points.push_back({center.x + ptPerMM * turned.x, center.y + ptPerMM * turned.y});
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const Point s = signs[i];
        const double r = std::min({bodyCorners[i], hw, hh});
        const Point c{s.x * (hw - r), s.y * (hh - r)};
        if (!(r > 0.0001)) {
            emit({s.x * o + c.x, s.y * o + c.y});
            continue;
        }
        for (int j = 0; j <= 24; ++j) {
            const double w = j / 24.0 * std::numbers::pi / 2;
            const double theta = s.x != s.y ? std::numbers::pi / 2 - w : w;
            const Point p{r * std::pow(std::cos(theta), 2 / n), r * std::pow(std::sin(theta), 2 / n)};
            Point g{std::pow(p.x / r, n - 1), std::pow(p.y / r, n - 1)};
            const double length = std::max(1e-9, std::hypot(g.x, g.y));
            g = {g.x / length, g.y / length};
            emit({(p.x + o * g.x) * s.x + c.x, (p.y + o * g.y) * s.y + c.y});
        }
    }
    return points;
}

DeviceFrame DeviceCatalog::frame(const DeviceModel& model,
                                 const std::optional<DeviceModel::Colorway>& colorway, std::int64_t turns,
                                 bool isGeneric) {
    const double hw = model.body.width / 2, hh = model.body.height / 2;
    DeviceFrame frame;
    frame.name = model.name;
    frame.isGeneric = isGeneric;
    frame.isPad = model.kind == DeviceModel::Kind::pad;
    frame.finish = model.finish;
    frame.edge = model.edge;
    frame.bodySize = {model.body.width, model.body.height};
    frame.bodyCorners = fourCorners(model.bodyCorners);
    frame.bodyExponent = model.bodyExponent;
    frame.depth = model.body.depth;
    frame.band = model.band;
    frame.screen = movedRect(model.screen, -hw, -hh);
    frame.screenCorners = fourCorners(model.screenCorners);
    frame.screenExponent = model.screenExponent;
    if (model.cutout) {
        const auto& shape = model.cutout->shape;
        if (auto island = std::get_if<DeviceModel::Cutout::Island>(&shape))
            frame.cutout = DeviceFrame::Cutout::island(movedRect(island->rect, -hw, -hh));
        else if (auto hole = std::get_if<DeviceModel::Cutout::Hole>(&shape))
            frame.cutout = DeviceFrame::Cutout::hole(movedRect(hole->rect, -hw, -hh));
        else if (auto notch = std::get_if<DeviceModel::Cutout::Notch>(&shape))
            frame.cutout = DeviceFrame::Cutout::notch(notch->top, notch->width, notch->depth);
    }
    for (const auto& feature : model.bezel)
        frame.features.push_back(featurePart(feature, frame.screen, hw, hh));
    for (const auto& button : model.buttons) frame.buttons.push_back(buttonPart(button, model, hw, hh));
    frame.bandColor = colorway ? colorway->band : 0x8C8C90;
    frame.frontColor = colorway ? colorway->front : 0x000000;
    frame.turns = turns;
    frame.foldsInHalf = model.foldsInHalf;
    frame.isWatch = model.kind == DeviceModel::Kind::watch;
    frame.isDisplay = model.kind == DeviceModel::Kind::tv || model.kind == DeviceModel::Kind::vision;
    if (model.crownGuard) {
        const auto& guard = *model.crownGuard;
        frame.crownGuard = Rect(guard.x - hw - 1, guard.y - hh, guard.width + 1, guard.height);
        frame.crownGuardRadius = 0.45 * std::min(guard.width, guard.height);
        const auto crown = std::find_if(model.buttons.begin(), model.buttons.end(), [](const auto& button) {
            return button.role == Role::digitalCrown && button.side == Side::right;
        });
        if (crown != model.buttons.end())
            frame.crownGuardNotch = Rect(hw - 0.05, crown->start - hh - 0.35,
                                         frame.crownGuard->maxX() - hw + 1.0, crown->length + 0.7);
    }
    frame.accentColor = model.accent.value_or(0);
    return frame;
}

}  // namespace tolvane
