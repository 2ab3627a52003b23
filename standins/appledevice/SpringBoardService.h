#pragma once
// The virtual iPhone's springboardservices: the home screen's app icons as
// PNG. Each request is a dictionary with "command"; "getIconPNGData" with
// "bundleId" answers {"pngData": <PNG bytes>} for an app the home screen
// shows and an empty dictionary for any other. Served over lockdown
// ("com.apple.springboardservices") and behind the tunnel
// ("com.apple.springboardservices.shim.remote").
#include "appledevice/DeviceServices.h"

namespace tolvane::appledevice {

class DeviceStream;

inline constexpr const char* springBoardServiceName = "com.apple.springboardservices";

void serveSpringBoard(DeviceStream& stream, ServiceContext& context);

}  // namespace tolvane::appledevice
