/*
 * Builds the vendor-defined messages for a hinge angle and the orientation picker; building has no
 * effect on the simulator until the ordered list goes through sendPoseMessages.
 */
#include "simulator/SimulatorPose.h"

#include "devices/DevicePose.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulator/SimulatorPanels.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

double HingePosition::degrees() const { return kind == Kind::preset ? hingeAngle(posture) : value; }

priv::XpcValue hingePoseMessage(double angle) { return vendorEventMessage(PoseEvent::hinge(angle)); }

priv::XpcValue orientationPoseMessage(DeviceOrientation orientation, bool showsInner) {
    return vendorEventMessage(PoseEvent::orientation(orientationControlValue(orientation, showsInner)));
}

std::vector<priv::XpcValue> orientationPoseMessages(DeviceOrientation orientation, bool showsInner,
                                                    std::optional<double> hingeTarget, bool connectionHasHinge) {
    std::vector<priv::XpcValue> messages;
    // The hinge has to lead, so it is pushed first. Without a target and with the inner panel
    // showing, the list is hinge 180, then the orientation; a target of 90 wins whichever panel
    // shows. Once the connection has a hinge, the target is ignored.
    if (!connectionHasHinge) messages.push_back(hingePoseMessage(hingeTarget.value_or(showsInner ? 180.0 : 0.0)));
    messages.push_back(orientationPoseMessage(orientation, showsInner));
    return messages;
}

void sendPoseMessages(const SimulatorServiceConnection& connection, const std::vector<priv::XpcValue>& messages) {
    for (const auto& message : messages) connection.send(message);
}

}  // namespace tolvane
