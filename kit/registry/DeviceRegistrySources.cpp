// The sources the app's registry is made of.
#include "android/ADBAndroidSource.h"
#include "android/UdevAndroidUSBSource.h"
#include "devices/PairedWatch.h"
#include "native/DevicectlCoreDeviceSource.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimctlSimulatorSource.h"

namespace tolvane {

// Sets no CoreDevice source, no paired watch source and no usbmuxd functions. Without a paired
// watch source, lookUpWatches returns at once.
DeviceRegistry::Sources DeviceRegistry::Sources::simulatorsAndAndroid(std::shared_ptr<UserDefaults> defaults) {
    Sources sources;
    sources.defaults = defaults;
    sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
    ADBAndroidSource::Environment environment;
    environment.defaults = defaults;
    // The environment is moved from here, so its fields must be set before this call.
    sources.androidSource = ADBAndroidSource::create(UdevAndroidUSBSource::create(), std::move(environment));
    return sources;
}

DeviceRegistry::Sources DeviceRegistry::Sources::all(std::shared_ptr<UserDefaults> defaults) {
    auto sources = simulatorsAndAndroid(std::move(defaults));
    sources.coreDeviceSource = std::make_shared<DevicectlCoreDeviceSource>();
    // The iPhones on the list name the watches paired with them.
    sources.pairedWatchSource = std::make_shared<BridgePairedWatchSource>();
    // Sets the listener, the device listing and the lockdown reads together, all bound to the same
    // daemon address.
    sources.useUsbmuxd();
    return sources;
}

}  // namespace tolvane
