#pragma once
// A lockdown service reached behind a tunnel: RSD lists it as
// "<lockdown name>.shim.remote", a plain TCP service whose connection
// begins with the RSD check-in ({"Request": "RSDCheckin", …} answered by
// {"Request": "RSDCheckin"} and {"Request": "StartService"}) and then
// speaks exactly what the lockdown service speaks, served by the same
// handler.
//
//   static const TunnelServiceRegistration afcShim{shimService("com.apple.afc", serveAfc)};
#include <string>

#include "appledevice/DeviceServices.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

inline constexpr const char* shimSuffix = ".shim.remote";

// Answers the host's RSD check-in; false (and nothing answered) when the
// first message is no check-in or the host leaves first.
bool answerRsdCheckin(DeviceStream& stream);

// The tunnel service "<lockdownName>.shim.remote" running `handler` after
// the check-in, with a context whose host is unnamed.
TunnelService shimService(const std::string& lockdownName, ServiceHandler handler);

}  // namespace tolvane::appledevice
