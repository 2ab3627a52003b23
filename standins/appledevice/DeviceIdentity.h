#pragma once
// Who the virtual iPhone is: the facts it reports over usbmuxd and lockdown.
#include <string>

namespace tolvane::appledevice {

struct DeviceIdentity {
    std::string udid;
    std::string name = "Virtual iPhone";
    std::string productType = "iPhone18,3";
    std::string productVersion = "27.0";
};

}  // namespace tolvane::appledevice
