#pragma once
// Who the virtual iPhone is: the facts it reports over usbmuxd and lockdown.
#include <cstdint>
#include <string>

namespace tolvane::appledevice {

struct DeviceIdentity {
    std::string udid;
    std::string name = "Virtual iPhone";
    std::string productType = "iPhone18,3";
    std::string productVersion = "27.0";
    std::string buildVersion;
    std::string serialNumber;
    std::string wifiAddress;
    std::uint64_t uniqueChipID = 0;
};

// A random version 4 UUID in upper case, as lockdown writes HostIDs and BUIDs.
std::string newUuidText();

}  // namespace tolvane::appledevice
