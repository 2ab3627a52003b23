#include "appledevice/DeviceInfoService.h"

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/DeviceHold.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/MotionStreams.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

namespace {

// The interface's orientation as a display's rotation.
std::string rotationOf(const std::string& orientation) {
    if (orientation == "landscapeRight") return "rot90";
    if (orientation == "portraitUpsideDown") return "rot180";
    if (orientation == "landscapeLeft") return "rot270";
    return "rot0";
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

std::shared_ptr<RemoteXpcConnection::Handler> deviceInfoHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    service.on("com.apple.coredevice.feature.getdeviceinfo", [&device](const CoreDeviceRequest&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(deviceInfo(device)))};
    });
    service.on("com.apple.coredevice.feature.getdisplayinfo", [&device](const CoreDeviceRequest&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PropertyList(displayInfo(device)))};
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
     {"com.apple.coredevice.feature.getdeviceinfo", "com.apple.coredevice.feature.getdisplayinfo", motionFeature,
      standByFeature},
     1},
    [](TunnelContext& context) { return deviceInfoHandler(context.device); },
    {},
    false}};

}  // namespace

}  // namespace tolvane::appledevice
