#pragma once
// A lockdown service reached behind a tunnel: RSD lists it as
// "<lockdown name>.shim.remote", a plain TCP service whose connections
// check in first ({"Request": "RSDCheckin"} answered with that, then
// {"Request": "StartService"}) and then speak the service's own protocol,
// served by the same handler as over lockdown (with no host id).
//
//   static const ServiceRegistration proxy{{"com.apple.mobile.installation_proxy", true, serveProxy}};
//   static const TunnelServiceRegistration proxyShim{shimService("com.apple.mobile.installation_proxy", serveProxy)};
#include <string>

#include "appledevice/DeviceServices.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

TunnelService shimService(const std::string& lockdownName, ServiceHandler handler);

// Reads the check-in and answers it; false when the peer sent something
// else or went away.
bool answerRsdCheckin(DeviceStream& stream);

}  // namespace tolvane::appledevice
