#include "appledevice/DeviceInfoService.h"

#include <map>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/DeviceHold.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/Lockdownd.h"
#include "appledevice/MotionStreams.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

namespace {

// The interface's orientation as a display's rotation.
std::string rotationOf(const std::string& orientation) {
    static const char* const rotations[] = {"rot0", "rot90", "rot180", "rot270"};
    return rotations[interfaceTurns(orientation)];
}

}  // namespace

PlistDictionary displayInfo(const DeviceState& device) {
    PlistDictionary display;
    display.set("displayId", PropertyList(std::int64_t{1}));
    display.set("uniqueId", PropertyList(std::string("built-in")));
    display.set("name", PropertyList(std::string("Built-in Display")));
    display.set("type", PropertyList(std::string("builtIn")));
    display.set("external", PropertyList(false));
    if (DeviceScreen* screen = device.screen()) {
        ScreenPicture picture = screen->picture();
        display.set("nativeSize", PropertyList(PropertyList::Array{PropertyList(std::int64_t{picture.width}),
                                                                    PropertyList(std::int64_t{picture.height})}));
        if (screen->width() > 0) display.set("pointScale", PropertyList(picture.width / screen->width()));
    }
    display.set("currentOrientation", PropertyList(rotationOf(device.coreDeviceSettings().orientation())));
    display.set("nativeOrientation", PropertyList(std::string("rot0")));
    display.set("active", PropertyList(true));
    display.set("backlightState", PropertyList(std::string(device.locked() ? "activeDimmed" : "activeOn")));
    display.set("primary", PropertyList(true));
    PlistDictionary info;
    info.set("displays", PropertyList(PropertyList::Array{PropertyList(std::move(display))}));
    info.set("orientation", PropertyList(physicalOrientation(device)));
    return info;
}

// The device as CoreDevice describes it: what it runs and what it is.
PlistDictionary deviceInfo(const DeviceState& device) {
    const auto& identity = device.identity();
    PlistDictionary properties{{"name", identity.name},
                               {"osVersionNumber", identity.productVersion},
                               {"osBuildUpdate", identity.buildVersion},
                               {"bootState", "booted"},
                               {"ddiServicesAvailable", device.developerImageMounted()}};
    PlistDictionary hardware{{"deviceType", "iPhone"},
                             {"platform", "iOS"},
                             {"productType", identity.productType},
                             {"udid", identity.udid},
                             {"ecid", PlistInteger::fromUnsigned(identity.uniqueChipID)},
                             {"serialNumber", identity.serialNumber},
                             {"reality", "physical"}};
    return PlistDictionary{{"deviceProperties", std::move(properties)}, {"hardwareProperties", std::move(hardware)}};
}

namespace {

constexpr const char* lockStateFeature = "com.apple.coredevice.feature.getlockstate";
constexpr const char* gestaltFeature = "com.apple.coredevice.feature.querymobilegestalt";

// Whether a passcode is needed now; the device has been unlocked since it
// started, as it starts unlocked.
PlistDictionary lockState(const DeviceState& device) {
    return PlistDictionary{{"passcodeRequired", device.locked()}, {"unlockedSinceBoot", true}};
}

// The answers MobileGestalt gives for the keys asked that it knows: the
// ones lockdown also tells, under lockdown's names or its own.
PlistDictionary gestaltAnswers(const DeviceState& device, const PropertyList& input) {
    static const std::map<std::string, std::string> lockdownNames{
        {"BasebandVersion", "BasebandVersion"},   {"BluetoothAddress", "BluetoothAddress"},
        {"BuildVersion", "BuildVersion"},         {"CPUArchitecture", "CPUArchitecture"},
        {"ChipID", "ChipID"},                     {"DeviceClass", "DeviceClass"},
        {"DeviceColor", "DeviceColor"},           {"DeviceEnclosureColor", "DeviceEnclosureColor"},
        {"DeviceName", "DeviceClass"},            {"FirmwareVersion", "FirmwareVersion"},
        {"HWModelStr", "HardwareModel"},          {"HardwarePlatform", "HardwarePlatform"},
        {"ModelNumber", "ModelNumber"},           {"ProductName", "ProductName"},
        {"ProductType", "ProductType"},
        {"ProductVersion", "ProductVersion"},     {"RegionInfo", "RegionInfo"},
        {"SerialNumber", "SerialNumber"},         {"UniqueChipID", "UniqueChipID"},
        {"UniqueDeviceID", "UniqueDeviceID"},     {"UserAssignedDeviceName", "DeviceName"},
        {"WifiAddress", "WiFiAddress"},
    };
    const auto values = lockdownValues(device, "", true);
    PlistDictionary answers;
    const auto* dictionary = input.dictionary();
    const auto* keys = dictionary ? dictionary->find("keys") : nullptr;
    if (!keys || !keys->array()) return answers;
    for (const auto& key : *keys->array()) {
        if (!key.string()) continue;
        const auto name = lockdownNames.find(*key.string());
        const auto* value = name == lockdownNames.end() ? nullptr : values.find(name->second);
        if (value) answers.set(*key.string(), *value);
    }
    return answers;
}

}  // namespace

std::shared_ptr<RemoteXpcConnection::Handler> deviceInfoHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    service.on("com.apple.coredevice.feature.getdeviceinfo", [&device](const CoreDeviceRequest&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(deviceInfo(device)))};
    });
    service.on("com.apple.coredevice.feature.getdisplayinfo", [&device](const CoreDeviceRequest&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(displayInfo(device)))};
    });
    service.on(lockStateFeature, [&device](const CoreDeviceRequest&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(lockState(device)))};
    });
    service.on(gestaltFeature, [&device](const CoreDeviceRequest& request) {
        return std::vector<PropertyList>{
            CoreDeviceFeatureService::output(PropertyList(gestaltAnswers(device, request.input)))};
    });
    serveMotionCapabilities(service, device);
    return withMotionStreams(device, service.handler());
}

namespace {

const TunnelServiceRegistration deviceInfoService{TunnelService{
    "com.apple.coredevice.deviceinfo",
    {coreDeviceEntitlement,
     0,
     true,
     {"com.apple.coredevice.feature.getdeviceinfo", "com.apple.coredevice.feature.getdisplayinfo", lockStateFeature,
      gestaltFeature, motionFeature, standByFeature},
     1},
    [](TunnelContext& context) { return deviceInfoHandler(context.device); },
    {},
    false}};

}  // namespace

}  // namespace tolvane::appledevice
