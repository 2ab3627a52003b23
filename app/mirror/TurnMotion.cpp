#include "mirror/TurnMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane {

namespace {

Vector rotatedBy(Vector v, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {v.dx * c - v.dy * s, v.dx * s + v.dy * c};
}

// One coordinate of the cubic Bézier from (0, 0) to (1, 1) with its inner
// points' coordinates p1 and p2, at parameter u.
double bezierAt(double p1, double p2, double u) {
    const double v = 1 - u;
    return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
}

}  // namespace

Point TurnMotion::Transform::map(Point p, Point center) const {
    const Vector turned = rotatedBy(Vector{(p.x - center.x) * scale, (p.y - center.y) * scale}, angle);
    return {center.x + translation.dx + turned.dx, center.y + translation.dy + turned.dy};
}

int TurnMotion::step(std::int64_t from, std::int64_t to, std::optional<bool> clockwise) {
    const std::int64_t d = (((to - from) % 4) + 4) % 4;
    switch (d) {
    case 1: return 1;
    case 2: return clockwise.value_or(false) ? 2 : -2;
    case 3: return -1;
    default: return 0;
    }
}

double TurnMotion::duration(int step) {
    return std::abs(step) == 2 ? halfDuration : quarterDuration;
}

double TurnMotion::screenRatio(Rect screen, Rect newScreen) {
    const double before = std::max(screen.width(), screen.height());
    const double after = std::max(newScreen.width(), newScreen.height());
    if (screen.isEmpty() || newScreen.isEmpty() || before <= 0 || after <= 0) return 1;
    return after / before;
}

TurnMotion::Ends TurnMotion::screens(Rect screen, Rect newScreen, Size body) {
    const double ratio = screenRatio(screen, newScreen);
    return Ends{body, ratio, screen.center(), newScreen.center(), ratio};
}

double TurnMotion::eased(double time) {
    // The standard ease in and out: the curve through (0.42, 0) and (0.58, 1).
    constexpr double x1 = 0.42, y1 = 0, x2 = 0.58, y2 = 1;
    if (time <= 0) return 0;
    if (time >= 1) return 1;
    const double x = time;
    // x(u) rises monotonically; bisection finds u to well below a pixel.
    double low = 0, high = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (bezierAt(x1, x2, mid) < x ? low : high) = mid;
    }
    return bezierAt(y1, y2, (low + high) / 2);
}

TurnMotion TurnMotion::make(int step, Point center, Ends ends, std::optional<Rect> targetArea) {
    TurnMotion motion;
    motion.stepCount = step;
    motion.seconds = duration(step);
    motion.angle = step * std::numbers::pi / 2;
    motion.ends = ends;
    const double theta = motion.angle;
    const double r = ends.endScale;
    const double S = ends.body.width;
    const double U = ends.body.height;

    // Where the end state puts the old centre: on the new one.
    const Vector turnedFrom = rotatedBy(Vector{r * (ends.from.x - center.x), r * (ends.from.y - center.y)}, theta);
    const Vector d{ends.to.x - center.x - turnedFrom.dx, ends.to.y - center.y - turnedFrom.dy};

    std::optional<Rect> fit;
    if (targetArea) {
        const Rect inset = targetArea->insetBy(fitInset, fitInset);
        if (!inset.isNull() && inset.width() > 0 && inset.height() > 0 && S > 0 && U > 0) fit = inset;
    }
    const auto boundsWidth = [&](double phi) { return std::fabs(std::cos(phi)) * S + std::fabs(std::sin(phi)) * U; };
    const auto boundsHeight = [&](double phi) { return std::fabs(std::sin(phi)) * S + std::fabs(std::cos(phi)) * U; };
    const auto fitFactor = [&](double t) {
        if (!fit) return 1.0;
        const double W = fit->width();
        const double H = fit->height();
        const double s = 1 + (r - 1) * t;
        const double f0 = std::min({1.0, W / boundsWidth(0), H / boundsHeight(0)});
        const double f1 = std::min({1.0, W / (r * boundsWidth(theta)), H / (r * boundsHeight(theta))});
        const double base = (1 - t) * f0 + t * f1;
        const double q = std::min(W / (s * boundsWidth(theta * t)), H / (s * boundsHeight(theta * t))) / base;
        return q < 1 ? q : 1.0;
    };

    const int n = segmentsPerQuarter * std::max(1, std::abs(step));
    motion.keyframes.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        const double s = 1 + (r - 1) * t;
        motion.keyframes.push_back(Transform{s * fitFactor(t), theta * t, Vector{t * d.dx, t * d.dy}});
    }
    return motion;
}

TurnMotion::Transform TurnMotion::at(double elapsed) const {
    if (keyframes.empty()) return {};
    if (seconds <= 0 || elapsed >= seconds) return keyframes.back();
    const double progress = eased(elapsed / seconds);
    const int n = int(keyframes.size()) - 1;
    const double position = progress * n;
    const int i = std::clamp(int(std::floor(position)), 0, std::max(0, n - 1));
    const double within = n == 0 ? 0 : position - i;
    const Transform& a = keyframes[i];
    const Transform& b = keyframes[std::min(i + 1, n)];
    const auto mix = [within](double x, double y) { return x + (y - x) * within; };
    return Transform{mix(a.scale, b.scale), mix(a.angle, b.angle),
                     Vector{mix(a.translation.dx, b.translation.dx), mix(a.translation.dy, b.translation.dy)}};
}

Vector TurnMotion::shadowOffset(Vector offset, double elapsed) const {
    const double t = seconds <= 0 ? 1 : eased(elapsed / seconds);
    const Vector turned = rotatedBy(offset, -angle * t);
    const double grow = 1 + (ends.shadowScale - 1) * t;
    return {turned.dx / grow, turned.dy / grow};
}

}  // namespace tolvane
