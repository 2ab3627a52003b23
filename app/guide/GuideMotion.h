#pragma once
// The timing of the connection guide's drawings: its clock, the desktop's
// wish for less motion, easing curves, springs, and a value that moves to
// each new target over time. The guide reads every moving value at the
// time of the frame it draws, so a test that sets the clock sees the frame
// of that moment.
//
//   Animated fill;
//   fill.set(1, clock.now(), Motion::easeOut(0.5), 0.4);
//   painter.drawRect(0, 0, width * fill.value(clock.now()), 2);
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane {

namespace Motion {

// Seconds since 1 January 2001, 00:00 UTC, running on steadily from the
// wall time of its first reading; a test puts its own in place.
double now();
void setClock(std::function<double()> clock);  // empty: the steady one

// Whether the guide holds its motion still: the desktop's wish for less
// motion (its "enable-animations" setting, as its settings portal gives it),
// unless set here.
bool reduceMotion();
void setReduceMotion(bool reduce);

// A curve: from the fraction of time passed (0 to 1) to the fraction of
// the way gone; a spring may pass 1 and come back.
struct Curve {
    double duration = 0;
    std::function<double(double)> progress;
};
Curve linear(double duration);
Curve easeIn(double duration);
Curve easeOut(double duration);
Curve easeInOut(double duration);
// A damped spring that takes about `response` seconds to swing once.
Curve spring(double response, double damping);

// Keyframes over one value: each segment goes from the value before it to
// its own in its duration, linearly or smoothly.
struct Keyframe {
    double value = 0;
    double duration = 0;
    bool smooth = false;
};
double keyframes(double start, const std::vector<Keyframe>& frames, double elapsed);

}  // namespace Motion

// A value that moves to each new target along a curve, from wherever it is
// when the target changes.
class Animated {
  public:
    explicit Animated(double value = 0) : from_(value), to_(value) {}
    // Moves to `target` from `now`, after `delay`; an equal target keeps
    // the running motion.
    void set(double target, double now, const Motion::Curve& curve, double delay = 0);
    // Jumps there at once.
    void jump(double target);
    double value(double now) const;
    double target() const { return to_; }
    bool moving(double now) const;

  private:
    double from_;
    double to_;
    double start_ = 0;
    Motion::Curve curve_;
};

}  // namespace tolvane
