#pragma once
// Lockdown services that the tunnel offers too, as "<name>.shim.remote":
// there the host opens the port from the RSD table, checks in over RSD
// ({"Request": "RSDCheckin"} answered with that, then {"Request":
// "StartService"}) and speaks to the same handler as over lockdown, without
// TLS. One registration makes both.
//
//   static const LockdownServiceRegistration mover{{"com.apple.crashreportmover", true, serveMover}};
#include <string>

#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

inline constexpr const char* shimSuffix = ".shim.remote";

// Registers the service with lockdown and "<name>.shim.remote" in the tunnel.
struct LockdownServiceRegistration {
    explicit LockdownServiceRegistration(DeviceService service);
};

// Answers the RSD check-in on a fresh connection; false (nothing sent) when
// the peer opened with anything else.
bool answerRsdCheckin(DeviceStream& stream);

}  // namespace tolvane::appledevice
