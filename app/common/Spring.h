#pragma once
// A damped spring as the views' motions use it: given by its response (the
// seconds of one swing, undamped) and its damping fraction.

namespace tolvane {

struct Spring {
    double response = 0.5;  // seconds of one swing, undamped
    double damping = 0.85;  // fraction of critical damping
    // How far along the motion is after `seconds`: 0 at the start, settling
    // at 1 (past it for a while when the spring is underdamped).
    double progress(double seconds) const;
    // When the motion counts as settled: within a thousandth of its way.
    double settleSeconds() const;
};

}  // namespace tolvane
