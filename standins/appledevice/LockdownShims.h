#pragma once
// A lockdown service that is also served behind the tunnel, as the device
// does for the services the host reaches either way: over lockdown by its
// name, and inside the CDTunnel (or on the loopback face) as
// "<name>.shim.remote" in the RSD table, where a connection starts with the
// RSD check-in and then speaks the service's own frames, without TLS
// (ShimServices.h).
//
//   static const LockdownShimRegistration springboard{{"com.apple.springboardservices", false, serve}};
#include "appledevice/DeviceServices.h"
#include "appledevice/ShimServices.h"

namespace tolvane::appledevice {

// Registers the service with lockdown and its shim with the tunnel's
// services when the program starts.
struct LockdownShimRegistration {
    explicit LockdownShimRegistration(DeviceService service);
};

}  // namespace tolvane::appledevice
