#include "mirror/ScreenGeometry.h"

#include <algorithm>
#include <cmath>

#include "devices/DeviceRecord.h"
#include "foundation/QuarterTurns.h"

namespace tolvane {

namespace {

Size swapped(Size s) {
    return {s.height, s.width};
}

bool positive(Size s) {
    return s.width > 0 && s.height > 0;
}

}  // namespace

ScreenGeometry::Kind ScreenGeometry::Kind::of(const DeviceRecord& record) {
    Kind kind;
    kind.wearOS = record.wearOS();
    kind.watch = record.isWatch() || kind.wearOS.has_value();
    kind.television = record.isTV() || record.isAndroidTV();
    kind.vision = record.isVision();
    kind.largeScreen = kind.television || kind.vision;
    kind.tablet = record.isTablet();
    if (kind.watch) {
        if (const auto model = DeviceCatalog::model(record.productType);
            model && model->screenPixels.width > 0 && model->screenPixels.height > 0) {
            kind.watchPixels = Size{double(model->screenPixels.width), double(model->screenPixels.height)};
        } else if (record.emulator && record.emulator->screenWidth.value_or(0) > 0 &&
                   record.emulator->screenHeight.value_or(0) > 0) {
            kind.watchPixels = Size{double(*record.emulator->screenWidth), double(*record.emulator->screenHeight)};
        }
    }
    return kind;
}

std::int64_t ScreenGeometry::pictureTurns(std::optional<std::int64_t> turns) const {
    if (!turns || !orientationTurns) return 0;
    return quarterTurnsModulo4(*turns - pictureBaseTurns.value_or(*orientationTurns));
}

Size ScreenGeometry::fallbackScreenPixels() const {
    if (kind.watch && kind.watchPixels) return *kind.watchPixels;
    if (kind.largeScreen) return {3840, 2160};
    if (kind.tablet) return {1640, 2360};
    return {1206, 2622};
}

std::optional<double> ScreenGeometry::watchZoomLimit() const {
    if (kind.watch) return 1.5;
    return std::nullopt;
}

double ScreenGeometry::bezelPadding(double length) {
    return std::min(22.0, std::max(8.0, 0.025 * length));
}

Size ScreenGeometry::viewPixels(std::optional<std::int64_t> turns) const {
    const Size pixels = framePixels.width == 0 && framePixels.height == 0 ? fallbackScreenPixels() : framePixels;
    return pictureTurns(turns) % 2 == 1 ? swapped(pixels) : pixels;
}

Size ScreenGeometry::screenPointSize(std::optional<std::int64_t> turns) const {
    const Size p = viewPixels(turns);
    const double longer = std::max(p.width, p.height);
    const double shorter = std::min(p.width, p.height);
    double divisor;
    if (pointScale && *pointScale > 0)
        divisor = *pointScale;
    else if (kind.largeScreen)
        divisor = longer > 1920 ? 2 : 1;
    else if (kind.tablet)
        divisor = 2;
    else
        divisor = shorter < 1000 ? 2 : 3;
    return {p.width / divisor, p.height / divisor};
}

double ScreenGeometry::screenCornerFraction() const {
    if (kind.wearOS == DeviceCatalog::WearOSShape::round) return 0.5;
    if (kind.television) return 0.005;
    if (kind.vision) return 0.025;
    if (kind.tablet) return 0.03;
    return 0.12;
}

Size ScreenGeometry::fittingSize(std::optional<std::int64_t> turns, double zoom) const {
    const Size points = screenPointSize(turns);
    return {points.width * zoom + 100, points.height * zoom + 100};
}

double ScreenGeometry::roundHalfAway(double value) {
    return std::round(value);  // std::round takes halves away from zero
}

Rect ScreenGeometry::unframedScreenRect(std::optional<std::int64_t> turns, std::optional<double> zoom,
                                        Rect bounds) const {
    const Size points = screenPointSize(turns);
    Size size;
    if (!zoom) {
        double base = std::min(bounds.width(), bounds.height());
        const auto limit = watchZoomLimit();
        if (limit) base = std::min(base, *limit * std::max(points.width, points.height) + 2 * viewMargin);
        const double pad = viewMargin + bezelPadding(base);
        const Rect area = bounds.insetBy(pad, pad);
        if (area.size.width <= 10 || area.size.height <= 10) return Rect();
        const Size v = viewPixels(turns);
        if (!positive(v)) return Rect();
        double s = std::min(area.size.width / v.width, area.size.height / v.height);
        if (limit) s = std::min(s, *limit * points.width / v.width);
        size = {roundHalfAway(v.width * s), roundHalfAway(v.height * s)};
    } else {
        size = {roundHalfAway(points.width * *zoom), roundHalfAway(points.height * *zoom)};
    }
    return Rect(roundHalfAway(bounds.midX() - size.width / 2), roundHalfAway(bounds.midY() - size.height / 2),
                size.width, size.height);
}

double ScreenGeometry::unframedBezelPadding(std::optional<std::int64_t> turns, std::optional<double> zoom,
                                            Rect bounds) const {
    double base = std::min(bounds.width(), bounds.height());
    if (const auto limit = watchZoomLimit(); limit && !zoom) {
        const Size points = screenPointSize(turns);
        base = std::min(base, *limit * std::max(points.width, points.height) + 2 * viewMargin);
    }
    return bezelPadding(base);
}

Size ScreenGeometry::unframedBodySize(Rect screen, std::optional<std::int64_t> turns, std::optional<double> zoom,
                                      Rect bounds) const {
    if (screen.size.width <= 0) return {};
    const double pad = unframedBezelPadding(turns, zoom, bounds);
    return {screen.size.width + 2 * pad, screen.size.height + 2 * pad};
}

std::optional<NormalizedPoint> ScreenGeometry::screenPoint(Point p, Rect screen, std::int64_t pictureTurns,
                                                           bool clamped) {
    if (screen.size.width <= 0) return std::nullopt;
    NormalizedPoint f{(p.x - screen.minX()) / screen.size.width, (p.y - screen.minY()) / screen.size.height};
    if (clamped) {
        if (std::isnan(f.x)) f.x = 0;
        if (std::isnan(f.y)) f.y = 0;
        f = f.clamped();
    } else if (!screen.contains(p)) {
        return std::nullopt;
    }
    // The picture drawn turned by n quarter turns shows the device's
    // (x, y) where the view shows f turned back.
    return f.unturned(pictureTurns);
}

std::optional<NormalizedPoint> ScreenGeometry::edgePoint(Point p, Rect screen, std::int64_t pictureTurns,
                                                         bool above) {
    if (screen.size.width <= 0) return std::nullopt;
    if (p.x < screen.minX() || p.x > screen.maxX()) return std::nullopt;
    const double across = (p.x - screen.minX()) / screen.size.width;
    // The bezel above the screen as below it: a swipe down from the top
    // (the status bar's menus) starts there as often as one up from the
    // bottom does.
    if (p.y > screen.maxY() && p.y <= screen.maxY() + edgeStrip) return NormalizedPoint{across, 1}.unturned(pictureTurns);
    if (above && p.y < screen.minY() && p.y >= screen.minY() - edgeStrip)
        return NormalizedPoint{across, 0}.unturned(pictureTurns);
    return std::nullopt;
}

double ScreenGeometry::shakeAmplitude(double bodyWidth) {
    return std::clamp(bodyWidth * 0.04, 6.0, 16.0);
}

}  // namespace tolvane
