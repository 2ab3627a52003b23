/*
 * Supplies the guide's time and the shapes of its motions. A Curve pairs a duration with a
 * function over 0 to 1; Animated stores such a curve with its start time and works out the value
 * for whatever moment it is asked about, so nothing here ticks or needs a timer.
 */
#include "guide/GuideMotion.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "platform/DesktopMotion.h"

namespace tolvane {

namespace Motion {

namespace {

std::function<double()>& installedClock() {
    static std::function<double()> clock;
    return clock;
}

// What a test (or a caller) set in place of the desktop's setting.
std::optional<bool>& reduced() {
    static std::optional<bool> reduce;
    return reduce;
}

// Seconds from 1970 to 2001.
constexpr double referenceOffset = 978307200.0;

// The wall clock is read once and a QElapsedTimer adds the time since, so setting the system clock
// later does not make running motions jump.
double steadyNow() {
    static const double start = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceOffset;
    static QElapsedTimer timer;
    static std::once_flag once;
    std::call_once(once, [] { timer.start(); });
    return start + double(timer.nsecsElapsed()) / 1e9;
}

// A cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
std::function<double(double)> bezier(double x1, double y1, double x2, double y2) {
    // Finds the parameter t whose x matches by halving the interval 40 times, then returns the
    // curve's y there. This needs x to rise with t, which holds for x1 and x2 between 0 and 1.
    return [=](double x) {
        x = std::clamp(x, 0.0, 1.0);
        const auto at = [](double a, double b, double t) {
            return 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
        };
        double lo = 0, hi = 1, t = x;
        for (int i = 0; i < 40; ++i) {
            t = (lo + hi) / 2;
            if (at(x1, x2, t) < x)
                lo = t;
            else
                hi = t;
        }
        return at(y1, y2, t);
    };
}

}  // namespace

double now() {
    const auto& clock = installedClock();
    return clock ? clock() : steadyNow();
}

void setClock(std::function<double()> clock) {
    installedClock() = std::move(clock);
}

bool reduceMotion() {
    if (const auto set = reduced()) return *set;
    return DesktopMotion::reducesMotion();
}
void setReduceMotion(bool reduce) {
    reduced() = reduce;
}

Curve linear(double duration) {
    return {duration, [](double x) { return std::clamp(x, 0.0, 1.0); }};
}
Curve easeIn(double duration) {
    return {duration, bezier(0.42, 0, 1, 1)};
}
Curve easeOut(double duration) {
    return {duration, bezier(0, 0, 0.58, 1)};
}
Curve easeInOut(double duration) {
    return {duration, bezier(0.42, 0, 0.58, 1)};
}

Curve spring(double response, double damping) {
    const double omega = 2 * M_PI / response;
    // Kept below 1 because the sine term divides by the damped frequency, which would be 0 there.
    const double zeta = std::clamp(damping, 0.05, 0.999);
    // Settled once within a thousandth of the way.
    const double settle = std::log(1000.0) / (zeta * omega);
    // The duration is the settling time, not the response: spring(0.35, 0.5) runs for about 0.77
    // s. Returning exactly 1 at the end removes the last thousandth.
    return {settle, [=](double x) {
                if (x >= 1) return 1.0;
                const double t = std::max(0.0, x) * settle;
                const double damped = omega * std::sqrt(1 - zeta * zeta);
                return 1 - std::exp(-zeta * omega * t) *
                               (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
            }};
}

double keyframes(double start, const std::vector<Keyframe>& frames, double elapsed) {
    double value = start;
    for (const auto& frame : frames) {
        // From 0 through {1, 0.2 s} and {0, 0.4 s}, 0.3 s lies 0.1 s into the second segment,
        // giving 1 - 0.25 = 0.75. Past the last segment its value stays.
        if (elapsed < frame.duration) {
            double x = frame.duration > 0 ? std::max(0.0, elapsed) / frame.duration : 1;
            if (frame.smooth) x = x * x * (3 - 2 * x);
            return value + (frame.value - value) * x;
        }
        elapsed -= frame.duration;
        value = frame.value;
    }
    return value;
}

}  // namespace Motion

void Animated::set(double target, double now, const Motion::Curve& curve, double delay) {
    if (target == to_) return;
    // Must be read before the fields below change, as value() works from them. During the delay
    // the value rests here, even if it was moving.
    from_ = value(now);
    to_ = target;
    start_ = now + delay;
    curve_ = curve;
}

void Animated::jump(double target) {
    from_ = to_ = target;
    curve_ = {};
}

double Animated::value(double now) const {
    if (!curve_.progress || curve_.duration <= 0) return to_;
    const double x = (now - start_) / curve_.duration;
    if (x <= 0) return from_;
    if (x >= 1) return to_;
    return from_ + (to_ - from_) * curve_.progress(x);
}

bool Animated::moving(double now) const {
    return curve_.progress && curve_.duration > 0 && now < start_ + curve_.duration && from_ != to_;
}

}  // namespace tolvane
