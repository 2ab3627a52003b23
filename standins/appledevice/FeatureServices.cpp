#include "appledevice/FeatureServices.h"

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceState.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

std::shared_ptr<RemoteXpcConnection::Handler> configurationHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    serveConfiguration(service, device.coreDeviceSettings());
    return service.handler();
}

std::shared_ptr<RemoteXpcConnection::Handler> deviceControlHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    serveDeviceControl(service, device.coreDeviceSettings());
    return service.handler();
}

std::shared_ptr<RemoteXpcConnection::Handler> appServiceHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    serveAppService(service, device.coreDeviceSettings());
    return service.handler();
}

namespace {

TunnelService featureService(const char* name, std::vector<std::string> features,
                             std::shared_ptr<RemoteXpcConnection::Handler> (*handler)(DeviceState&)) {
    return TunnelService{name,
                         {coreDeviceEntitlement, 0, true, std::move(features), 1},
                         [handler](TunnelContext& context) { return handler(context.device); },
                         {},
                         false};
}

const TunnelServiceRegistration configurationService{
    featureService("com.apple.coredevice.configuration", {}, configurationHandler)};
const TunnelServiceRegistration deviceControlService{
    featureService("com.apple.coredevice.devicecontrol", {}, deviceControlHandler)};
const TunnelServiceRegistration appService{
    featureService("com.apple.coredevice.appservice",
                   {"com.apple.coredevice.feature.launchapplication", "com.apple.coredevice.feature.listprocesses"},
                   appServiceHandler)};

}  // namespace

}  // namespace tolvane::appledevice
