#include "appledevice/FeatureServices.h"

#include "appledevice/AppLaunches.h"
#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceHold.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/LaunchCrashes.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

std::shared_ptr<RemoteXpcConnection::Handler> configurationHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    serveConfiguration(service, device.coreDeviceSettings());
    return service.handler();
}

std::shared_ptr<RemoteXpcConnection::Handler> deviceControlHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    serveDeviceControl(
        service, device.coreDeviceSettings(), [&device] { return device.part<DeviceHold>().upright(); },
        [&device](const std::string& orientation) { followTurn(device, orientation); });
    return service.handler();
}

namespace {

const PropertyList* at(const PropertyList& value, std::string_view key) {
    const auto* dictionary = value.dictionary();
    return dictionary ? dictionary->find(key) : nullptr;
}

// The installed app with that bundle identifier, if any.
std::optional<PlistDictionary> installedApp(const CoreDeviceSettings& settings, const std::string& bundle) {
    for (const auto& app : settings.apps())
        if (const auto* id = app.find("bundleIdentifier"); id && id->string() && *id->string() == bundle) return app;
    return std::nullopt;
}

const std::string notFound = "The application could not be found.";

// Launching starts the app's process (ending a running one first when asked
// to) and answers its process token; uninstalling removes the app; listing
// processes answers every process's token; a signal sent to a listed
// process ends it when its default action is to end one.
void serveAppLifecycle(CoreDeviceFeatureService& service, DeviceState& device) {
    service.on("com.apple.coredevice.feature.launchapplication", [&device](const CoreDeviceRequest& request) {
        const auto* specifier = at(request.input, "applicationSpecifier");
        const auto* byBundle = specifier ? at(*specifier, "bundleIdentifier") : nullptr;
        const auto* bundle = byBundle ? at(*byBundle, "_0") : nullptr;
        if (!bundle || !bundle->string() || !installedApp(device.coreDeviceSettings(), *bundle->string()))
            return std::vector<PropertyList>{CoreDeviceFeatureService::error(notFound)};
        const auto* options = at(request.input, "options");
        const auto pid = openApp(device, AppLaunches::fromOptions(*bundle->string(), options));
        PlistDictionary token{{"processIdentifier", PlistInteger::fromUnsigned(pid)}};
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PlistDictionary{{"processToken", token}})};
    });
    service.on("com.apple.coredevice.feature.uninstallapp", [&device](const CoreDeviceRequest& request) {
        const auto* bundle = at(request.input, "bundleIdentifier");
        auto& settings = device.coreDeviceSettings();
        if (!bundle || !bundle->string() || !installedApp(settings, *bundle->string()))
            return std::vector<PropertyList>{CoreDeviceFeatureService::error(notFound)};
        if (auto running = device.processes().pidOf(*bundle->string())) device.processes().kill(*running);
        auto apps = settings.apps();
        std::erase_if(apps, [&](const PlistDictionary& app) {
            const auto* id = app.find("bundleIdentifier");
            return id && id->string() && *id->string() == *bundle->string();
        });
        settings.setApps(std::move(apps));
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(PlistDictionary())};
    });
    // Every process the device runs, by its id and the file it runs.
    service.on("com.apple.coredevice.feature.listprocesses", [&device](const CoreDeviceRequest&) {
        PropertyList::Array tokens;
        for (const auto& process : device.processes().running())
            tokens.push_back(PlistDictionary{
                {"processIdentifier", PlistInteger::fromUnsigned(process.pid)},
                {"executableURL", PlistDictionary{{"relative", "file://" + process.executablePath}}}});
        return std::vector<PropertyList>{
            CoreDeviceFeatureService::output(PlistDictionary{{"processTokens", std::move(tokens)}})};
    });
    service.on("com.apple.coredevice.feature.sendsignaltoprocess", [&device](const CoreDeviceRequest& request) {
        const auto* process = at(request.input, "process");
        const auto* pid = process ? at(*process, "processIdentifier") : nullptr;
        const auto* signal = at(request.input, "signal");
        const bool known = pid && pid->int64() && *pid->int64() > 0 && *pid->int64() <= 0xFFFFFFFFll;
        if (!known || !signal || !signal->int64() ||
            !device.processes().signal(static_cast<std::uint32_t>(*pid->int64()), *signal->int64()))
            return std::vector<PropertyList>{CoreDeviceFeatureService::error("The process could not be signaled.")};
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(
            PlistDictionary{{"process", PlistDictionary{{"processIdentifier", *pid->int64()}}},
                            {"signal", *signal->int64()}})};
    });
}

}  // namespace

std::shared_ptr<RemoteXpcConnection::Handler> appServiceHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    serveAppService(service, device.coreDeviceSettings());
    serveAppLifecycle(service, device);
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
                   {"com.apple.coredevice.feature.launchapplication", "com.apple.coredevice.feature.listapps",
                    "com.apple.coredevice.feature.listprocesses", "com.apple.coredevice.feature.sendsignaltoprocess",
                    "com.apple.coredevice.feature.streamapplist", "com.apple.coredevice.feature.uninstallapp"},
                   appServiceHandler)};

}  // namespace

}  // namespace tolvane::appledevice
