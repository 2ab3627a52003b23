#pragma once
// A lockdown service that is also served behind the tunnel, as the device
// does for the services the host reaches either way: over lockdown by its
// name, and inside the CDTunnel (or on the loopback face) as
// "<name>.shim.remote" in the RSD table, where a connection starts with the
// RSD check-in and then speaks the service's own frames, without TLS.
//
//   static const LockdownShimRegistration springboard{{"com.apple.springboardservices", false, serve}};
#include <string>

#include "appledevice/DeviceServices.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

class DeviceStream;

inline constexpr const char* shimSuffix = ".shim.remote";

// The tunnel service "<lockdownName>.shim.remote" running `handler` after
// the check-in, with a context whose host is unnamed.
TunnelService shimService(const std::string& lockdownName, ServiceHandler handler);

// Registers the service with lockdown and its shim with the tunnel's
// services when the program starts.
struct LockdownShimRegistration {
    explicit LockdownShimRegistration(DeviceService service);
};

// Answers the host's RSD check-in on a fresh connection ({"Request":
// "RSDCheckin"}, then {"Request": "StartService"}); false when the host
// sent anything else or went away.
bool answerRsdCheckin(DeviceStream& stream);

}  // namespace tolvane::appledevice
