#pragma once
// A foldable's hinge moving along a critically damped spring: the angle in
// degrees (0 shut, 180 flat open) and its speed, with the constants every
// hinge motion uses.
namespace tolvane {

struct HingeSpring {
    double angle = 0;     // degrees
    double velocity = 0;  // degrees per second

    static constexpr double swing = 10.0;                 // frequency of a swing to a chosen angle
    static constexpr double follow = 52.35987755982989;   // frequency while following a dragged angle
    static constexpr double rest = 0.3;                   // degrees: the live driver counts it settled
    static constexpr double jump = 20.0;                  // degrees: a followed angle this close is applied at once
    static constexpr double interval = 0.016666666666666666;  // seconds between two live steps

    // One exact step of `by` seconds toward `to`. True when it settled
    // there (within `rest` degrees, slower than 2·rest·frequency): then the
    // angle is exactly `to` and the velocity 0. Otherwise the angle stays
    // within 0 … 180 and the velocity is left as computed.
    bool advance(double to, double by, double frequency, double rest);

    bool operator==(const HingeSpring&) const = default;
};

}  // namespace tolvane
