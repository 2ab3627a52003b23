// A developer's app put on the virtual iPhone by its control channel, as
// when it was installed from a build before the test:
//
//   install-app <bundle id> <name…>   ok   the app service lists it from now on
//
// An app the screens have then opens in front when a host launches it.
#include <algorithm>
#include <istream>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

namespace {

const ControlCommand installAppCommand{
    "install-app", [](DeviceState& state, DeviceScreen&, std::istream& arguments) -> std::string {
        std::string bundle;
        std::string name;
        arguments >> bundle;
        std::getline(arguments >> std::ws, name);
        if (bundle.empty() || name.empty()) return "error install-app takes a bundle identifier and a name";
        auto& settings = state.coreDeviceSettings();
        auto apps = settings.apps();
        std::erase_if(apps, [&](const PlistDictionary& app) {
            const auto* id = app.find("bundleIdentifier");
            return id && id->string() && *id->string() == bundle;
        });
        apps.push_back(CoreDeviceSettings::appEntry(name, bundle, false, true));
        settings.setApps(std::move(apps));
        return "ok";
    }};

}  // namespace

}  // namespace tolvane::appledevice
