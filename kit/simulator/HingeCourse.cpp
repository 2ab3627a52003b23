#include "simulator/HingeCourse.h"

namespace tolvane {

HingeCourse::HingeCourse(double angle, double at) : spring{angle, 0}, time(at), target(angle) {}

double HingeCourse::destination() const { return swings.empty() ? target : swings.back().angle; }

bool HingeCourse::isAtRest() const { return swings.empty() && spring.angle == target && spring.velocity == 0; }

void HingeCourse::swing(double to, double at) {
    double earliest = swings.empty() ? time : swings.back().at;
    swings.push_back({at < earliest ? earliest : at, to});
}

void HingeCourse::follow(double angle, double at) {
    advance(at);
    swings.clear();
    target = angle;
    follows = true;
}

void HingeCourse::step(double until) {
    spring.advance(target, until - time, follows ? HingeSpring::follow : HingeSpring::swing, rest);
    time = until;
}

void HingeCourse::advance(double t) {
    while (!swings.empty() && t >= swings.front().at) {
        auto next = swings.front();
        if (next.at > time) step(next.at);
        swings.erase(swings.begin());
        target = next.angle;
        follows = false;
    }
    if (t > time) step(t);
}

std::vector<double> HingeCourse::angles(double from, double every, double limit) const {
    HingeCourse copy = *this;
    copy.advance(from);
    std::vector<double> samples{copy.spring.angle};
    double base = copy.time;
    for (long i = 1;; ++i) {
        if (copy.isAtRest()) break;
        // A step that isn't positive would never reach the limit: it ends
        // the samples at the destination like a limit that ran out.
        if (!(every > 0) || static_cast<double>(i) * every > limit) {
            samples.push_back(copy.destination());
            break;
        }
        copy.advance(base + static_cast<double>(i) * every);
        samples.push_back(copy.spring.angle);
    }
    return samples;
}

}  // namespace tolvane
