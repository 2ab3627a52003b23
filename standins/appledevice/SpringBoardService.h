#pragma once
// The virtual iPhone's springboardservices: the home screen's app icons as
// PNG, their layout and the interface's orientation. Each request is a
// dictionary with "command"; "getIconPNGData" with "bundleId" answers
// {"pngData": <PNG bytes>} for an app the home screen shows and an empty
// dictionary for any other; "getIconState" the dock and the pages, each an
// array of icons ({"bundleIdentifier", "displayIdentifier", "displayName"});
// "getInterfaceOrientation" {"interfaceOrientation": 1 portrait … 4}. Served over lockdown
// ("com.apple.springboardservices") and behind the tunnel
// ("com.apple.springboardservices.shim.remote").
//
// For tests, on the control channel:
//   springboard           ok {"asked":[bundle ids in order],"connections":n,"waiting":n}
//   springboard-hold on|off  ok   icon answers wait while on ("waiting" counts them)
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "appledevice/DeviceServices.h"

namespace tolvane::appledevice {

class DeviceStream;

inline constexpr const char* springBoardServiceName = "com.apple.springboardservices";

// What the service saw, kept as a part of the device.
struct SpringBoardState {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::string> asked;
    int connections = 0;
    int waiting = 0;
    bool holding = false;
};

void serveSpringBoard(DeviceStream& stream, ServiceContext& context);

}  // namespace tolvane::appledevice
