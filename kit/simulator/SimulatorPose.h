#pragma once
// What a foldable simulator's pose connection carries: hinge angles and the
// orientation picker as vendor-defined messages, and the hinge requests the
// engine makes.
#include <optional>
#include <vector>

#include "devices/DeviceOrientation.h"
#include "devices/FoldPosture.h"
#include "private/XpcValue.h"

namespace tolvane {

class SimulatorServiceConnection;

// A hinge request: a posture's preset angle, a swing to an angle, or an
// angle that follows a dragged control.
struct HingePosition {
    enum class Kind { preset, swing, angle };
    Kind kind = Kind::preset;
    FoldPosture posture = FoldPosture::open;  // a preset's
    double value = 0;                         // a swing's or a followed angle's degrees

    static HingePosition preset(FoldPosture posture) { return {Kind::preset, posture, 0}; }
    static HingePosition swing(double degrees) { return {Kind::swing, FoldPosture::open, degrees}; }
    static HingePosition angle(double degrees) { return {Kind::angle, FoldPosture::open, degrees}; }

    // The posture's angle for a preset (open 180, book 130, closed 0), the
    // number otherwise.
    double degrees() const;
    // False only for a followed angle.
    bool swings() const { return kind != Kind::angle; }

    bool operator==(const HingePosition&) const = default;
};

// The hinge slider set to `angle` (held within 0 … 180).
priv::XpcValue hingePoseMessage(double angle);
// The orientation picker set to `orientation`, counted from the inner panel
// when `showsInner`.
priv::XpcValue orientationPoseMessage(DeviceOrientation orientation, bool showsInner);

// What turning a foldable sends, in order: the orientation, preceded by the
// hinge when the connection has carried no hinge angle yet. The hinge is
// the driver's target, or without a driver 180 while the inner panel shows
// and 0 otherwise.
std::vector<priv::XpcValue> orientationPoseMessages(DeviceOrientation orientation, bool showsInner,
                                                    std::optional<double> hingeTarget, bool connectionHasHinge);

// Sends them in order without waiting; the first send that fails stops the
// rest and its error reaches the caller.
void sendPoseMessages(const SimulatorServiceConnection& connection, const std::vector<priv::XpcValue>& messages);

}  // namespace tolvane
