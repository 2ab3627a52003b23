#pragma once
// The virtual iPhone's AMFI lockdown service, "com.apple.amfi.lockdown":
// asked with {"action": 0}, it shows the Developer Mode switch in Settings
// and answers {"success": true}.
namespace tolvane::appledevice {

class DeviceStream;
struct ServiceContext;

void serveAmfi(DeviceStream& stream, ServiceContext& context);

}  // namespace tolvane::appledevice
