// A developer's app put on the virtual iPhone by its control channel, as
// when it was installed from a build before the test:
//
//   install-app <bundle id> <name…>   ok   the app service lists it from now on
//   apps                              ok [{"bundle":…,"name":…,"path":…},…]  the installed apps
//
// An app the screens have then opens in front when a host launches it.
#include <algorithm>
#include <istream>

#include <nlohmann/json.hpp>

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

const ControlCommand appsCommand{"apps", [](DeviceState& state, DeviceScreen&, std::istream&) -> std::string {
    auto list = nlohmann::json::array();
    for (const auto& app : state.coreDeviceSettings().apps()) {
        nlohmann::json entry;
        for (const char* key : {"bundleIdentifier", "name", "path"}) {
            const auto* value = app.find(key);
            entry[key == std::string("bundleIdentifier") ? "bundle" : key] =
                value && value->string() ? *value->string() : std::string();
        }
        list.push_back(std::move(entry));
    }
    return "ok " + list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}};

}  // namespace

}  // namespace tolvane::appledevice
