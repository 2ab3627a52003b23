#pragma once
// The virtual iPhone's companion proxy, "com.apple.companion_proxy": the
// registry of the Apple Watches paired with it. The watches are whatever
// <home>/paired-watches.json lists, read at each request, so a test can
// pair and unpair watches while the device runs:
//
//   [{"udid": "W1", "registry": {"DeviceName": "Ann's Watch", "ProductType": "Watch7,5"}}, "W2"]
//
// An object is a watch with its registry values, a text a watch with none;
// any other element is listed as it stands. No file: no paired watch.
#include <filesystem>

namespace tolvane::appledevice {

class DeviceHome;
class DeviceStream;
struct ServiceContext;

std::filesystem::path pairedWatchesFile(const DeviceHome& home);

void serveCompanionProxy(DeviceStream& stream, ServiceContext& context);

}  // namespace tolvane::appledevice
