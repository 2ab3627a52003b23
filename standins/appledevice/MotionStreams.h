#pragma once
// The motion and StandBy features of the virtual iPhone's
// "com.apple.coredevice.deviceinfo": "querymotioncapabilities" answers
// whether the device has a hinge ({"hingeAngle", "deviceMotionState"}), and
// three streaming actions stay open for as long as the connection does,
// pushing a reading at once and another after every change:
// "streamhingeangle" ({"angle": {"value", "unit"}, "isAngleValid"}),
// "streamdevicemotionstate" ({"properties": {"propertyA": orientation,
// "propertyB": posture}}) and "streamstandbystate" ({"standByVisible",
// "lockScreenVisible"}, the Lock Screen showing while the device is locked).
// The control command "motion-streams-end" finishes every open stream.
#include <memory>

#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/RemoteXpcServer.h"

namespace tolvane::appledevice {

class DeviceState;

inline constexpr const char* motionFeature = "com.apple.coredevice.feature.monitormotion";
inline constexpr const char* standByFeature = "com.apple.coredevice.feature.streamstandbystate";

// Adds the capability query to a deviceinfo service.
void serveMotionCapabilities(CoreDeviceFeatureService& service, DeviceState& device);
// One connection's handler: the streaming actions here, everything else
// to `inner`.
std::shared_ptr<RemoteXpcConnection::Handler> withMotionStreams(
    DeviceState& device, std::shared_ptr<RemoteXpcConnection::Handler> inner);

}  // namespace tolvane::appledevice
