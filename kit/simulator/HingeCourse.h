#pragma once
// A planned hinge motion: a spring, the time it holds for, where it pulls,
// and swings queued to start later. The mirror view samples its fold
// animation from one; nothing moves until the course is advanced.
#include <vector>

#include "simulator/HingeSpring.h"

namespace tolvane {

struct HingeCourse {
    struct Swing {
        double at = 0;     // seconds
        double angle = 0;  // degrees
        bool operator==(const Swing&) const = default;
    };

    HingeSpring spring;
    double time = 0;      // seconds on the caller's clock at which `spring` holds
    double target = 0;    // degrees
    bool follows = false;  // following a dragged angle
    std::vector<Swing> swings;  // oldest first

    static constexpr double rest = 0.05;  // degrees

    // At rest at `angle` at time `at`.
    HingeCourse(double angle, double at);

    // The angle of the last queued swing, else the target.
    double destination() const;
    bool isAtRest() const;
    // Queues a swing; a start earlier than the last queued one (or than
    // `time` when none is queued) is moved forward to it.
    void swing(double to, double at);
    // Advances to `at`, drops the queued swings and follows `angle`.
    void follow(double angle, double at);
    // Moves the course to time `t`, starting each queued swing whose start
    // has come; a time at or before `time` changes nothing more.
    void advance(double t);
    // Angles sampled every `every` seconds from `from` on a copy: they end
    // with the sample that came to rest, or with the destination once more
    // than `limit` seconds would pass.
    std::vector<double> angles(double from, double every, double limit) const;

    bool operator==(const HingeCourse&) const = default;

private:
    void step(double until);
};

}  // namespace tolvane
